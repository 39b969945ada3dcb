/*
 * Checks a message in one pass and picks out the parts of a log notification that routing needs,
 * without building a document. value() dispatches on the first character, object() and array()
 * recurse through it, and member() decides from the place and the key what a value means. One read
 * position moves forward through the text and is left behind whatever was accepted. A false result
 * ends the whole scan, and scan_message() then returns nothing. Kept texts are views, so the
 * caller's text must outlive the result.
 */
#include "monitor/log_scan.hpp"

namespace echolyte::monitor {

namespace {

/// Where a value sits in the message, as far as the router cares.
enum class Where {
    top,     ///< the message itself
    params,  ///< message.params
    result,  ///< message.params.result (the log)
    topics,  ///< log.topics
    field,   ///< another log key the router reads
    other,   ///< anything else
};

// Depth counts open objects and arrays: the message is 1, params 2, the log 3 and its topics 4.
// The limit bounds the recursion; a 65th level ends the scan.
constexpr int MAX_DEPTH = 64;

/// A single-pass validating JSON scanner (RFC 8259, as strict as the full parser) that keeps
/// only the parts of a log notification the router reads.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    /// False when the text is invalid or needs the full parser.
    bool run(ScannedMessage& out) {
        m_out = &out;
        // A UTF-8 byte order mark at the start is skipped, as the full parser does.
        if (m_end - m_p >= 3 && m_p[0] == '\xEF' && m_p[1] == '\xBB' && m_p[2] == '\xBF') m_p += 3;
        ScannedValue top;
        if (!value(Where::top, 0, top)) return false;
        skip_ws();
        if (m_p != m_end) return false;
        // A valid message without a log, such as a reply, still returns true from run(), with
        // has_log false.
        out.has_log = m_top_object && m_params_object && m_result_object;
        return true;
    }

  private:
    void skip_ws() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }

