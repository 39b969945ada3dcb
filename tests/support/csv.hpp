/*
 * Reads exported CSV back into rows of fields, so that tests can check values and not raw text.
 * parse_csv walks the text once, with one flag for being inside quotes, and column then picks the
 * values under one header from its result. The first row is taken as the header row.
 */
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace echolyte::test {

/// Parses RFC 4180 CSV (quoted fields, doubled quotes, CRLF or LF line ends), as the journal's
/// export writes it.
inline std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    // Tells a started last row from the end of the text: "a,b\n" gives one row, while a final ""
    // without a line end still gives a row with one empty field.
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Must be tested before the closing quote: inside quotes, two in a row stand for one
            // character of the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            any = true;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            row.push_back(std::move(field));
            // A moved-from string has no guaranteed content, so it is cleared before reuse.
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

/// The values of one column of parsed CSV, by its header (nothing when there is no such column).
inline std::vector<std::string> column(const std::vector<std::vector<std::string>>& rows,
                                       const std::string& name) {
    std::vector<std::string> out;
    if (rows.empty()) return out;
    const auto& head = rows[0];
    const auto at = std::find(head.begin(), head.end(), name);
    if (at == head.end()) return out;
    const auto i = static_cast<std::size_t>(at - head.begin());
    // Rows too short for the column are skipped, so positions in the result can differ from row
    // numbers.
    for (std::size_t r = 1; r < rows.size(); ++r)
        if (i < rows[r].size()) out.push_back(rows[r][i]);
    return out;
}

}  // namespace echolyte::test
