#pragma once

#include <string>
#include <vector>

namespace echolyte::settings {

// The interface texts: one process-wide catalogue, loaded from translations/{code}.json beside
// the executable. A key without a text shows as the key itself, so the program runs (showing
// raw keys) even without any catalogue file.

/// Makes `code` the current language and replaces the catalogue with its file's texts; any
/// problem with the file (missing, unreadable, not a JSON object) leaves the catalogue empty.
void load_language(const std::string& code);

/// The current catalogue's text for `key`, or the key itself.
[[nodiscard]] std::string t(const std::string& key);

/// Code of the current language ("en" until a language is loaded).
[[nodiscard]] std::string current_language();

/// Reads catalogues from `dir` instead of <executable dir>/translations (tests, sandbox).
/// An empty text restores the default.
void set_translations_dir(const std::string& dir);

/// The directory catalogues are read from.
[[nodiscard]] std::string translations_dir();

/// One interface language: the name shown to the user and the code stored as LANG.
struct Language {
    std::string name;
    std::string code;
};

/// The eight interface languages, in the order the setup window offers them.
[[nodiscard]] const std::vector<Language>& languages();

}  // namespace echolyte::settings