    // Checks no boundary after the word: in "nullx" the x is left for the caller, which accepts
    // only a comma, a closing bracket or the end.
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(m_end - m_p) < word.size()) return false;
        if (std::string_view(m_p, word.size()) != word) return false;
        m_p += word.size();
        return true;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool number() {
        if (m_p != m_end && *m_p == '-') ++m_p;
        if (m_p == m_end) return false;
        // A leading zero stands alone: for 012 the position stops at the 1, which the caller then
        // refuses. "1." and "1e+" fail below because a digit must follow.
        if (*m_p == '0') {
            ++m_p;
        } else if (is_digit(*m_p)) {
            while (m_p != m_end && is_digit(*m_p)) ++m_p;
        } else {
            return false;
        }
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (m_p == m_end || !is_digit(*m_p)) return false;
            while (m_p != m_end && is_digit(*m_p)) ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
            if (m_p == m_end || !is_digit(*m_p)) return false;
            while (m_p != m_end && is_digit(*m_p)) ++m_p;
        }
        return true;
    }

    /// Reads \uXXXX after the backslash and 'u'; the code unit or -1.
    int unit() {
        if (m_end - m_p < 4) return -1;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hex(m_p[i]);
            if (d < 0) return -1;
            // The digits 00e9 give 0, 0, 14 and then 14 * 16 + 9 = 233.
            v = v * 16 + d;
        }
        m_p += 4;
        return v;
    }

    // Checks the escape after its backslash without decoding it. An escaped quote is consumed
    // here, so it cannot end the string in string().
    bool escape() {
        if (m_p == m_end) return false;
        char c = *m_p++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                return true;
            case 'u': {
                int u = unit();
                if (u < 0) return false;
                if (u >= 0xDC00 && u <= 0xDFFF) return false;  // a lone low surrogate
                // The high half of a pair needs the low half right after it, as in D83D followed
                // by DE00. A -1 from unit() also fails the range test below.
                if (u >= 0xD800 && u <= 0xDBFF) {
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') return false;
                    m_p += 2;
                    int low = unit();
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                }
                return true;
            }
            default:
                return false;
        }
    }

    /// One well-formed UTF-8 sequence beginning with a byte of 0x80 or above.
    bool utf8(unsigned char lead) {
        // Reads one byte and accepts it only within the given range. The && chains below stop at
        // the first refusal, so the bytes are taken strictly in order.
        auto cont = [&](unsigned char lo, unsigned char hi) {
            if (m_p == m_end) return false;
            auto b = static_cast<unsigned char>(*m_p);
            if (b < lo || b > hi) return false;
            ++m_p;
            return true;
        };
        if (lead >= 0xC2 && lead <= 0xDF) return cont(0x80, 0xBF);
        // The narrower second bytes keep out code points written longer than needed (after E0 and
        // F0), surrogates (after ED) and values above U+10FFFF (after F4). C0, C1, F5 and above
        // reach the final return.
        if (lead == 0xE0) return cont(0xA0, 0xBF) && cont(0x80, 0xBF);
        // Each cont() reads the next byte, so the same call twice is two bytes.
        if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
            // NOLINTNEXTLINE(misc-redundant-expression)
            return cont(0x80, 0xBF) && cont(0x80, 0xBF);
        if (lead == 0xED) return cont(0x80, 0x9F) && cont(0x80, 0xBF);
        if (lead == 0xF0) return cont(0x90, 0xBF) && cont(0x80, 0xBF) && cont(0x80, 0xBF);
        if (lead >= 0xF1 && lead <= 0xF3)
            // NOLINTNEXTLINE(misc-redundant-expression)
            return cont(0x80, 0xBF) && cont(0x80, 0xBF) && cont(0x80, 0xBF);
        if (lead == 0xF4) return cont(0x80, 0x8F) && cont(0x80, 0xBF) && cont(0x80, 0xBF);
        return false;
    }

    /// A string after its opening quote: its raw content and whether it holds an escape.
    bool string(std::string_view& content, bool& escaped) {
        const char* start = m_p;
        escaped = false;
        while (true) {
            if (m_p == m_end) return false;
            auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') break;
            ++m_p;
            if (c < 0x20) return false;
            if (c == '\\') {
                escaped = true;
                if (!escape()) return false;
            } else if (c >= 0x80) {
                if (!utf8(c)) return false;
            }
        }
        // The content leaves out both quotes and keeps escapes as written; the position moves past
        // the closing quote.
        content = std::string_view(start, static_cast<std::size_t>(m_p - start));
        ++m_p;
        return true;
    }

    bool value(Where where, int depth, ScannedValue& out) {
        skip_ws();
        if (m_p == m_end) return false;
        const char* start = m_p;
        switch (*m_p) {
            case '{':
                ++m_p;
                out.kind = JsonKind::object;
                if (!object(where, depth + 1)) return false;
                break;
            case '[':
                ++m_p;
                out.kind = JsonKind::array;
                if (!array(where, depth + 1)) return false;
                break;
            // Returns early, because the text of a string is its content without quotes. The other
            // kinds get their whole token after the switch: a number its digits, an object
            // everything from brace to brace.
            case '"': {
                ++m_p;
                bool escaped = false;
                if (!string(out.text, escaped)) return false;
                out.kind = JsonKind::string;
                // The router compares and decodes these texts as they stand.
                if (escaped && (where == Where::field || where == Where::topics)) m_fallback = true;
                return !m_fallback;
            }
            case 't':
                if (!literal("true")) return false;
                out.kind = JsonKind::boolean_true;
                break;
            case 'f':
                if (!literal("false")) return false;
                out.kind = JsonKind::boolean_false;
                break;
            case 'n':
                if (!literal("null")) return false;
                out.kind = JsonKind::null;
                break;
            default:
                if (!number()) return false;
                out.kind = JsonKind::number;
                break;
        }
        out.text = std::string_view(start, static_cast<std::size_t>(m_p - start));
        return true;
    }

    bool object(Where where, int depth) {
        if (depth > MAX_DEPTH) return false;
        // Reaching an object at one of the three expected levels raises its flag, and a fresh
        // params or result starts from an empty record. Objects elsewhere leave flags and record
        // alone.
        switch (where) {
            case Where::top:
                m_top_object = true;
                break;
            case Where::params:
                m_params_object = true;
                m_result_object = false;
                *m_out = ScannedMessage{};
                break;
            case Where::result:
                m_result_object = true;
                *m_out = ScannedMessage{};
                break;
            default:
                break;
        }
        skip_ws();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        while (true) {
            skip_ws();
            // Reached after a comma too, so {"a":1,} fails on the closing brace.
            if (m_p == m_end || *m_p != '"') return false;
            ++m_p;
            std::string_view key;
            bool escaped = false;
            if (!string(key, escaped)) return false;
            // An escaped key could spell a name that member() looks for, and member() compares raw
            // text. In other objects keys carry no meaning, so escapes there are accepted.
            if (escaped &&
                (where == Where::top || where == Where::params || where == Where::result)) {
                m_fallback = true;  // a key the router may read, written with escapes
                return false;
            }
            skip_ws();
            if (m_p == m_end || *m_p != ':') return false;
            ++m_p;
            if (!member(where, key, depth)) return false;
            skip_ws();
            if (m_p == m_end) return false;
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p == '}') {
                ++m_p;
                return true;
            }
            return false;
        }
    }

    bool member(Where where, std::string_view key, int depth) {
        ScannedValue v;
        if (where == Where::top && key == "params") {
            // A later "params" replaces an earlier one.
            m_params_object = false;
            // Cleared before the value is read, so a second params that is a number leaves no log
            // behind from the first.
            m_result_object = false;
            *m_out = ScannedMessage{};
            return value(Where::params, depth, v);
        }
        if (where == Where::params && key == "result") {
            // Only object() sets this again, so a result such as "0x1" counts as no log.
            m_result_object = false;
            *m_out = ScannedMessage{};
            return value(Where::result, depth, v);
        }
        if (where == Where::result) {
            if (key == "topics") {
                // A repeated topics key must not keep elements of the earlier list: after
                // ["a","b","c"], a second list ["d"] leaves the third topic absent. topics_empty
                // stays true until array() has read a first element.
                m_out->topic0 = ScannedValue{};
                m_out->topic2 = ScannedValue{};
                m_out->topics_empty = true;
                if (!value(Where::topics, depth, v)) return false;
                m_out->topics = v;
                return true;
            }
            // A key the router does not read gives nullptr, and its value is still checked for
            // validity below. A repeated key overwrites the earlier value.
            ScannedValue* slot = key == "data"              ? &m_out->data
                                 : key == "transactionHash" ? &m_out->tx_hash
                                 : key == "address"         ? &m_out->address
                                 : key == "logIndex"        ? &m_out->log_index
                                 : key == "removed"         ? &m_out->removed
                                                            : nullptr;
            if (slot) {
                if (!value(Where::field, depth, v)) return false;
                *slot = v;
                return true;
            }
        }
        return value(Where::other, depth, v);
    }

    bool array(Where where, int depth) {
        if (depth > MAX_DEPTH) return false;
        skip_ws();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return true;
        }
        std::size_t index = 0;
        while (true) {
            ScannedValue v;
            // The event topic and the maker's topic are read; the other elements are skipped.
            const bool read = where == Where::topics && (index == 0 || index == 2);
            // Marked as field, a read element written with an escape goes to the full parser. In
            // "[1,]" the closing bracket reaches number() and fails.
            if (!value(read ? Where::field : Where::other, depth, v)) return false;
            if (read && index == 0) {
                m_out->topic0 = v;
                m_out->topics_empty = false;
            } else if (read) {
                m_out->topic2 = v;
            }
            ++index;
            skip_ws();
            if (m_p == m_end) return false;
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p == ']') {
                ++m_p;
                return true;
            }
            return false;
        }
    }

    // Next unread character; it is tested against m_end before a read, as the text need not end in
    // a zero.
    const char* m_p;
    const char* m_end;
    ScannedMessage* m_out = nullptr;
    // The first flag is never cleared, since there is one top value; the other two are, when a
    // repeated key replaces params or result.
    bool m_top_object = false;
    bool m_params_object = false;
    bool m_result_object = false;
    bool m_fallback = false;
};

}  // namespace

std::optional<ScannedMessage> scan_message(std::string_view text) {
    ScannedMessage out;
    Scanner s(text);
    // On failure the partly filled record is dropped, so callers see either a complete scan or
    // nothing.
    if (!s.run(out)) return std::nullopt;
    return out;
}

}  // namespace echolyte::monitor
