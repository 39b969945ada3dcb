// The time of a block as the chain feed knows it: its own when a head or a block read told it,
// else counted back from a newer block; nothing for a block newer than every known one.
#include <gtest/gtest.h>

#include "monitor/chain_ledger.hpp"

namespace echolyte::monitor {
namespace {

TEST(BlockTime, OwnTimeElseCountedBackFromANewerBlock) {
    ChainLedger ledger;
    EXPECT_FALSE(ledger.block_time(100));
    ledger.note_block_time(100, 1'000'000.0);
    ledger.note_block_time(110, 1'000'030.0);
    struct Case {
        std::uint64_t block;
        std::optional<double> time;
    };
    const Case cases[] = {
        {100, 1'000'000.0},                       // its own
        {110, 1'000'030.0},  {105, 1'000'020.0},  // five blocks before block 110
        {40, 999'880.0},                          // sixty blocks before block 100
        {111, std::nullopt},  // newer than every known block: as old as its arrival
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(ledger.block_time(c.block), c.time);
    }
    EXPECT_TRUE(ledger.knows_block_time(100));
    EXPECT_FALSE(ledger.knows_block_time(105));
    ledger.note_block_time(120, 0.0);  // no time: ignored
    EXPECT_FALSE(ledger.knows_block_time(120));
}

TEST(BlockTime, KeepsTheNewestBlocks) {
    ChainLedger ledger;
    for (std::uint64_t n = 1; n <= ChainLedger::KEPT_BLOCK_TIMES + 10; ++n)
        ledger.note_block_time(n, 1000.0 + 2.0 * static_cast<double>(n));
    EXPECT_FALSE(ledger.knows_block_time(10));
    EXPECT_TRUE(ledger.knows_block_time(11));
    // An older block is still dated from the oldest one kept.
    EXPECT_EQ(ledger.block_time(1), 1002.0);
}

}  // namespace
}  // namespace echolyte::monitor
