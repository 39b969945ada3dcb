// The charts' data: realised P&L over time, copy latencies and daily volume of one book.
#include "journal/chart_data.hpp"

#include "support.hpp"

namespace echolyte::journal::test {
namespace {

constexpr double DAY = 86400.0;

TEST(ChartData, ReadsOneBookInTimeOrder) {
    TempDir dir;
    const double t0 = 1767225600.0 + 12 * 3600.0;  // midday, so a day's rows share its date
    {
        // The journal goes out of scope at the end of this block, before the file is read back.
        auto j = open_clean(dir.path());
        // The read below asks for book 1 and expects this book's rows, so it has to be created
        // before the other one.
        const BookId a = j->book("0xaa", "0xbb").value();
        const BookId other = j->book("0xaa", "0xcc").value();
        // Only the amounts, the kind and the time vary; price and size stay fixed because the
        // charts' expected values do not depend on them.
        auto trade = [](BookId b, const char* row, TradeKind kind, double usdc, double pnl,
                        double at) {
            return TradeRecord{b, row, "c", kind, "1", "m", "Yes", 0.5, 1.0, usdc, pnl, "", "", at};
        };
        ASSERT_TRUE(j->write_and_wait({
            trade(a, "b1", TradeKind::buy, 10.0, 0.0, t0),
            trade(a, "b2", TradeKind::buy, 5.0, 0.0, t0 + 60),
            trade(a, "s1", TradeKind::sell, 12.0, 2.0, t0 + 120),
            trade(a, "", TradeKind::redeem, 0.0, -3.0, t0 + DAY),
            trade(a, "b3", TradeKind::buy, 7.0, 0.0, t0 + DAY + 5),
            trade(other, "x", TradeKind::sell, 1.0, 100.0, t0 + 30),
            // Fill detected → posted when known, else → answered; a copy without either is
            // left out, and so is a stage pair that is not a copy's path (a clock step).
            CopyStage{a, "c1", Stage::fill_detected, t0},
            CopyStage{a, "c1", Stage::order_posted, t0 + 0.004},
            CopyStage{a, "c1", Stage::answered, t0 + 0.050},
            CopyStage{a, "c2", Stage::fill_detected, t0 + 1},
            CopyStage{a, "c2", Stage::answered, t0 + 1.020},
            CopyStage{a, "c3", Stage::fill_detected, t0 + 2},
            CopyStage{a, "c4", Stage::fill_detected, t0 + 3},
            CopyStage{a, "c4", Stage::answered, t0 + 2},
        }));
    }
    const auto read = read_chart_data(dir.file(), 1);
    ASSERT_TRUE(read.data) << read.error;
    const auto& d = *read.data;
    // The sale and the redeem each give a point and the buys give none. Points are running totals:
    // 2.0, then 2.0 - 3.0 = -1.0. The other book's 100.0 would show here if books were mixed.
    ASSERT_EQ(d.realised_pnl.size(), 2u);
    EXPECT_DOUBLE_EQ(d.realised_pnl[0].second, 2.0);
    EXPECT_DOUBLE_EQ(d.realised_pnl[1].second, -1.0);
    ASSERT_EQ(d.latencies_ms.size(), 2u);
    // c1 takes the posted time, 4 ms, over the answered one at 50 ms; c2 has only the answer, 20
    // ms. c3 never ends and c4 would be -1000 ms, so neither counts. Doubles near 1.8e9 seconds
    // step by about 0.24 µs, hence the tolerance.
    EXPECT_NEAR(d.latencies_ms[0], 4.0, 0.01);
    EXPECT_NEAR(d.latencies_ms[1], 20.0, 0.01);
    ASSERT_EQ(d.daily_volume.size(), 2u);
    EXPECT_EQ(d.daily_volume[0].first, local_day(t0));
    // Volume adds up buys only: 10 + 5 = 15 without the 12.0 sale, then 7 on the next day.
    EXPECT_DOUBLE_EQ(d.daily_volume[0].second, 15.0);
    EXPECT_DOUBLE_EQ(d.daily_volume[1].second, 7.0);
}

TEST(ChartData, MissingFileIsAnError) {
    TempDir dir;
    // No journal was opened in this directory, so there is no file to read.
    const auto read = read_chart_data(dir.file(), 1);
    EXPECT_FALSE(read.data);
    EXPECT_FALSE(read.error.empty());
}

TEST(ChartData, PercentileIsTheNearestRank) {
    struct Case {
        std::vector<double> values;
        double fraction;
        double expected;
    };
    std::vector<double> hundred;
    // Filled from 100 down to 1, so a percentile that relied on sorted input would fail.
    for (int i = 100; i >= 1; --i) hundred.push_back(i);
    // The rank is fraction times count, rounded up and at least 1: 0.5 of three values gives 1.5,
    // so the 2nd; 0.5 of four gives the 2nd, with no averaging of 2 and 3. An empty list gives 0.
    const std::vector<Case> cases{
        {{}, 0.5, 0.0},           {{7.0}, 0.99, 7.0},    {{3, 1, 2}, 0.5, 2.0},
        {{1, 2, 3, 4}, 0.5, 2.0}, {hundred, 0.99, 99.0}, {hundred, 1.0, 100.0},
        {hundred, 0.0, 1.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(percentile(c.values, c.fraction), c.expected);
}

}  // namespace
}  // namespace echolyte::journal::test
