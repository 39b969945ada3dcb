#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/run_data.hpp"
#include "monitor/account_feed.hpp"
#include "monitor/chain_ledger.hpp"
#include "monitor/log_router.hpp"

namespace echolyte::monitor {

/// Id of the newHeads subscribe request; sent after the log subscriptions, so its answer
/// means those are in place too.
inline constexpr int HEADS_REQUEST_ID = 4;
/// The newHeads subscribe request.
[[nodiscard]] std::string heads_request();

/// What the chain feed did with one message or log.
enum class ChainAction {
    ignored,           ///< nothing to do: a reply, malformed, no fill, a seen neg-risk hash
    queued,            ///< a decoded fill was taken (stamped with detected_at): it goes on
                       ///< run's trade event queue together with its transaction's other fills
    lookup_started,    ///< a neg-risk lookup was started for the log's transaction
    duplicate,         ///< a fill queued before (live, back-fill or a re-delivery): dropped
    withdrawn,         ///< a fill that left the chain after it was queued: dropped for good
    removed,           ///< a log that left the chain (warned about when it had been queued)
    head,              ///< a new block
    heads_subscribed,  ///< the newHeads subscription is in place
    heads_refused,     ///< the node refused the newHeads subscription
};

/// The chain subscription's handling of fills, shared by its live messages and its back-fill:
/// each fill (transaction hash, log index) is queued once, on the run of the trader who is the
/// log's maker (a fill of no registered trader is ignored); a fill that leaves the chain after it
/// was queued is named in a warning and never queued again, and the newest block seen is kept
/// for the next back-fill. The fills of one transaction arrive as separate messages; they are
/// held until a fill of another transaction arrives or the caller's batch ends (flush()), and
/// then queued at once, so the transaction is copied at its whole size. Thread-safe; never
/// throws.
class ChainFeed {
  public:
    /// A feed that queues on the trade events of the account feed's runs.
    explicit ChainFeed(AccountFeedRef feed) : m_feed(std::move(feed)) {}
    /// A feed of `run`'s session (with only `run`: its trade events and its record).
    explicit ChainFeed(core::RunRef run)
        : ChainFeed(std::make_shared<AccountFeed>(std::move(run))) {}
    /// Queues the held fills of the open transaction; returns how many.
    std::size_t flush();
    /// True while fills are held.
    [[nodiscard]] bool holding() const;
    /// One text message of the subscription.
    ChainAction on_message(std::string_view text);
    /// One log, as eth_getLogs lists it.
    ChainAction on_log(const nlohmann::json& log);

    [[nodiscard]] ChainLedger& ledger() { return m_ledger; }
    /// The runs it queues for.
    [[nodiscard]] const AccountFeedRef& account_feed() const { return m_feed; }

  private:
    ChainAction deliver(RoutedMessage routed, std::uint64_t block);
    ChainAction on_parsed(const nlohmann::json& msg);
    ChainAction on_removed(nlohmann::json log);

    /// Holds a fill of `run`; queues the held fills first when it belongs to another
    /// transaction.
    void hold(core::RunRef run, core::TradeEvent event);
    /// Queues the held fills together (each run's on its queue) and empties the hold; the
    /// caller holds m_held_mutex.
    std::size_t queue_held();

    struct Held {
        core::RunRef run;
        core::TradeEvent event;
    };

    AccountFeedRef m_feed;
    ChainLedger m_ledger;
    mutable std::mutex m_held_mutex;
    std::string m_held_tx;
    std::vector<Held> m_held;
};

/// The block number of the first "blockNumber" member in a message; nothing when there is none
/// or it is no hexadecimal quantity.
[[nodiscard]] std::optional<std::uint64_t> scan_block_number(std::string_view text);

}  // namespace echolyte::monitor
