/*
 * Turns order-fill logs into raw trade events seen from the maker's side. A log's first topic
 * selects the word layout, the needed JSON fields are gathered into a LogFields view, and
 * decode_fields reads four 256-bit words from the data and decides side, token and amounts. Both
 * layouts end in make_event, so their events carry the same keys. Words are held as 64-bit limbs,
 * and big-integer arithmetic is used only when a value does not fit the lowest limb. Input that
 * cannot be decoded gives an empty optional, not an exception.
 */
#include "monitor/fill_decoder.hpp"

#include <array>
#include <cstdint>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/clock.hpp"
#include "core/numbers.hpp"
#include "monitor/contracts.hpp"

namespace echolyte::monitor {

namespace {

using boost::multiprecision::uint256_t;

// A 256-bit word is 32 bytes, written as two hexadecimal digits each.
constexpr std::size_t WORD_DIGITS = 64;
constexpr std::size_t FOUR_WORDS = 4 * WORD_DIGITS;
// Raw amounts are whole millionths: 5200000 in the log becomes 5.2.
constexpr double MICRO = 1'000'000.0;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// A word as four 64-bit limbs, most significant first.
struct Word {
    std::array<std::uint64_t, 4> limbs{};

    [[nodiscard]] bool is_zero() const { return (limbs[0] | limbs[1] | limbs[2] | limbs[3]) == 0; }
    [[nodiscard]] uint256_t value() const {
        uint256_t v = limbs[0];
        // Each step moves the limbs read so far up by 64 bits and puts the next one below, which
        // relies on the most significant limb coming first.
        for (std::size_t i = 1; i < limbs.size(); ++i) v = (v << 64) | limbs[i];
        return v;
    }
    /// The word as a double, rounded once.
    [[nodiscard]] double to_double() const {
        // Small values skip the big integer; above 2^53 the cast may still round.
        if ((limbs[0] | limbs[1] | limbs[2]) == 0) return static_cast<double>(limbs[3]);
        return value().convert_to<double>();
    }
};

// Needs at least 64 characters, which callers check first, as the indexing here does not. Each
// limb takes 16 digits of 4 bits: a limb ending in "ff" goes from 15 to 15 * 16 + 15 = 255. One
// bad digit rejects the whole word.
std::optional<Word> parse_word(std::string_view hex) {
    Word w;
    for (std::size_t limb = 0; limb < 4; ++limb) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < 16; ++i) {
            int d = hex_value(hex[limb * 16 + i]);
            if (d < 0) return std::nullopt;
            v = (v << 4) | static_cast<std::uint64_t>(d);
        }
        w.limbs[limb] = v;
    }
    return w;
}

std::string decimal(const Word& w) {
    // Ids below 2^64 print straight from the lowest limb; larger ones need the big integer to keep
    // every digit.
    if ((w.limbs[0] | w.limbs[1] | w.limbs[2]) == 0) return std::to_string(w.limbs[3]);
    return w.value().str();
}

/// The first four words of a data text; nothing when it is shorter than four words or holds a
/// non-hexadecimal character among them.
std::optional<std::array<Word, 4>> first_four_words(std::string_view data) {
    // Only the lower-case prefix "0x" is removed. Data longer than four words is accepted and the
    // rest ignored.
    if (data.substr(0, 2) == "0x") data.remove_prefix(2);
    if (data.size() < FOUR_WORDS) return std::nullopt;
    std::array<Word, 4> words;
    for (std::size_t i = 0; i < 4; ++i) {
        auto w = parse_word(data.substr(i * WORD_DIGITS, WORD_DIGITS));
        if (!w) return std::nullopt;
        words[i] = *w;
    }
    return words;
}

/// The raw event of one fill of the copied trader, with the keys every decoder sets.
core::TradeEvent make_event(const LogFields& f, const char* side, std::string asset, double usdc,
                            double shares) {
    // Zero shares would divide by zero, so the price is then 0.0. Otherwise 5.2 paid for 10 shares
    // gives 0.52. The price comes from the unrounded amounts, before `usdcSize` is cut to 4
    // places.
    double price = shares > 0 ? core::round_to(usdc / shares, 6) : 0.0;
    nlohmann::ordered_json ev = nlohmann::ordered_json::object();
    ev["transactionHash"] = std::string(f.tx_hash);
    ev["type"] = "TRADE";
    ev["side"] = side;
    ev["asset"] = std::move(asset);
    ev["price"] = price;
    ev["usdcSize"] = core::round_to(usdc, 4);
    ev["title"] = "";
    ev["outcome"] = "";
    // This is the local clock at decoding, in whole units, not a time taken from the log.
    ev["timestamp"] = static_cast<long long>(core::wall_now());
    ev["_source"] = "blockchain";
    // For an unknown address both keys stay unset, so a reader can tell "not known" from a plain
    // false.
    if (auto exchange = exchange_of_address(f.address)) {
        ev[std::string(core::NEG_RISK_KEY)] = exchange->neg_risk;
        ev[std::string(core::EXCHANGE_VERSION_KEY)] = exchange->exchange_version;
    }
    // The log's position in its block tells several fills of one transaction apart from one
    // fill reported twice.
    if (f.log_index) ev["logIndex"] = *f.log_index;
    return core::TradeEvent(std::move(ev));
}

