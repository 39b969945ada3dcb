#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/records.hpp"

namespace echolyte::journal {

/// What the window's charts show of a book.
struct ChartData {
    /// (wall seconds, realised P&L so far) after each sale and settlement, oldest first.
    std::vector<std::pair<double, double>> realised_pnl;
    /// Copy latencies in milliseconds: the trader's fill detected → our order posted (the
    /// exchange's answer when the posting time is not known; a dry run's booking, as it posts
    /// nothing), oldest first.
    std::vector<double> latencies_ms;
    /// (local day "YYYY-MM-DD", USDC of copy buys) per day with buys, oldest first.
    std::vector<std::pair<std::string, double>> daily_volume;
};

/// The charts' data of a book, or why it could not be read.
struct ChartRead {
    std::optional<ChartData> data;
    std::string error;
};

/// Reads the charts' data of a book from the journal file (what is committed).
[[nodiscard]] ChartRead read_chart_data(const std::filesystem::path& journal_file, BookId book);

/// The value below which `fraction` (0..1) of the values lie (nearest rank); 0 when empty.
[[nodiscard]] double percentile(std::vector<double> values, double fraction);

/// The local calendar day of a wall time as "YYYY-MM-DD".
[[nodiscard]] std::string local_day(double wall_seconds);

}  // namespace echolyte::journal
