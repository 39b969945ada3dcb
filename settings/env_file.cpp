/*
 * Reads key=value text into an ordered map and writes such a map back through a temporary file.
 * Both the string parser and the file reader push bytes into LineSplitter, which passes each
 * complete line to take_line for checking and splitting. The splitter carries its state from one
 * chunk to the next, so chunk borders may fall anywhere, and finish() must follow the last chunk.
 * Writing is separate: format_env builds the text and write_file_atomic puts it in place.
 */
#include "settings/env_file.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <utility>

#include <QFileDevice>
#include <QSaveFile>

#include "settings/paths.hpp"

namespace echolyte::settings {

namespace fs = std::filesystem;

namespace {

std::function<bool()> g_before_commit;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// One line of the file, already cut at its line ending.
void take_line(std::string_view raw, core::OrderedMap<std::string>& out) {
    // Trimming comes first, so an indented '#' also marks a comment.
    const std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == '#') return;
    if (line.find('\0') != std::string_view::npos || !is_valid_utf8(line)) return;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    // Only the first '=' separates: "A = b=c" gives key "A" and value "b=c". A line such as "=x"
    // is kept under an empty key.
    out.set(std::string(trimmed(line.substr(0, eq))), std::string(trimmed(line.substr(eq + 1))));
}

// Splits a byte stream into lines at LF, CR LF and CR, bounding each line's length.
class LineSplitter {
  public:
    explicit LineSplitter(core::OrderedMap<std::string>& out) : m_out(out) {}

    void feed(std::string_view chunk) {
        for (const char c : chunk) {
            // A CR ends its line at once, and an LF right after it is swallowed, even when it
            // opens the next chunk. "a=1\r" followed by "\nb=2" therefore gives two lines with no
            // empty one between them.
            if (m_after_cr) {
                m_after_cr = false;
                if (c == '\n') continue;  // the LF of a CR LF pair
            }
            if (c == '\n' || c == '\r') {
                end_line();
                m_after_cr = c == '\r';
                continue;
            }
            if (m_too_long) continue;
            // Exactly MAX_ENV_LINE bytes, counted before trimming, still fit. One byte more drops
            // the buffer, and the rest of the line is skipped without being stored, which bounds
            // memory use.
            if (m_line.size() >= MAX_ENV_LINE) {
                m_too_long = true;
                m_line.clear();
                m_line.shrink_to_fit();
                continue;
            }
            m_line.push_back(c);
        }
    }

    void finish() {
        // Delivers a last line that has no line ending.
        if (!m_line.empty() || m_too_long) end_line();
    }

  private:
    void end_line() {
        if (!m_too_long) take_line(m_line, m_out);
        m_line.clear();
        m_too_long = false;
    }

    core::OrderedMap<std::string>& m_out;
    std::string m_line;
    bool m_too_long = false;
    bool m_after_cr = false;
};

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        // The smallest code point that needs this length; a lower result means an overlong form,
        // as with C0 80, which decodes to 0.
        char32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            // A continuation byte without a lead byte, or a lead byte of F8 and above.
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then
            // 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

core::OrderedMap<std::string> parse_env_text(std::string_view text) {
    core::OrderedMap<std::string> out;
    LineSplitter splitter(out);
    splitter.feed(text);
    splitter.finish();
    return out;
}

EnvFileRead read_env_file(const fs::path& file) {
    EnvFileRead result;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        // A path that cannot even be checked is unreadable, not absent.
        result.ok = !ec;
        return result;
    }
    result.exists = true;
    // A directory or device counts as existing but unreadable, which makes save_env refuse to
    // replace it.
    if (!fs::is_regular_file(file, ec)) {
        result.ok = false;
        return result;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        result.ok = false;
        return result;
    }
    LineSplitter splitter(result.entries);
    std::array<char, std::size_t{64} * 1024> buffer{};
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last, short read puts the stream in a failed state but still delivers bytes, so the
        // count is used before the loop tests the stream again.
        const auto got = in.gcount();
        if (got > 0) splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    // Reaching the end of the file does not set the bad bit; only a real read error does.
    if (in.bad()) result.ok = false;
    splitter.finish();
    return result;
}

std::string format_env(const core::OrderedMap<std::string>& entries) {
    std::string text;
    for (const auto& [key, value] : entries) {
        text += key;
        text += '=';
        text += value;
        text += '\n';
    }
    if (text.empty()) text = "\n";
    return text;
}

WriteResult write_file_atomic(const fs::path& file, const std::string& text) {
    QSaveFile out(to_qstring(file));
    if (!out.open(QIODevice::WriteOnly)) {
        return {false, "cannot create a temporary file beside " + file.filename().string() + ": " +
                           out.errorString().toStdString()};
    }
    // Owner-only before any byte is written; QSaveFile would otherwise copy the old file's mode.
    if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        out.cancelWriting();
        return {false, "cannot restrict the permissions of the temporary settings file"};
    }
    const auto size = static_cast<qint64>(text.size());
    if (out.write(text.data(), size) != size) {
        // The text is copied before cancelWriting() can replace it with its own error.
        const std::string why = out.errorString().toStdString();
        out.cancelWriting();
        return {false, "cannot write the settings file: " + why};
    }
    // Brings out errors of buffered writes, such as a full disk, while the write can still be
    // cancelled.
    if (!out.flush()) {
        const std::string why = out.errorString().toStdString();
        out.cancelWriting();
        return {false, "cannot write the settings file: " + why};
    }
    if (g_before_commit && !g_before_commit()) {
        out.cancelWriting();
        return {false, "the settings file write was interrupted"};
    }
    // commit() syncs the temporary file to disk and renames it over the old one.
    if (!out.commit()) {
        return {false, "cannot replace the settings file: " + out.errorString().toStdString()};
    }
    return {true, {}};
}

void set_before_commit_hook(std::function<bool()> hook) {
    g_before_commit = std::move(hook);
}

}  // namespace echolyte::settings
