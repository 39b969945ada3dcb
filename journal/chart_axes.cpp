#include "journal/chart_axes.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/numbers.hpp"

namespace echolyte::journal {

namespace {

constexpr double MINUTE = 60.0;
constexpr double HOUR = 3600.0;
constexpr double DAY = 86400.0;
constexpr double YEAR = 365.0 * DAY;
/// Slack when a bound lies on a step (binary fractions: 0.3 / 0.1 is 2.9999999999999996).
constexpr double ON_STEP = 1e-9;

// Steps of a time axis: round seconds, minutes, hours, days and weeks.
constexpr std::array<double, 25> TIME_STEPS{
    1,          2,          5,           10,          15,          30,      MINUTE,
    2 * MINUTE, 5 * MINUTE, 10 * MINUTE, 15 * MINUTE, 30 * MINUTE, HOUR,    2 * HOUR,
    3 * HOUR,   6 * HOUR,   12 * HOUR,   DAY,         2 * DAY,     7 * DAY, 14 * DAY,
    30 * DAY,   91 * DAY,   182 * DAY,   YEAR};

struct Span {
    double first;
    double last;
    int intervals;
};

/// [lo, hi] widened to multiples of `step` counted from `origin`.
Span span_on(double lo, double hi, double step, double origin = 0.0) {
    const double k_lo = std::floor((lo - origin) / step + ON_STEP);
    double k_hi = std::ceil((hi - origin) / step - ON_STEP);
    if (k_hi <= k_lo) k_hi = k_lo + 1;
    return {origin + k_lo * step, origin + k_hi * step, static_cast<int>(k_hi - k_lo)};
}

/// The next of 1, 2, 5, 10, 20, 50 ... after `n`, as a factor.
double years_factor(double n) {
    const double lead = n / std::pow(10.0, std::floor(std::log10(n)));
    return lead < 1.5 ? 2.0 : lead < 3.0 ? 2.5 : 2.0;
}

int decimals_of(double step) {
    if (step >= 1.0) return 0;
    return static_cast<int>(std::ceil(-std::log10(step) - ON_STEP));
}

}  // namespace

ValueAxis value_axis(double lo, double hi, int max_ticks, bool whole) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = 0.0;
    if (hi < lo) std::swap(lo, hi);
    if (hi - lo <= 0.0) {
        // One value: a unit either side of it, or [0, 1] for zero.
        const double unit = lo == 0.0 ? 1.0 : std::pow(10.0, std::floor(std::log10(std::fabs(lo))));
        hi = lo + unit;
        if (lo != 0.0) lo -= unit;
    }
    const int intervals = std::max(max_ticks, 2) - 1;
    const double raw = (hi - lo) / intervals;
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (;;) {
        for (double m : {1.0, 2.0, 5.0}) {
            double step = m * magnitude;
            if (whole && step < 1.0) continue;
            const Span s = span_on(lo, hi, step);
            if (s.intervals > intervals) continue;
            ValueAxis axis;
            axis.step = step;
            axis.decimals = decimals_of(step);
            // Multiples of a decimal step, without the binary tail (0.30000000000000004).
            axis.min = core::round_to(s.first, axis.decimals + 1);
            axis.max = core::round_to(s.last, axis.decimals + 1);
            axis.ticks = s.intervals + 1;
            return axis;
        }
        magnitude *= 10.0;
    }
}

TimeAxis time_axis(double lo, double hi, int max_ticks, int utc_offset_s) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = 0.0;
    if (hi < lo) std::swap(lo, hi);
    if (hi - lo < MINUTE) lo = hi - MINUTE;
    const int intervals = std::max(max_ticks, 2) - 1;
    // Multiples of a step in local time: the origin is local midnight of the epoch.
    const double origin = -static_cast<double>(utc_offset_s);
    TimeAxis axis;
    for (double step : TIME_STEPS) {
        const Span s = span_on(lo, hi, step, origin);
        axis = {s.first, s.last, step, s.intervals + 1, TimeLabel::minutes};
        if (s.intervals <= intervals) break;
    }
    // Longer than the longest step allows: 2, 5, 10, 20 ... years.
    for (double years = 2; axis.ticks - 1 > intervals; years *= years_factor(years)) {
        const Span s = span_on(lo, hi, years * YEAR, origin);
        axis = {s.first, s.last, years * YEAR, s.intervals + 1, TimeLabel::dated_days};
    }
    const auto local_day = [&](double t) { return std::floor((t - origin) / DAY); };
    if (axis.step < MINUTE)
        axis.label = TimeLabel::seconds;
    else if (axis.step < DAY)
        axis.label = local_day(axis.first) == local_day(axis.last) ? TimeLabel::minutes
                                                                   : TimeLabel::day_minutes;
    else
        axis.label = axis.last - axis.first < YEAR ? TimeLabel::days : TimeLabel::dated_days;
    return axis;
}

std::string_view time_format(TimeLabel label) {
    switch (label) {
        case TimeLabel::seconds:
            return "HH:mm:ss";
        case TimeLabel::minutes:
            return "HH:mm";
        case TimeLabel::day_minutes:
            return "MM-dd HH:mm";
        case TimeLabel::days:
            return "MM-dd";
        case TimeLabel::dated_days:
            break;
    }
    return "yyyy-MM-dd";
}

}  // namespace echolyte::journal
