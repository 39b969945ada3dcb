#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include <nlohmann/json.hpp>

namespace echolyte::monitor {

/// The key of one fill on chain: its transaction hash (lower case) and log index (as a
/// number when it is a hexadecimal or decimal quantity). A fill without a hash has no key ("").
[[nodiscard]] std::string chain_fill_key(std::string_view tx_hash, const nlohmann::json& log_index);

/// Fill keys in the order they were added, at most `capacity`: adding to a full set forgets the
/// oldest. A key of the usual form (a 32-byte transaction hash in hex, "#", a decimal log
/// index) is kept in 40 bytes; any other key as its text. Not synchronised.
class FillKeys {
  public:
    explicit FillKeys(std::size_t capacity) : m_capacity(capacity > 0 ? capacity : 1) {}
    FillKeys(const FillKeys&) = delete;
    FillKeys& operator=(const FillKeys&) = delete;

    /// Adds the key; false when it is there already.
    bool insert(const std::string& key);
    [[nodiscard]] bool contains(const std::string& key) const;
    [[nodiscard]] std::size_t size() const { return m_order.size(); }

  private:
    struct Packed {
        std::array<std::uint8_t, 32> tx{};
        std::uint64_t index = 0;
        bool operator==(const Packed&) const = default;
    };
    struct PackedHash {
        std::size_t operator()(const Packed& p) const noexcept;
    };
    /// The 40-byte form of a key of the usual form; nothing for any other key.
    [[nodiscard]] static std::optional<Packed> pack(const std::string& key);

    std::size_t m_capacity;
    std::unordered_set<Packed, PackedHash> m_packed;
    std::unordered_set<std::string> m_text;
    // The order of arrival points at the sets' own keys (their nodes never move), so that each
    // key is stored once.
    std::deque<std::variant<const Packed*, const std::string*>> m_order;
};

/// What the chain subscription remembers across its connections: the fills it has queued
/// (each once, whether it came live or from a back-fill), the fills that left the chain after
/// they were queued (never queued again), and the newest block it has seen. Thread-safe.
class ChainLedger {
  public:
    /// How many queued keys are kept; older ones are forgotten first (the engine's record of
    /// handled transactions covers them by then).
    static constexpr std::size_t KEPT_KEYS = 20'000;

    enum class Admit {
        fresh,      ///< not seen before: recorded, to be queued
        duplicate,  ///< queued already
        withdrawn,  ///< left the chain after it was queued: never queued again
    };
    /// Records a fill key about to be queued; an empty key is always fresh (nothing to match).
    [[nodiscard]] Admit admit(const std::string& key);
    /// A fill that left the chain. True the first time for a key that had been queued (the
    /// caller warns); false for a fill never queued, which is simply not a trade.
    [[nodiscard]] bool withdraw(const std::string& key);

    /// The newest block seen in a log or a head.
    void note_block(std::uint64_t number);
    /// The newest block seen; 0 before the first.
    [[nodiscard]] std::uint64_t last_block() const;

  private:
    mutable std::mutex m_mutex;
    FillKeys m_queued{KEPT_KEYS};
    FillKeys m_withdrawn{KEPT_KEYS};
    std::uint64_t m_last_block = 0;
};

/// A hexadecimal quantity ("0x1b4"); nothing when the text is not one.
[[nodiscard]] std::optional<std::uint64_t> parse_hex_quantity(std::string_view text);

}  // namespace echolyte::monitor
