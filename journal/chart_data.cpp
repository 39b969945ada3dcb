#include "journal/chart_data.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

#include <SQLiteCpp/SQLiteCpp.h>

#include "journal/journal_file.hpp"

namespace echolyte::journal {

namespace {

// Latencies beyond this are not a copy's path but a clock step or a stale stage.
constexpr double MAX_LATENCY_MS = 10.0 * 60.0 * 1000.0;

}  // namespace

std::string local_day(double wall_seconds) {
    // Floored because a cast rounds towards zero, which would move -0.5 to second 0 instead of -1.
    const auto t = static_cast<std::time_t>(std::floor(wall_seconds));
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return "";
    return buf;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const double f = std::clamp(fraction, 0.0, 1.0);
    // Nearest rank: the smallest value with at least `f` of the values at or below it.
    auto rank = static_cast<std::size_t>(std::ceil(f * static_cast<double>(values.size())));
    // Five values at 0.5 give ceil(2.5) = 3, the third smallest. A fraction of 0 gives rank 0,
    // which is raised to 1 so that the index below cannot wrap.
    rank = std::clamp<std::size_t>(rank, 1, values.size());
    return values[rank - 1];
}

ChartRead read_chart_data(const std::filesystem::path& journal_file, BookId book) {
    ChartRead out;
    auto conn = open_for_reading(journal_file);
    if (!conn.db) {
        out.error = conn.error;
        return out;
    }
    try {
        auto& db = *conn.db;
        ChartData d;
        SQLite::Statement pnl(db,
                              "SELECT at, pnl FROM trades WHERE book = ? AND kind <> 'buy' "
                              "ORDER BY at, id");
        pnl.bind(1, book);
        double total = 0.0;
        while (pnl.executeStep()) {
            total += pnl.getColumn(1).getDouble();
            d.realised_pnl.emplace_back(pnl.getColumn(0).getDouble(), total);
        }
        // A live copy ends its path with its order posted (or answered); a dry run's, which
        // sends no order, with its booking, recorded as its first fill.
        SQLite::Statement lat(
            db,
            "SELECT COALESCE(posted_at, answered_at, first_fill_at) - detected_at "
            "FROM copy_stages WHERE book = ? AND detected_at IS NOT NULL AND "
            "COALESCE(posted_at, answered_at, first_fill_at) IS NOT NULL "
            "ORDER BY detected_at");
        lat.bind(1, book);
        while (lat.executeStep()) {
            const double ms = lat.getColumn(0).getDouble() * 1000.0;
            if (std::isfinite(ms) && ms >= 0 && ms <= MAX_LATENCY_MS) d.latencies_ms.push_back(ms);
        }
        SQLite::Statement vol(db,
                              "SELECT at, usdc FROM trades WHERE book = ? AND kind = 'buy' "
                              "ORDER BY at, id");
        vol.bind(1, book);
        while (vol.executeStep()) {
            const std::string day = local_day(vol.getColumn(0).getDouble());
            const double usdc = vol.getColumn(1).getDouble();
            if (!d.daily_volume.empty() && d.daily_volume.back().first == day)
                d.daily_volume.back().second += usdc;
            else
                d.daily_volume.emplace_back(day, usdc);
        }
        out.data = std::move(d);
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    return out;
}

}  // namespace echolyte::journal
