#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "core/pool_allocator.hpp"

namespace echolyte::core {

/// A key as kept in the long-lived sets and maps of transactions, fills, orders and tokens. The
/// usual forms take 40 bytes: "0x" and 64 lower-case hex digits (a transaction hash or order
/// id), optionally followed by "#" and a decimal index as std::to_string writes it, or by
/// "#chain"; and a run of 1 to 80 decimal digits (a token id). Any other text is kept as it is.
/// Two keys are equal exactly when their texts are.
class CompactKey {
  public:
    explicit CompactKey(std::string_view text);

    bool operator==(const CompactKey&) const = default;
    [[nodiscard]] std::size_t hash() const noexcept;
    /// True when the key is held in a 40-byte form.
    [[nodiscard]] bool packed() const { return !std::holds_alternative<std::string>(m_key); }

  private:
    struct Packed {
        std::array<std::uint8_t, 32> bytes{};
        std::uint64_t tag = 0;  // the index, or one of the markers below
        bool operator==(const Packed&) const = default;
    };
    // Above any index of at most 19 digits, so no index is read as a marker.
    static constexpr std::uint64_t NO_SUFFIX = ~std::uint64_t{0};
    static constexpr std::uint64_t CHAIN_SUFFIX = NO_SUFFIX - 1;

    // Decimal digits two to a byte, the unused half-bytes 0xF, so that the length is kept.
    struct Digits {
        std::array<std::uint8_t, 40> nibbles{};
        bool operator==(const Digits&) const = default;
    };

    using Stored = std::variant<Packed, Digits, std::string>;
    [[nodiscard]] static std::optional<Packed> pack(std::string_view text);
    [[nodiscard]] static std::optional<Digits> pack_digits(std::string_view text);
    [[nodiscard]] static Stored store(std::string_view text);

    Stored m_key;
};

/// Hashes a CompactKey for the unordered containers.
struct CompactKeyHash {
    std::size_t operator()(const CompactKey& key) const noexcept { return key.hash(); }
};

/// Keys in the order they were first added (re-adding does not renew one), each stored once
/// and compactly. Not synchronised; the owner locks.
class KeySet {
  public:
    KeySet() = default;
    KeySet(const KeySet& other);
    KeySet& operator=(const KeySet& other);
    // A move hands the keys over with their pool and leaves the source a pool of its own, so
    // that no two sets ever share one. That pool is allocated, so a move may throw.
    KeySet(KeySet&& other);             // NOLINT(performance-noexcept-move-constructor)
    KeySet& operator=(KeySet&& other);  // NOLINT(performance-noexcept-move-constructor)

    /// Adds the key; false when it was present already.
    bool add(std::string_view key);
    [[nodiscard]] bool contains(std::string_view key) const;
    [[nodiscard]] std::size_t size() const { return m_order.size(); }
    /// Keeps only the `keep` most recently added keys, and every key added at or after
    /// `added_since` (core::mono_now() seconds; by default no key is kept for its age).
    void keep_newest(std::size_t keep,
                     double added_since = std::numeric_limits<double>::infinity());

  private:
    void swap(KeySet& other) noexcept;

    std::unordered_set<CompactKey, CompactKeyHash, std::equal_to<CompactKey>,
                       PoolAllocator<CompactKey>>
        m_index;
    /// A key in the order of insertion, with the time it was added.
    struct Added {
        const CompactKey* key;  // points at the set's own key (set nodes never move)
        double at;
    };
    std::deque<Added, PoolAllocator<Added>> m_order;
};

}  // namespace echolyte::core
