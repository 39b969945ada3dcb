#pragma once

#include <string_view>

namespace echolyte::trading {

/// How a buy, a sale or an order ended. Callers decide on this; the result's message is only
/// the text shown or journalled.
enum class Outcome {
    placed,   ///< live order taken and booked as the signed order carries it (not followed)
    filled,   ///< booked: a dry-run booking, or a followed order that matched (partly) at once
    resting,  ///< a followed order on the book, nothing matched yet
    skipped,  ///< nothing sent or booked, for a SkipReason
    refused,  ///< the exchange refused, or the order could not be made (the message says why)
    stopped,  ///< the run was over; an order answered after it was cancelled at once
};

/// Why an operation was passed over.
enum class SkipReason {
    none,
    duplicate,           ///< the exchange holds this very order already
    no_position,         ///< nothing held to sell (or an open sale offers it already)
    zero_balance_retry,  ///< the account's balance does not show the shares yet: try again
    never_filled,        ///< the account never got the shares: the position was dropped
};

/// True for the outcomes that sent or booked something (placed, filled, resting).
[[nodiscard]] constexpr bool went_through(Outcome o) {
    return o == Outcome::placed || o == Outcome::filled || o == Outcome::resting;
}

}  // namespace echolyte::trading
