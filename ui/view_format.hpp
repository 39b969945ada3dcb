#pragma once

#include <optional>

#include <QString>

namespace echolyte::ui {

// Texts of the statistics tiles, the positions table and the status bar. Every number is
// formatted without the user's locale (a point, never a comma).

/// "$" and the value with two decimals ("$12.50").
[[nodiscard]] QString money_text(double usdc);
/// "$", the sign ("+" from zero up) and the value with `decimals` decimals ("$+1.500").
[[nodiscard]] QString signed_money_text(double usdc, int decimals);
/// The balance tile: money_text() from zero up, an em dash while no balance has been read.
[[nodiscard]] QString balance_text(double balance);
/// A fraction as a percentage with one decimal ("1.5%").
[[nodiscard]] QString ratio_text(double ratio);
/// "$" and the amount without decimals ("$250").
[[nodiscard]] QString whole_money_text(double usdc);
/// The hourly tile: "{pct}% ($spent/$limit)" with a limit, else the cap in force ("20%").
[[nodiscard]] QString hourly_text(double h_spent, double h_limit, double max_hourly_pct);
/// A count as a decimal integer.
[[nodiscard]] QString count_text(long long n);
/// The copies tile: the copy buys that filled, a slash and the buy orders placed ("5 / 7").
[[nodiscard]] QString copies_text(long long copied, long long placed);
/// Milliseconds rounded to a whole number (an exact half to the even one) and "ms".
[[nodiscard]] QString ping_text(double ping_ms);
/// A price 0..1 in whole cents ("29¢"); an exact half goes to the even cent.
[[nodiscard]] QString cents_text(double price);
/// The positions market cell: outcome, a blank and the title's first 18 characters;
/// "Loading..." for an empty title.
[[nodiscard]] QString position_market_text(const QString& outcome, const QString& title);
/// A wallet longer than 16 characters as its first 10, "..." and its last 6.
[[nodiscard]] QString short_wallet(const QString& wallet);
/// The status bar message; with `others`, " +{others}" after the wallet (the traders followed
/// besides it).
[[nodiscard]] QString statusbar_text(const QString& wallet, bool live,
                                     std::optional<double> ping_ms, int others = 0);
/// The last whitespace-separated word of a label; a label without a word whole.
[[nodiscard]] QString last_word(const QString& label);
/// The first n characters (code points) of a text.
[[nodiscard]] QString cut_text(const QString& text, int n);

}  // namespace echolyte::ui
