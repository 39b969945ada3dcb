// The charts' data: realised P&L over time, copy latencies and daily volume of one book; the
// ticks of their axes.
#include "journal/chart_data.hpp"

#include <cmath>
#include <ctime>
#include <limits>
#include <set>

#include "core/numbers.hpp"
#include "journal/chart_axes.hpp"

#include "support.hpp"

namespace echolyte::journal::test {
namespace {

constexpr double DAY = 86400.0;

TEST(ChartData, ReadsOneBookInTimeOrder) {
    TempDir dir;
    const double t0 = 1767225600.0 + 12 * 3600.0;  // midday, so a day's rows share its date
    {
        auto j = open_clean(dir.path());
        const BookId a = j->book("0xaa", "0xbb").value();
        const BookId other = j->book("0xaa", "0xcc").value();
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
            // Fill detected → posted when known, else → answered, else → booked; a copy
            // without any is left out, and so is a stage pair that is not a copy's path (a
            // clock step).
            CopyStage{a, "c1", Stage::fill_detected, t0},
            CopyStage{a, "c1", Stage::order_posted, t0 + 0.004},
            CopyStage{a, "c1", Stage::answered, t0 + 0.050},
            CopyStage{a, "c2", Stage::fill_detected, t0 + 1},
            CopyStage{a, "c2", Stage::answered, t0 + 1.020},
            CopyStage{a, "c3", Stage::fill_detected, t0 + 2},
            CopyStage{a, "c4", Stage::fill_detected, t0 + 3},
            CopyStage{a, "c4", Stage::answered, t0 + 2},
            // A dry run's copy: booked (its first fill) without an order.
            CopyStage{a, "c5", Stage::fill_detected, t0 + 4},
            CopyStage{a, "c5", Stage::decided, t0 + 4.001},
            CopyStage{a, "c5", Stage::first_fill, t0 + 4.003},
        }));
    }
    const auto read = read_chart_data(dir.file(), 1);
    ASSERT_TRUE(read.data) << read.error;
    const auto& d = *read.data;
    ASSERT_EQ(d.realised_pnl.size(), 2u);
    EXPECT_DOUBLE_EQ(d.realised_pnl[0].second, 2.0);
    EXPECT_DOUBLE_EQ(d.realised_pnl[1].second, -1.0);
    ASSERT_EQ(d.latencies_ms.size(), 3u);
    EXPECT_NEAR(d.latencies_ms[0], 4.0, 0.01);
    EXPECT_NEAR(d.latencies_ms[1], 20.0, 0.01);
    EXPECT_NEAR(d.latencies_ms[2], 3.0, 0.01);
    ASSERT_EQ(d.daily_volume.size(), 2u);
    EXPECT_EQ(d.daily_volume[0].first, local_day(t0));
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

