#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace echolyte::journal {

/// The journal's file name inside its directory.
inline constexpr std::string_view JOURNAL_FILE_NAME = "journal.sqlite3";

/// Why a journal file could not be used.
enum class FileProblem {
    none,
    unopenable,    ///< not a file we can open (permissions, not a regular file, I/O error)
    corrupt,       ///< not a database, or damaged
    newer_schema,  ///< written by a newer version of the program
    migration,     ///< a schema step failed (e.g. a foreign database with clashing tables)
    busy,          ///< locked by another process: left alone
};

/// A writable connection to the journal, or why there is none.
struct OpenedFile {
    std::unique_ptr<SQLite::Database> db;
    FileProblem problem = FileProblem::none;
    std::string error;
};

/// Opens the journal file read-write (making it, owner-only, when missing), checks it and brings
/// its schema up to date.
[[nodiscard]] OpenedFile open_journal_file(const std::filesystem::path& file);

/// Where set_aside() put a file, or why it could not.
struct SetAside {
    bool ok = false;
    std::filesystem::path moved_to;  ///< the new name of the main file
    std::string error;
};

/// Renames the file and its -wal, -shm and -journal companions to "<file>.broken-<UTC time>"
/// (plus the same suffixes), never overwriting anything. Nothing is deleted.
[[nodiscard]] SetAside set_aside(const std::filesystem::path& file, double wall_now);

/// Makes the directory and its missing parents (owner-only); empty on success, else the reason.
/// An existing directory keeps its permissions.
[[nodiscard]] std::string ensure_directory(const std::filesystem::path& dir);

/// A read-only connection, or why there is none.
struct ReadConnection {
    std::unique_ptr<SQLite::Database> db;
    std::string error;
};

/// Opens an existing journal for reading; refuses a file of another schema version.
[[nodiscard]] ReadConnection open_for_reading(const std::filesystem::path& file);

/// A short English description of a problem, for messages.
[[nodiscard]] std::string_view describe(FileProblem problem);

}  // namespace echolyte::journal
