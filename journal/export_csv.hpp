#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace echolyte::journal {

/// Which records an export holds.
enum class ExportKind { trades, decisions, orders };

/// What to export.
struct ExportOptions {
    ExportKind what = ExportKind::trades;
    std::optional<double> since;  ///< wall seconds: rows at or after it; all rows when empty
    /// The copied trader's address (any case): only the rows of the books copying it; the rows
    /// of every book when empty.
    std::optional<std::string> trader{};
};

/// How an export went.
struct ExportResult {
    bool ok = false;
    std::size_t rows = 0;   ///< data rows written (the header not counted)
    std::size_t books = 0;  ///< books the export covers (those of the trader asked for, or all)
    std::string error;
};

/// Writes the rows of every book, or of the books copying options.trader, as CSV (RFC 4180: a
/// header row, CRLF line ends, quoted fields where needed), each row with its book's wallet and
/// trader, numbers with a decimal point whatever the locale, times ISO 8601 UTC.
[[nodiscard]] ExportResult export_csv(const std::filesystem::path& journal_file, std::ostream& out,
                                      const ExportOptions& options);
/// The same into a file, written beside it first and renamed into place (owner-only).
[[nodiscard]] ExportResult export_csv_file(const std::filesystem::path& journal_file,
                                           const std::filesystem::path& csv_file,
                                           const ExportOptions& options);

/// The header of an export.
[[nodiscard]] std::span<const std::string_view> export_columns(ExportKind what);
/// "trades", "decisions" or "orders".
[[nodiscard]] std::optional<ExportKind> parse_export_kind(std::string_view text);
/// The start (00:00 UTC) of a day given as YYYY-MM-DD, in wall seconds.
[[nodiscard]] std::optional<double> parse_utc_date(std::string_view text);
/// ISO 8601 UTC with milliseconds ("2026-01-31T09:05:00.250Z"); empty for a time that is not
/// finite.
[[nodiscard]] std::string iso_utc(double wall_seconds);
/// Decimals an exported number keeps (the exchange's base unit).
inline constexpr int NUMBER_DECIMALS = 6;
/// A number as the export writes it: rounded to NUMBER_DECIMALS, in plain decimal notation (never
/// an exponent), without trailing zeros but with at least one decimal ("2.0", "0.00001"); no
/// minus sign on a zero; empty for a value that is not finite.
[[nodiscard]] std::string csv_number(double value);
/// One CSV field: quoted (inner quotes doubled) when it holds a comma, quote, CR or LF.
[[nodiscard]] std::string csv_field(std::string_view text);

}  // namespace echolyte::journal