// Money and count axes: ticks on 1, 2 or 5 × 10^n, as few decimals as tell them apart.
TEST(ChartAxes, ValueAxesStepOnRoundValues) {
    struct Case {
        double lo, hi;
        bool whole;
        double min, max, step;
        int decimals;
    };
    const std::vector<Case> cases{
        {0, 21.16, false, 0, 25, 5, 0},           // the P&L of a good week
        {-3.2, 17.9, false, -5, 20, 5, 0},        // a loss first
        {0, 172, false, 0, 200, 50, 0},           // a day's volume
        {0, 0.37, false, 0, 0.4, 0.1, 1},         // cents
        {-0.004, 0, false, -0.004, 0, 0.001, 3},  // a fraction of a cent
        {0.1 + 0.2, 0.7, false, 0.3, 0.7, 0.1, 1},
        {5, 5, false, 4, 6, 0.5, 1},  // one value: a unit either side
        {0, 0, false, 0, 1, 0.2, 1},  // nothing yet
        {std::numeric_limits<double>::quiet_NaN(), 3, false, 0, 1, 0.2, 1},
        {0, 41, true, 0, 50, 10, 0},  // copies per bucket
        {0, 2, true, 0, 2, 1, 0},     // never half a copy
        {0, 1, true, 0, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
        const ValueAxis a = value_axis(c.lo, c.hi, 6, c.whole);
        EXPECT_EQ(a.min, c.min);
        EXPECT_EQ(a.max, c.max);
        EXPECT_DOUBLE_EQ(a.step, c.step);
        EXPECT_EQ(a.decimals, c.decimals);
        EXPECT_LE(a.ticks, 6);
        EXPECT_NEAR((a.max - a.min) / a.step, a.ticks - 1, 1e-9);
        std::set<std::string> labels;
        for (int i = 0; i < a.ticks; ++i)
            labels.insert(core::format_fixed(a.min + i * a.step, a.decimals));
        EXPECT_EQ(labels.size(), static_cast<std::size_t>(a.ticks));
    }
}

/// A tick's label as the axis shows it, in the local time `offset` seconds ahead of UTC.
std::string time_label(double t, TimeLabel label, int offset) {
    const auto local = static_cast<std::time_t>(std::llround(t)) + offset;
    std::tm tm{};
    gmtime_r(&local, &tm);
    const char* format = "%Y-%m-%d";
    switch (label) {
        case TimeLabel::seconds:
            format = "%H:%M:%S";
            break;
        case TimeLabel::minutes:
            format = "%H:%M";
            break;
        case TimeLabel::day_minutes:
            format = "%m-%d %H:%M";
            break;
        case TimeLabel::days:
            format = "%m-%d";
            break;
        case TimeLabel::dated_days:
            break;
    }
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// Time axes: ticks on round seconds, minutes, hours or days of local time, labelled so that no
// two read the same, over spans from seconds to years.
TEST(ChartAxes, TimeAxesTickOnRoundTimesWithDistinctLabels) {
    constexpr double T0 = 1767225600.0;  // 2026-01-01T00:00:00Z
    constexpr double H = 3600.0;
    struct Case {
        const char* span;
        double lo, hi;
        int offset;
        double step;
        TimeLabel label;
    };
    const std::vector<Case> cases{
        {"45 s", T0 + 10, T0 + 55, 0, 15, TimeLabel::seconds},
        {"a moment", T0 + 30, T0 + 30, 0, 10, TimeLabel::seconds},
        {"10 min", T0 + 100, T0 + 700, 3600, 120, TimeLabel::minutes},
        {"3 h", T0 + 0.5 * H, T0 + 3.5 * H, 0, 1800, TimeLabel::minutes},
        {"3 h, UTC+5:30", T0 + 0.5 * H, T0 + 3.5 * H, 19800, 1800, TimeLabel::minutes},
        {"over local midnight", T0 + 4 * H, T0 + 6 * H, -5 * 3600, 1800, TimeLabel::day_minutes},
        {"30 h", T0 + H, T0 + 31 * H, 3600, 6 * H, TimeLabel::day_minutes},
        {"10 days", T0, T0 + 10 * 24 * H, 3600, 2 * 24 * H, TimeLabel::days},
        {"a quarter", T0, T0 + 90 * 24 * H, 0, 30 * 24 * H, TimeLabel::days},
        {"400 days", T0, T0 + 400 * 24 * H, 0, 91 * 24 * H, TimeLabel::dated_days},
        {"30 years", T0, T0 + 30 * 365 * 24 * H, 0, 10 * 365 * 24 * H, TimeLabel::dated_days},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.span);
        const TimeAxis a = time_axis(c.lo, c.hi, 7, c.offset);
        EXPECT_EQ(a.step, c.step);
        EXPECT_EQ(a.label, c.label);
        EXPECT_LE(a.ticks, 7);
        EXPECT_LE(a.first, std::min(c.lo, c.hi - 60));
        EXPECT_GE(a.last, c.hi);
        EXPECT_DOUBLE_EQ(a.last - a.first, (a.ticks - 1) * a.step);
        // On a round time of the local clock.
        EXPECT_EQ(std::fmod(a.first + c.offset, std::min(a.step, 24 * H)), 0.0);
        std::set<std::string> labels;
        for (int i = 0; i < a.ticks; ++i)
            labels.insert(time_label(a.first + i * a.step, a.label, c.offset));
        EXPECT_EQ(labels.size(), static_cast<std::size_t>(a.ticks))
            << time_label(a.first, a.label, c.offset) << " .. "
            << time_label(a.last, a.label, c.offset);
    }
}

}  // namespace
}  // namespace echolyte::journal::test
