#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/trade_event.hpp"

namespace echolyte::monitor {

/// Decodes an order-fill log of the original exchange (words: maker asset id, taker asset id,
/// maker amount, taker amount) into a raw trade event of the copied trader, the maker. Reads
/// only `address`, `data`, `transactionHash` and `logIndex`; nothing for a log it cannot
/// decode. A log of a known exchange also gives the event `neg_risk` and `exchange_version`.
[[nodiscard]] std::optional<core::TradeEvent> decode_ctf_event(const nlohmann::json& log);

/// Decodes an OrderFilled log of the current exchanges (words: side, token id, maker amount,
/// taker amount) into the same raw event; nothing for another side value or short data.
[[nodiscard]] std::optional<core::TradeEvent> decode_v2_fill(const nlohmann::json& log);

/// Picks the decoder by the log's first topic: the original OrderFilled topic (or no topics
/// at all) decodes the original layout, the current OrderFilled topic the V2 layout; any
/// other topic is no fill and gives nothing.
[[nodiscard]] std::optional<core::TradeEvent> decode_fill_log(const nlohmann::json& log);

/// The two data layouts of an order fill.
enum class FillLayout {
    original,  ///< maker asset id, taker asset id, maker amount, taker amount
    v2,        ///< side, token id, maker amount, taker amount
};

/// The exchange contract that emitted a fill log, as the buy needs it.
struct ExchangeOfLog {
    bool neg_risk = false;     ///< the Neg Risk exchange (V2 or original)
    int exchange_version = 2;  ///< 3 for ExchangeV3, 2 for every other exchange
};

/// The exchange of a log's `address` (either case); nothing for an address that is no exchange
/// of the subscription.
[[nodiscard]] std::optional<ExchangeOfLog> exchange_of_address(std::string_view address);

/// The parts of a log that the decoders read.
struct LogFields {
    std::optional<std::string_view> data;  ///< the data text; nothing when absent or no string
    std::string_view tx_hash;              ///< "" when absent or no string
    std::string_view address;              ///< the emitting contract; "" when absent
    const nlohmann::ordered_json* log_index = nullptr;  ///< nullptr when absent or null
};

/// Decodes the fields of a fill log of the given layout (the common core of the decoders).
[[nodiscard]] std::optional<core::TradeEvent> decode_fields(const LogFields& fields,
                                                            FillLayout layout);

/// The layout a log's first topic announces: the original OrderFilled topic, or no topic at
/// all, is the original layout; the current OrderFilled topic the V2 layout; nothing for any
/// other topic. Case of the hexadecimal digits does not matter.
[[nodiscard]] std::optional<FillLayout> layout_of_topic(std::string_view topic0);

/// The decimal text of a 256-bit word written as exactly 64 hexadecimal digits (either case);
/// nothing when a character is no hexadecimal digit.
[[nodiscard]] std::optional<std::string> hex_word_to_decimal(std::string_view hex64);

}  // namespace echolyte::monitor
