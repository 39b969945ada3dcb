#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/key_set.hpp"

namespace echolyte::monitor {

/// The key of one fill on chain: its transaction hash (lower case) and log index (as a
/// number when it is a hexadecimal or decimal quantity). A fill without a hash has no key ("").
[[nodiscard]] std::string chain_fill_key(std::string_view tx_hash, const nlohmann::json& log_index);

/// What the chain subscription remembers across its connections: the fills it has queued
/// (each once, whether it came live or from a back-fill), the fills that left the chain after
/// they were queued (never queued again), and the newest block it has seen. Thread-safe.
class ChainLedger {
  public:
    /// How many queued keys are kept; older ones are forgotten first. A fill comes again from
    /// the chain only while a back-fill overlaps the live stream (the blocks after the newest
    /// seen: seconds) or in a reorg (minutes); 5,000 fills are over eight minutes at 10 fills
    /// a second. (The engine's record of handled transactions is checked before the ledger.)
    static constexpr std::size_t KEPT_KEYS = 5'000;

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

    /// How many block times are kept (the newest; about an hour and a half of blocks).
    static constexpr std::size_t KEPT_BLOCK_TIMES = 2'700;
    /// The chain makes a block about this often, seconds.
    static constexpr double BLOCK_INTERVAL_S = 2.0;
    /// A block's time (Unix seconds), from a head or a block read.
    void note_block_time(std::uint64_t number, double unix_s);
    /// The time of a block: its own when known, else counted back from the nearest newer block
    /// whose time is known, one block interval per block. Nothing when no newer block is known
    /// (a log of the newest block, which is as old as its arrival).
    [[nodiscard]] std::optional<double> block_time(std::uint64_t number) const;
    /// True when the block's own time is known.
    [[nodiscard]] bool knows_block_time(std::uint64_t number) const;

  private:
    mutable std::mutex m_mutex;
    core::KeySet m_queued;     // at most KEPT_KEYS, oldest forgotten first
    core::KeySet m_withdrawn;  // likewise
    std::uint64_t m_last_block = 0;
    std::map<std::uint64_t, double> m_block_times;  // at most KEPT_BLOCK_TIMES, newest kept
};

/// A hexadecimal quantity ("0x1b4"); nothing when the text is not one.
[[nodiscard]] std::optional<std::uint64_t> parse_hex_quantity(std::string_view text);

}  // namespace echolyte::monitor
