#pragma once

#include <string>

#include "journal/restore.hpp"

namespace echolyte::engine {

struct RunContext;

/// Continues the run's book where it stopped: positions and their cost, the realised totals,
/// the seen set (nothing is copied twice), the hourly spend window (these replace what the
/// state record held), and today's rows of the trades table (emitted as rows). Says what it
/// restored in one line. Call on the worker thread before the trader's fills are handled.
void apply_restored(const RunContext& ctx, const journal::Restored& restored);

/// A live run's check of what the journal says against the exchange, on a background task:
/// each order the journal left open is looked up (an order still on the book is cancelled, as
/// the run that placed it can no longer follow it), each position's shares are compared with
/// the account's balance of the token, and every difference is logged.
void reconcile_restored(const RunContext& ctx, const journal::Restored& restored);

/// One line on what a restore brought back ("Journal: continuing this book — ...").
[[nodiscard]] std::string restored_summary(const journal::Restored& restored);

}  // namespace echolyte::engine
