/*
 * Opens the journal's SQLite file for writing or reading and renames an unusable one out of the
 * way. For writing, plain file calls first create or inspect the file; then SQLite opens it, and
 * its version, pages and schema are dealt with in that order, because SQLite may alter what it
 * opens. Reading neither creates nor migrates. SQLite's exceptions are turned into an error text
 * in the result, and a connection is handed out only after the last step has passed.
 */
#include "journal/journal_file.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "journal/schema.hpp"

namespace echolyte::journal {

namespace fs = std::filesystem;

namespace {

// SQLite names these by appending to the whole file name. The -wal entry comes first, so
// set_aside() moves the log before the others.
constexpr std::string_view COMPANIONS[] = {"-wal", "-shm", "-journal"};
constexpr mode_t FILE_MODE = 0600;
constexpr mode_t DIR_MODE = 0700;

fs::path with_suffix(const fs::path& file, std::string_view suffix) {
    fs::path p = file;
    p += std::string(suffix);
    return p;
}

std::string errno_text(int err) {
    return std::strerror(err);
}

FileProblem classify(int code) {
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY.
    switch (code & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return FileProblem::corrupt;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return FileProblem::busy;
        default:
            return FileProblem::unopenable;
    }
}

/// Narrows the permissions of our own file to owner-only.
void tighten(const fs::path& file) {
    struct stat st {};
    // lstat() does not follow links but chmod() does, so a link is skipped here to leave its
    // target's mode alone. A missing companion is skipped too.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if ((st.st_mode & 0777) != FILE_MODE) (void)::chmod(file.c_str(), FILE_MODE);
}

/// Makes the file when missing (owner-only, never through a symbolic link); checks that an
/// existing one is a regular file. Empty on success.
std::string prepare_file(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return "not a regular file";
        tighten(file);
        for (auto suffix : COMPANIONS) tighten(with_suffix(file, suffix));
        return {};
    }
    if (errno != ENOENT) return errno_text(errno);
    // O_EXCL makes this fail with EEXIST if another process creates the name after the lstat()
    // above. The new file stays empty, which SQLite accepts as a new database.
    const int fd =
        ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, FILE_MODE);
    if (fd < 0) return errno_text(errno);
    (void)::fchmod(fd, FILE_MODE);  // whatever the process's umask
    ::close(fd);
    return {};
}

std::string utc_stamp(double wall_now) {
    // A NaN or infinity cannot be cast to time_t, so it counts as 0 and gives 19700101T000000Z;
    // 1700000000.9 gives 20231114T221320Z.
    const auto t = static_cast<std::time_t>(std::floor(std::isfinite(wall_now) ? wall_now : 0.0));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// A name is taken if the main file or a companion has it, because a rename would replace that
// file. symlink_status() makes a dangling link count as well.
bool any_exists(const fs::path& base) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(base, ec))) return true;
    for (auto suffix : COMPANIONS)
        if (fs::exists(fs::symlink_status(with_suffix(base, suffix), ec))) return true;
    return false;
}

/// Size of a file; 0 when it does not exist.
std::uintmax_t size_of(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

/// Looks at the file before SQLite does: SQLite would empty the write-ahead log of a file that
/// is not a database, or of an empty one, and that log may hold the last commits.
std::string header_problem(const fs::path& file) {
    const std::uintmax_t size = size_of(file);
    // A file just made by prepare_file() has 0 bytes and passes here as long as its companions are
    // missing or empty.
    if (size == 0) {
        for (auto suffix : COMPANIONS)
            if (size_of(with_suffix(file, suffix)) > 0)
                return "an empty file beside a write-ahead log";
        return {};
    }
    static constexpr char MAGIC[] = "SQLite format 3";  // with its NUL: 16 bytes
    char head[sizeof MAGIC] = {};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};  // SQLite reports why it cannot be opened
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // A database begins with a 100-byte header, so a 60-byte file is refused even when its first
    // 16 bytes match.
    if (size < 100 || n != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, MAGIC, sizeof MAGIC) != 0)
        return "file is not a database";
    return {};
}

}  // namespace

// Each phrase continues a sentence that names the journal, as in open_for_reading(). The last
// return serves a value outside the enumerators.
std::string_view describe(FileProblem problem) {
    switch (problem) {
        case FileProblem::none:
            return "is fine";
        case FileProblem::unopenable:
            return "could not be opened";
        case FileProblem::corrupt:
            return "is damaged";
        case FileProblem::newer_schema:
            return "was written by a newer version of Echolyte";
        case FileProblem::migration:
            return "could not be brought up to date";
        case FileProblem::busy:
            return "is in use by another program";
    }
    return "could not be used";
}

