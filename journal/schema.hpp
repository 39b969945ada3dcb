#pragma once

#include <span>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace echolyte::journal {

/// The schema version this code reads and writes (PRAGMA user_version of the file).
inline constexpr int SCHEMA_VERSION = 3;

/// One forward step of the schema: the SQL that turns a file of version - 1 into `version`.
struct Migration {
    int version;
    std::string_view sql;
};

/// Every step from an empty file (version 0) to SCHEMA_VERSION, in order.
[[nodiscard]] std::span<const Migration> migrations();

/// What migrate() did.
struct MigrationResult {
    bool ok = false;
    bool newer = false;  ///< the file's schema is newer than the steps know
    int from = 0;
    int to = 0;
    std::string error;
};

/// Brings the file to the last step's version, each step in its own transaction (a failed step
/// leaves the file at the version before it). A file newer than the last step is left alone.
[[nodiscard]] MigrationResult migrate(SQLite::Database& db,
                                      std::span<const Migration> steps = migrations());

/// The file's schema version (PRAGMA user_version).
[[nodiscard]] int schema_version(SQLite::Database& db);

/// Connection settings used by every connection: WAL, synchronous NORMAL (a commit survives a
/// crash of the process), foreign keys, a busy time-out.
void configure_connection(SQLite::Database& db);

}  // namespace echolyte::journal
