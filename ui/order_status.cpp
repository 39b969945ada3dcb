#include "ui/order_status.hpp"

#include <cmath>

#include "core/numbers.hpp"
#include "ui/i18n.hpp"

namespace echolyte::ui {

namespace {

// The colours of the trades table's action and side cells, reused for order states.
const QString GREEN = QStringLiteral("#3fb950");
const QString RED = QStringLiteral("#f85149");
const QString AMBER = QStringLiteral("#e3b341");
const QString GREY = QStringLiteral("#8b949e");
const QString BLUE = QStringLiteral("#58a6ff");

// Below this many shares an order counts as not filled at all (the exchange's sizes have two
// decimals).
constexpr double NOTHING = 0.005;

}  // namespace

QString shares_text(double shares) {
    if (!std::isfinite(shares) || shares < 0) shares = 0;
    QString s = QString::fromStdString(core::format_fixed(shares, 2));
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0'))) s.chop(1);
        if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    }
    return s;
}

std::optional<OrderStatusCell> order_status_cell(const QString& state, double filled, double size) {
    const QString of_filled = shares_text(filled);
    const QString of_size = shares_text(size);
    // A dry run's booking follows no order.
    if (state == QLatin1String("booked")) return OrderStatusCell{tx("col_status_booked"), GREY};
    if (state == QLatin1String("pending")) return OrderStatusCell{tx("col_status_pending"), BLUE};
    if (state == QLatin1String("resting")) return OrderStatusCell{tx("col_status_resting"), AMBER};
    if (state == QLatin1String("partly_filled"))
        return OrderStatusCell{tx("col_status_partly").arg(of_filled, of_size), AMBER};
    if (state == QLatin1String("filled")) return OrderStatusCell{tx("col_status_filled"), GREEN};
    if (state == QLatin1String("cancelled")) {
        // A cancel after a partial fill keeps what filled: the cell says how much.
        if (std::isfinite(filled) && filled >= NOTHING)
            return OrderStatusCell{tx("col_status_cancelled_part").arg(of_filled, of_size), GREY};
        return OrderStatusCell{tx("col_status_cancelled"), GREY};
    }
    if (state == QLatin1String("failed")) return OrderStatusCell{tx("col_status_failed"), RED};
    return std::nullopt;
}

}  // namespace echolyte::ui
