/*
 * Gives the journal tests a throwaway directory, a collector for the messages a journal reports, a
 * checked way to open a journal, and direct file and SQL access to look behind it. A test makes
 * the directory first, passes the collector's options to the opener and works through the journal
 * it gets back. Declared in that order, they are destroyed in the reverse one, so the journal goes
 * before the collector its callback writes to and before the directory that holds its file.
 */
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "../../support/csv.hpp"
#include "journal/journal.hpp"

namespace echolyte::journal::test {

namespace fs = std::filesystem;

/// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer; afterwards
        // `pattern` holds the real name.
        std::string pattern = (fs::temp_directory_path() / "echolyte-journal-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() {
        // With an error code remove_all reports a failure instead of throwing, which a destructor
        // must not do; a directory that can't be removed is left behind.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    // A copy would remove the directory while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return m_path; }
    [[nodiscard]] fs::path file() const { return m_path / "journal.sqlite3"; }

  private:
    fs::path m_path;
};

/// Messages the journal reported.
struct Messages {
    std::mutex mutex;
    std::vector<std::string> lines;

    JournalOptions options() {
        JournalOptions o;
        // The callback keeps a bare `this`, so this object must outlive every journal opened with
        // these options.
        o.on_error = [this](const std::string& m) {
            std::lock_guard lock(mutex);
            lines.push_back(m);
        };
        return o;
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
    bool any_contains(const std::string& part) {
        std::lock_guard lock(mutex);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    /// Waits (bounded) until a message holds `part`.
    bool wait_for(const std::string& part, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        // The lock is taken anew for each look, so the callback can add messages between two
        // looks. A message that is already there returns true without any sleep.
        while (!any_contains(part)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

/// Opens the journal of a directory; fails the test when there is none or something was wrong.
inline std::unique_ptr<Journal> open_clean(const fs::path& dir, JournalOptions options = {}) {
    OpenResult r = Journal::open(dir, std::move(options));
    // EXPECT rather than ASSERT, which can't be used in a function that returns a value: after a
    // failure the test goes on, perhaps with a null journal.
    EXPECT_TRUE(r.message.empty()) << r.message;
    EXPECT_TRUE(r.journal);
    return std::move(r.journal);
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

/// A plain read connection for checks the library has no reader for.
inline SQLite::Database reader(const fs::path& file) {
    return SQLite::Database(file, SQLite::OPEN_READONLY);
}

inline long long count_rows(const fs::path& file, const std::string& table) {
    // SQL can't bind a table name as a parameter, so it is joined into the text.
    auto db = reader(file);
    return db.execAndGet("SELECT COUNT(*) FROM " + table).getInt64();
}

using echolyte::test::parse_csv;

}  // namespace echolyte::journal::test
