#pragma once

#include <optional>

#include <QString>

namespace echolyte::ui {

/// What the trades table's status cell shows for a followed copy order.
struct OrderStatusCell {
    QString text;   ///< translated, with the filled part where it matters
    QString color;  ///< text colour, "#rrggbb"
};

/// A number of shares with at most two decimals and no trailing zeros ("12.5", "10", "0.33");
/// a value that is not a finite number, or is negative, reads as "0".
[[nodiscard]] QString shares_text(double shares);

/// The status cell for an order in `state` (pending, resting, partly_filled, filled, cancelled,
/// failed) with `filled` of `size` shares filled, or for a dry run's row (booked); nothing for
/// a state word it does not know.
[[nodiscard]] std::optional<OrderStatusCell> order_status_cell(const QString& state, double filled,
                                                               double size);

}  // namespace echolyte::ui