bool topic_equals(std::string_view topic, std::string_view wanted) {
    if (topic.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < topic.size(); ++i) {
        char a = topic[i];
        // Only `topic` is folded to lower case, so the order of the two arguments matters.
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != wanted[i]) return false;  // the constants are lower case
    }
    return true;
}

/// The decoders' view of a parsed log.
std::optional<core::TradeEvent> decode_json(const nlohmann::json& log, FillLayout layout) {
    if (!log.is_object()) return std::nullopt;
    // `f` holds views into `log` and owns no text; `log` must outlive the decode_fields call.
    // Fields that are absent or of another type keep their defaults, and absent data later makes
    // the decoding give nothing.
    LogFields f;
    if (auto it = log.find("data"); it != log.end() && it->is_string())
        f.data = it->get_ref<const std::string&>();
    if (auto it = log.find("transactionHash"); it != log.end() && it->is_string())
        f.tx_hash = it->get_ref<const std::string&>();
    if (auto it = log.find("address"); it != log.end() && it->is_string())
        f.address = it->get_ref<const std::string&>();
    // Declared outside the `if` because `f.log_index` points at it until decode_fields returns;
    // make_event copies the value into the event.
    nlohmann::ordered_json index;
    if (auto it = log.find("logIndex"); it != log.end() && !it->is_null()) {
        index = nlohmann::ordered_json(*it);
        f.log_index = &index;
    }
    return decode_fields(f, layout);
}

bool same_address(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// The neg-risk flag and version follow from which known contract matches, in either letter case;
// the two original contracts also report version 2.
std::optional<ExchangeOfLog> exchange_of_address(std::string_view address) {
    if (same_address(address, CURRENT_EXCHANGES[0])) return ExchangeOfLog{false, 2};
    if (same_address(address, CURRENT_EXCHANGES[1])) return ExchangeOfLog{true, 2};
    if (same_address(address, CURRENT_EXCHANGES[2])) return ExchangeOfLog{false, 3};
    if (same_address(address, CTF_CONTRACT)) return ExchangeOfLog{false, 2};
    if (same_address(address, NEGRISK_CONTRACT)) return ExchangeOfLog{true, 2};
    return std::nullopt;
}

std::optional<std::string> hex_word_to_decimal(std::string_view hex64) {
    if (hex64.size() != WORD_DIGITS) return std::nullopt;
    auto w = parse_word(hex64);
    if (!w) return std::nullopt;
    return decimal(*w);
}

std::optional<core::TradeEvent> decode_fields(const LogFields& f, FillLayout layout) {
    // Anything thrown while the event is built ends as an empty result, so one bad log does not
    // unwind the caller.
    try {
        if (!f.data) return std::nullopt;
        auto words = first_four_words(*f.data);
        if (!words) return std::nullopt;
        const Word& first = (*words)[0];
        const Word& second = (*words)[1];
        double maker = (*words)[2].to_double() / MICRO;
        double taker = (*words)[3].to_double() / MICRO;
        if (layout == FillLayout::original) {
            // A zero asset id stands for collateral. With a zero first word, a maker amount of
            // 5200000 and a taker amount of 10000000, the maker bought 10 shares for 5.2;
            // otherwise the first word is the token sold and the amounts swap roles.
            if (first.is_zero()) {
                // The copied trader paid collateral for outcome tokens.
                return make_event(f, "BUY", decimal(second), maker, taker);
            }
            return make_event(f, "SELL", decimal(first), taker, maker);
        }
        // V2: word 0 is the side of the maker's order.
        if ((first.limbs[0] | first.limbs[1] | first.limbs[2]) != 0 || first.limbs[3] > 1)
            return std::nullopt;
        if (first.limbs[3] == 0) {
            // BUY: the maker gave collateral and received shares.
            return make_event(f, "BUY", decimal(second), maker, taker);
        }
        // The token id is in word 1 for both sides here; only the amounts swap, since a selling
        // maker gives shares and receives collateral.
        return make_event(f, "SELL", decimal(second), taker, maker);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<FillLayout> layout_of_topic(std::string_view topic0) {
    if (topic_equals(topic0, ORDER_FILLED_TOPIC)) return FillLayout::original;
    if (topic_equals(topic0, ORDER_FILLED_V2_TOPIC)) return FillLayout::v2;
    return std::nullopt;
}

std::optional<core::TradeEvent> decode_ctf_event(const nlohmann::json& log) {
    return decode_json(log, FillLayout::original);
}

std::optional<core::TradeEvent> decode_v2_fill(const nlohmann::json& log) {
    return decode_json(log, FillLayout::v2);
}

std::optional<core::TradeEvent> decode_fill_log(const nlohmann::json& log) {
    if (!log.is_object()) return std::nullopt;
    auto it = log.find("topics");
    // Null or empty topics are handled before `front()` below, which must not be called on an
    // empty array. Such a log is read in the original layout.
    if (it == log.end() || it->is_null() || (it->is_array() && it->empty()))
        return decode_ctf_event(log);
    // Topics of another type, or a first topic that is no text, reject the log instead of falling
    // back to the original layout.
    if (!it->is_array() || !it->front().is_string()) return std::nullopt;
    auto layout = layout_of_topic(it->front().get_ref<const std::string&>());
    if (!layout) return std::nullopt;
    return decode_json(log, *layout);
}

}  // namespace echolyte::monitor
