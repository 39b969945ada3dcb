// The hourly window a restart brings back counts what ended orders really cost: a cancelled
// order that filled a part holds that part, not its full limit price.
#include "support.hpp"

namespace echolyte::journal::test {
namespace {

constexpr double NOW = 1767225600.0 + 86400.0;

// A followed copy buy as the engine records it: the spend at the order's full price, the row
// with what its fills cost so far, the order in `state`.
std::vector<Record> followed(BookId book, const std::string& id, double full, double filled_usdc,
                             OrderState state, double at) {
    const std::string hash = "0xorder-" + id;
    return {TradeRecord{book, hash, id, TradeKind::buy, "T", "", "", 0.5, filled_usdc * 2,
                        filled_usdc, 0.0, "", "BC", at},
            SpendRecord{book, id, full, at},
            OrderPlaced{book, hash, id, "T", "BUY", 0.5, full * 2, "GTC", at - 0.2, "", ""},
            OrderStateChange{book, hash, state, at + 1.0, ""}};
}

TEST(SpendRestore, EndedOrdersCountWhatTheyCostOpenOnesTheirFullPrice) {
    TempDir dir;
    auto journal = open_clean(dir.path());
    const BookId book = journal->book("0xW", "0xT").value();
    std::vector<Record> batch;
    for (auto part : {followed(book, "cancelled", 10.0, 2.5, OrderState::cancelled, NOW - 60),
                      followed(book, "failed", 10.0, 0.0, OrderState::failed, NOW - 50),
                      followed(book, "confirmed", 10.0, 9.8, OrderState::confirmed, NOW - 40),
                      followed(book, "resting", 10.0, 0.0, OrderState::resting, NOW - 30),
                      followed(book, "part", 10.0, 4.0, OrderState::matched, NOW - 20)})
        for (auto& r : part) batch.push_back(std::move(r));
    // A dry-run copy: no order, booked at what it cost.
    batch.push_back(SpendRecord{book, "dry", 1.5, NOW - 10});
    ASSERT_TRUE(journal->write_and_wait(batch));

    RestoreOptions options;
    options.now = NOW;
    const Restored r = journal->restore(book, options).restored.value();
    std::vector<std::pair<std::string, double>> spends;
    for (const auto& s : r.hourly_spends) spends.emplace_back(s.copy_id, s.usdc);
    EXPECT_EQ(spends, (std::vector<std::pair<std::string, double>>{{"cancelled", 2.5},
                                                                   {"failed", 0.0},
                                                                   {"confirmed", 9.8},
                                                                   {"resting", 10.0},
                                                                   {"part", 10.0},
                                                                   {"dry", 1.5}}));
}

}  // namespace
}  // namespace echolyte::journal::test
