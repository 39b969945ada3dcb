#pragma once

#include <string>
#include <vector>

#include "journal/restore.hpp"

namespace echolyte::engine {

struct RunContext;

/// Books shares of one of our orders that filled while no run followed it (the program was
/// closed, or crashed): a buy adds them to the position at the order's price, a sale sells
/// them from it and realises the result. The state record, the order's fills, its state and
/// its trades-table row and the position are recorded in the journal, once: the fill is
/// stored under the order's matched total, so the next start counts it as known. `matched` is
/// the order's whole matched size the exchange (or the account's balance) shows; nothing is
/// booked when it adds nothing to what the journal knew, or once the run is over. Returns the
/// shares booked.
double book_missed_fill(const RunContext& ctx, const journal::OpenOrder& order, double matched,
                        double price, const std::string& state, const std::string& source,
                        const std::vector<journal::TradeRecord>& today_rows);

}  // namespace echolyte::engine
