/*
 * Turns numbers and strings into the short texts the window shows, with free functions that keep
 * no state. Amounts, percentages, cents and milliseconds pass through fixed(), so
 * core::format_fixed() writes their digits; counts go straight to QString::number(). Longer texts
 * are put together from the shorter ones: hourly_text() uses money_text(), and statusbar_text()
 * uses short_wallet() and ping_text().
 */
#include "ui/view_format.hpp"

#include <cmath>
#include <string>

#include "core/numbers.hpp"

namespace echolyte::ui {

namespace {

QString fixed(double x, int decimals) {
    return QString::fromStdString(core::format_fixed(x, decimals));
}

// Looks for the sign in the formatted text, not in x: a minus already there stays, and everything
// else gets a plus.
QString signed_fixed(double x, int decimals) {
    QString s = fixed(x, decimals);
    if (!s.startsWith(QLatin1Char('-'))) s.prepend(QLatin1Char('+'));
    return s;
}

}  // namespace

QString money_text(double usdc) {
    return QStringLiteral("$") + fixed(usdc, 2);
}

// The sign stands after the dollar: -1.5 with two decimals gives "$-1.50".
QString signed_money_text(double usdc, int decimals) {
    return QStringLiteral("$") + signed_fixed(usdc, decimals);
}

// A NaN fails the comparison too and shows the dash.
QString balance_text(double balance) {
    return balance >= 0 ? money_text(balance) : QStringLiteral("—");
}

QString ratio_text(double ratio) {
    return fixed(ratio * 100, 1) + QStringLiteral("%");
}

QString whole_money_text(double usdc) {
    return QStringLiteral("$") + fixed(usdc, 0);
}

QString hourly_text(double h_spent, double h_limit, double max_hourly_pct) {
    if (h_limit > 0) {
        // Cuts instead of rounding: 19.99 spent of 20 is 99.95, shown as 99%, not as a cap already
        // reached.
        double pct = std::trunc(h_spent / h_limit * 100);
        // Cutting -0.4 leaves -0.0, which equals 0 and is replaced here.
        if (pct == 0 || std::isnan(pct)) pct = 0;  // no "-0"
        return fixed(pct, 0) + QStringLiteral("% (") + money_text(h_spent) + QStringLiteral("/") +
               money_text(h_limit) + QStringLiteral(")");
    }
    return fixed(max_hourly_pct * 100, 0) + QStringLiteral("%");
}

QString count_text(long long n) {
    return QString::number(n);
}

QString copies_text(long long copied, long long placed) {
    return count_text(copied) + QStringLiteral(" / ") + count_text(placed);
}

QString ping_text(double ping_ms) {
    return fixed(ping_ms, 0) + QStringLiteral("ms");
}

QString cents_text(double price) {
    // 0.125 becomes 12.5 and then 12, while 0.375 becomes 37.5 and then 38.
    double c = std::nearbyint(price * 100);
    if (c == 0) c = 0;  // no "-0"
    return fixed(c, 0) + QStringLiteral("¢");
}

QString cut_text(const QString& text, int n) {
    // Counted in code points, so a character stored as two UTF-16 units is not split.
    const std::u32string cps = text.toStdU32String();
    if (cps.size() <= static_cast<std::size_t>(n)) return text;
    return QString::fromStdU32String(cps.substr(0, static_cast<std::size_t>(n)));
}

QString position_market_text(const QString& outcome, const QString& title) {
    if (title.isEmpty()) return QStringLiteral("Loading...");
    return outcome + QLatin1Char(' ') + cut_text(title, 18);
}

QString short_wallet(const QString& wallet) {
    const std::u32string cps = wallet.toStdU32String();
    if (cps.size() <= 16) return wallet;
    return QString::fromStdU32String(cps.substr(0, 10)) + QStringLiteral("...") +
           QString::fromStdU32String(cps.substr(cps.size() - 6));
}

QString statusbar_text(const QString& wallet, bool live, std::optional<double> ping_ms,
                       int others) {
    QString ping;
    // A reading of exactly 0 is left out like a missing one; 0.3 still shows, as "0ms".
    if (ping_ms && *ping_ms != 0) ping = QStringLiteral("  Ping: ") + ping_text(*ping_ms);
    const QString more = others > 0 ? QStringLiteral(" +%1").arg(others) : QString();
    return QStringLiteral("  Echolyte  |  Copying: ") + short_wallet(wallet) + more +
           QStringLiteral("  |  Mode: ") +
           (live ? QStringLiteral("LIVE") : QStringLiteral("DRY-RUN")) + ping;
}

QString last_word(const QString& label) {
    qsizetype end = label.size();
    while (end > 0 && label.at(end - 1).isSpace()) --end;
    // Nothing but whitespace, or nothing at all: the label goes back unchanged.
    if (end == 0) return label;
    qsizetype start = end;
    while (start > 0 && !label.at(start - 1).isSpace()) --start;
    return label.mid(start, end - start);
}

}  // namespace echolyte::ui
