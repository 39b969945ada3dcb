#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace echolyte::core {

/// Keys a chain-decoded event carries about the exchange contract that emitted its log:
/// `neg_risk` (bool) is true for the Neg Risk exchange; `exchange_version` (2 or 3) is 3 for
/// ExchangeV3 (Protocol V2 positions) and 2 for CTF Exchange V2, Neg Risk CTF Exchange V2 and
/// the original exchanges. Normalisation keeps both.
inline constexpr std::string_view NEG_RISK_KEY = "neg_risk";
inline constexpr std::string_view EXCHANGE_VERSION_KEY = "exchange_version";

/// One trade (or other account activity) of the copied trader: a JSON object whose keys are
/// read with defaults, so activity items carry their extra keys unchanged.
class TradeEvent {
  public:
    TradeEvent();
    /// Wraps a JSON value; anything but an object becomes an empty event.
    explicit TradeEvent(nlohmann::ordered_json value);

    /// True when the key is present (whatever it holds, null included).
    [[nodiscard]] bool has(std::string_view key) const;
    /// True when the key holds something other than null, "", 0 or false.
    [[nodiscard]] bool truthy(std::string_view key) const;
    /// Text of a string value, the decimal text of an integer; `def` otherwise.
    [[nodiscard]] std::string str(std::string_view key, std::string_view def = "") const;
    /// A JSON number or a numeric string as a double; 0 for anything else.
    [[nodiscard]] double num(std::string_view key) const;
    /// Like num(), but nullopt when the key is absent or holds no number.
    [[nodiscard]] std::optional<double> num_opt(std::string_view key) const;

    /// Sets a key (replacing its value in place, or appending it).
    void set(std::string_view key, nlohmann::ordered_json value);
    void erase(std::string_view key);

    [[nodiscard]] const nlohmann::ordered_json& json() const { return m_data; }
    [[nodiscard]] nlohmann::ordered_json& json() { return m_data; }

    // Keys of the record.
    [[nodiscard]] std::string tx_hash() const { return str("transactionHash"); }
    [[nodiscard]] std::string type() const { return str("type"); }
    [[nodiscard]] std::string side() const { return str("side"); }
    [[nodiscard]] std::string asset() const { return str("asset"); }
    [[nodiscard]] double price() const { return num("price"); }
    [[nodiscard]] double usdc_size() const { return num("usdcSize"); }

  private:
    const nlohmann::ordered_json* find(std::string_view key) const;
    nlohmann::ordered_json m_data;
};

}  // namespace echolyte::core
