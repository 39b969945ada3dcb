/*
 * Cuts, counts, cleans and changes the case of text, working byte by byte. The UTF-8 helpers
 * recognise characters by their first byte and do not check that the text is valid. Bytes go to
 * the ctype functions as unsigned char, because a negative value there is undefined behaviour.
 */
#include "core/text.hpp"

#include <cctype>

namespace echolyte::core {

namespace {
// Bytes after the first in a UTF-8 character have the top bits 10: in C3 A9 only A9 matches.
bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}
}  // namespace

std::string cut(std::string_view utf8, std::size_t n) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        if (!is_continuation(static_cast<unsigned char>(utf8[i]))) {
            // Stops at the first byte of character n + 1, so the last one kept is whole: for 61 C3
            // A9 62 and n = 2 the cut falls before 62.
            if (count == n) break;
            ++count;
        }
        ++i;
    }
    return std::string(utf8.substr(0, i));
}

std::size_t code_points(std::string_view utf8) {
    std::size_t count = 0;
    for (char c : utf8)
        if (!is_continuation(static_cast<unsigned char>(c))) ++count;
    return count;
}

// Turns "[bold]hi[/bold]" into "hi". "[]", "[/]" and a bracket that is never closed stay as they
// are.
std::string strip_rich(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '[') {
            std::size_t j = i + 1;
            if (j < text.size() && text[j] == '/') ++j;
            std::size_t body = j;
            while (j < text.size() && text[j] != ']') ++j;
            // A run needs one or more characters other than "]" and its closing bracket.
            if (j < text.size() && j > body) {
                i = j + 1;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string to_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The result points into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::string scrub_secrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j]))) ++j;
        // The whole run is measured before the choice: 63 digits are copied, 64 or more become one
        // mark. In "0x" plus 64 digits the "x" ends the first run, so "0x" remains.
        if (j - i >= 64) {
            out += "<redacted>";
            i = j;
        } else if (j > i) {
            out.append(text.substr(i, j - i));
            i = j;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

}  // namespace echolyte::core
