#pragma once

#include <string_view>

namespace echolyte::journal {

// Axes of the window's charts: ticks on round values, so that every label is a number or a
// time a reader would write, and no two labels read the same.

/// A value axis: its range runs from one multiple of `step` to another.
struct ValueAxis {
    double min = 0.0;
    double max = 1.0;
    double step = 1.0;  ///< 1, 2 or 5 × 10^n
    int ticks = 2;      ///< labelled values, min and max included
    int decimals = 0;   ///< decimals a label needs to tell the ticks apart
};

/// The axis over [lo, hi] with at most `max_ticks` ticks (at least 2) on the smallest round
/// step that fits; `whole` keeps the step at 1 or more (counts). An empty or unusable range
/// gives [0, 1].
[[nodiscard]] ValueAxis value_axis(double lo, double hi, int max_ticks, bool whole = false);

/// How a time axis labels its ticks.
enum class TimeLabel {
    seconds,      ///< HH:mm:ss
    minutes,      ///< HH:mm, every tick on one day
    day_minutes,  ///< MM-dd HH:mm
    days,         ///< MM-dd, within a year
    dated_days,   ///< yyyy-MM-dd
};

/// A time axis: ticks every `step` seconds from `first` to `last` (wall seconds), each on a
/// round second, minute, hour or day of local time.
struct TimeAxis {
    double first = 0.0;
    double last = 60.0;
    double step = 60.0;
    int ticks = 2;
    TimeLabel label = TimeLabel::minutes;
};

/// The axis over [lo, hi] (wall seconds; a span under a minute is widened to one) with at most
/// `max_ticks` ticks (at least 2), in the local time `utc_offset_s` seconds ahead of UTC.
[[nodiscard]] TimeAxis time_axis(double lo, double hi, int max_ticks, int utc_offset_s);

/// The Qt date-time format of a label kind ("HH:mm", "MM-dd", ...).
[[nodiscard]] std::string_view time_format(TimeLabel label);

}  // namespace echolyte::journal