std::string ensure_directory(const fs::path& dir) {
    if (dir.empty()) return "no directory given";
    std::error_code ec;
    const fs::path full = fs::absolute(dir, ec);
    if (ec) return ec.message();
    fs::path partial;
    // For /a/b this visits /, /a and /a/b in turn. stat() follows links, so a link to a directory
    // is accepted as a parent.
    for (const auto& part : full) {
        partial /= part;
        struct stat st {};
        if (::stat(partial.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return partial.string() + " is not a directory";
            continue;
        }
        if (errno != ENOENT) return partial.string() + ": " + errno_text(errno);
        if (::mkdir(partial.c_str(), DIR_MODE) != 0 && errno != EEXIST)
            return partial.string() + ": " + errno_text(errno);
    }
    return {};
}

// db is set in the last step alone, so it is non-null exactly when problem is none. On a failure
// the local connection is closed before the function returns, so this call keeps no hold on a file
// that set_aside() may then rename.
OpenedFile open_journal_file(const fs::path& file) {
    OpenedFile out;
    if (std::string err = prepare_file(file); !err.empty()) {
        out.problem = FileProblem::unopenable;
        out.error = err;
        return out;
    }
    if (std::string err = header_problem(file); !err.empty()) {
        out.problem = FileProblem::corrupt;
        out.error = err;
        return out;
    }
    try {
        // OPEN_CREATE is left out: prepare_file() has made the file with its narrow mode, and
        // SQLite must not make another if it vanishes.
        auto db = std::make_unique<SQLite::Database>(
            file, SQLite::OPEN_READWRITE | SQLite::OPEN_NOFOLLOW);
        db->setBusyTimeout(5000);
        // A newer program's file is left exactly as it is.
        if (const int version = schema_version(*db); version > SCHEMA_VERSION) {
            out.problem = FileProblem::newer_schema;
            out.error = "schema version " + std::to_string(version) + ", this program reads " +
                        std::to_string(SCHEMA_VERSION);
            return out;
        }
        configure_connection(*db);
        // Stops at the first problem and returns its text, or ok. It runs before migrate() so that
        // no schema step is applied to a file that fails it.
        const std::string check = db->execAndGet("PRAGMA quick_check(1)").getString();
        if (check != "ok") {
            out.problem = FileProblem::corrupt;
            out.error = check;
            return out;
        }
        MigrationResult m = migrate(*db);
        if (!m.ok) {
            out.problem = m.newer ? FileProblem::newer_schema : FileProblem::migration;
            out.error = m.error;
            return out;
        }
        out.db = std::move(db);
    } catch (const SQLite::Exception& e) {
        out.problem = classify(e.getErrorCode());
        out.error = e.what();
    }
    return out;
}

SetAside set_aside(const fs::path& file, double wall_now) {
    SetAside out;
    const std::string base = file.string() + ".broken-" + utc_stamp(wall_now);
    fs::path target = base;
    // Tries the plain name, then -2 up to -1000: a thousand names in all before giving up.
    for (int n = 2; any_exists(target); ++n) {
        if (n > 1000) {
            out.error = "no free name beside " + file.string();
            return out;
        }
        target = base + "-" + std::to_string(n);
    }
    std::error_code ec;
    // The companions first: a main file without its -wal would lose the last commits if it
    // were opened in between.
    for (auto suffix : COMPANIONS) {
        const fs::path from = with_suffix(file, suffix);
        if (!fs::exists(fs::symlink_status(from, ec))) continue;
        fs::rename(from, with_suffix(target, suffix), ec);
        if (ec) {
            out.error = "cannot rename " + from.string() + ": " + ec.message();
            return out;
        }
    }
    // A missing main file is no failure: ok is still set. moved_to is filled in only when no
    // rename failed.
    if (fs::exists(fs::symlink_status(file, ec))) {
        fs::rename(file, target, ec);
        if (ec) {
            out.error = "cannot rename " + file.string() + ": " + ec.message();
            return out;
        }
    }
    out.ok = true;
    out.moved_to = target;
    return out;
}

ReadConnection open_for_reading(const fs::path& file) {
    ReadConnection out;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        out.error = "no journal at " + file.string();
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.error = file.string() + " is not a regular file";
        return out;
    }
    try {
        auto db =
            std::make_unique<SQLite::Database>(file, SQLite::OPEN_READONLY | SQLite::OPEN_NOFOLLOW);
        db->setBusyTimeout(5000);
        const int version = schema_version(*db);
        if (version > SCHEMA_VERSION) {
            out.error = "the journal " + file.string() + " " +
                        std::string(describe(FileProblem::newer_schema));
            return out;
        }
        if (version < SCHEMA_VERSION) {
            out.error = "the journal " + file.string() +
                        " is of an older version: start Echolyte once to bring it up to date";
            return out;
        }
        out.db = std::move(db);
    } catch (const SQLite::Exception& e) {
        out.error = "the journal " + file.string() + " " +
                    std::string(describe(classify(e.getErrorCode()))) + ": " + e.what();
    }
    return out;
}

}  // namespace echolyte::journal
