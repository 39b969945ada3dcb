/*
 * Turns a run event into one line of activity-log text, with no state and no side effects. The
 * entry point visits the event: a ready-made note passes through as it is, five trade and copy
 * events go to the line_of overload for their type, and the rest yield nothing. The overloads
 * build on the same market and fills helpers, so a market reads alike in each line that names one.
 */
#include "engine/event_text.hpp"

#include <string>
#include <type_traits>

#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/text.hpp"

namespace echolyte::engine {

namespace {

std::string or_question(const std::string& s) {
    return s.empty() ? "?" : s;
}

std::string money2(double x) {
    return core::format_fixed(x, 2);
}

/// "Yes 50c  Title" with the title cut to 35 characters.
std::string market_text(const std::string& outcome, const std::string& cents,
                        const std::string& title) {
    return or_question(outcome) + " " + cents + "c  " + core::cut(title, 35);
}

// The delay follows the bracket with no separator, so an empty one leaves no gap.
LogNote line_of(const TraderTraded& e) {
    const std::string name = e.label.empty() ? std::string(core::TARGET_NAME) : e.label;
    return {"[" + e.ts + "]" + e.delay + " " + name + " " + trade_text(e.trade)};
}

LogNote line_of(const CopySkipped& e) {
    // An unknown balance wins over the rest: reason and trade are left out even when set.
    if (e.balance_unknown) return {"[" + e.ts + "] SKIP: balance unknown"};
    std::string text = "[" + e.ts + "] SKIP (" + e.reason + ")";
    if (e.trade) text += "  " + trade_text(*e.trade);
    return {std::move(text)};
}

LogNote line_of(const CopyBought& e) {
    return {"[" + e.ts + "]" + e.delay + " BUY " + market_text(e.outcome, e.cents, e.title) +
            "  $" + money2(e.bet) + "  (" + core::py_repr(e.shares) + "sh)  orig:$" + e.orig +
            fills_tag(e.fills)};
}

LogNote line_of(const CopySold& e) {
    return {"[" + e.ts + "]" + e.delay + " SELL " + market_text(e.outcome, e.cents, e.title) +
            "  P&L=" + e.pnl + fills_tag(e.fills)};
}

LogNote line_of(const CopyFailed& e) {
    // The true sets the note's second field, which the other overloads leave at its default.
    return {"[" + e.ts + "]" + e.delay + (e.sale ? " SELL FAIL " : " BUY FAIL ") +
                market_text(e.outcome, e.cents, e.title) + ": " + core::cut(e.message, 100),
            true};
}

}  // namespace

std::string fills_tag(std::size_t fills) {
    // Counts of 0 and 1 both give an empty string; 2 gives " (x2)".
    return fills > 1 ? " (x" + std::to_string(fills) + ")" : std::string();
}

std::string trade_text(const TradeSummary& trade) {
    return market_text(trade.outcome, trade.cents, trade.title) + "  $" + money2(trade.total) +
           fills_tag(trade.fills);
}

std::optional<LogNote> log_line(const RunEvent& event) {
    return std::visit(
        [](const auto& e) -> std::optional<LogNote> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, LogNote>) {
                return e;
            } else if constexpr (std::is_same_v<E, TraderTraded> ||
                                 std::is_same_v<E, CopySkipped> || std::is_same_v<E, CopyBought> ||
                                 std::is_same_v<E, CopySold> || std::is_same_v<E, CopyFailed>) {
                // The constexpr branch keeps this call from being compiled for types without a
                // line_of overload.
                return line_of(e);
            } else {
                // An event type newly added to RunEvent lands here silently until it is listed
                // above.
                return std::nullopt;
            }
        },
        event);
}

}  // namespace echolyte::engine
