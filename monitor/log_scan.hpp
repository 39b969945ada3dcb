#pragma once

#include <optional>
#include <string_view>

namespace echolyte::monitor {

/// Kind of a JSON value met by the scanner.
enum class JsonKind { absent, null, boolean_true, boolean_false, number, string, array, object };

/// A value of the log: its kind and, for strings, the text between the quotes (for other
/// kinds the raw JSON text).
struct ScannedValue {
    JsonKind kind = JsonKind::absent;
    std::string_view text;
};

/// What the subscription's router needs of one message, found in a single pass without
/// building a document.
struct ScannedMessage {
    bool has_log = false;  ///< an object message whose params is an object holding a result object
    ScannedValue removed;
    ScannedValue topics;  ///< kind only
    bool topics_empty = true;
    ScannedValue topic0;
    ScannedValue topic2;  ///< the maker's address topic of a fill
    ScannedValue data;
    ScannedValue tx_hash;
    ScannedValue address;
    ScannedValue log_index;  ///< raw JSON text of the value
};

/// Scans a subscription message. Nothing when the text is no valid JSON, nests deeper than the
/// scanner follows, or has an escape sequence in a key or value the router reads: the caller
/// then parses the message in full. Duplicate keys: the last one counts, as in a full parse.
[[nodiscard]] std::optional<ScannedMessage> scan_message(std::string_view text);

}  // namespace echolyte::monitor
