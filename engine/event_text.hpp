#pragma once

#include <optional>

#include "engine/run_events.hpp"

namespace echolyte::engine {

/// The activity log's line of an event, worded as the window and the headless printer show it;
/// nothing for events that are no log line (rows, order changes, statistics, positions).
[[nodiscard]] std::optional<LogNote> log_line(const RunEvent& event);

/// "Yes 50c  Title  $105.00 (x3)": a trade as the decision lines name it.
[[nodiscard]] std::string trade_text(const TradeSummary& trade);

/// " (x3)" for a trade of several fills, else "".
[[nodiscard]] std::string fills_tag(std::size_t fills);

}  // namespace echolyte::engine
