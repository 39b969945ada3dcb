#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/ordered_map.hpp"

namespace echolyte::settings {

// The settings file format: UTF-8 text, one key=value per line.

/// Longest line the reader accepts; a longer line is skipped like any line that does not fit.
inline constexpr std::size_t MAX_ENV_LINE = std::size_t{64} * 1024;

/// Parses settings text: lines end at LF, CR LF or CR and are trimmed; empty lines, lines that
/// begin with '#', lines without '=', lines that are not valid UTF-8, hold a NUL or exceed
/// MAX_ENV_LINE are skipped; the rest splits at the first '=' into a trimmed key and value.
/// A repeated key keeps its first position and takes the later value.
[[nodiscard]] core::OrderedMap<std::string> parse_env_text(std::string_view text);

/// Result of reading the settings file.
struct EnvFileRead {
    core::OrderedMap<std::string> entries;
    bool exists = false;  ///< false when there is no file (empty settings)
    bool ok = true;  ///< false when the file exists but could not be read (entries so far kept)
};

/// Reads and parses the settings file, streaming, so any file size is safe.
[[nodiscard]] EnvFileRead read_env_file(const std::filesystem::path& file);

/// The file text of the entries: "key=value" lines in order, each ended by LF; a lone LF for
/// no entries.
[[nodiscard]] std::string format_env(const core::OrderedMap<std::string>& entries);

/// Outcome of a file write.
struct WriteResult {
    bool ok = false;
    std::string error;
};

/// Replaces `file` atomically with `text`: a temporary file in the same directory, owner-only
/// permissions, flushed to disk, then renamed over the old one. On any failure the old file is
/// left as it was.
[[nodiscard]] WriteResult write_file_atomic(const std::filesystem::path& file,
                                            const std::string& text);

/// Test hook: called after the temporary file is complete and before the rename; returning
/// false stops the write there, as a crash at that point would. Empty to remove.
void set_before_commit_hook(std::function<bool()> hook);

/// True when the text is valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace echolyte::settings
