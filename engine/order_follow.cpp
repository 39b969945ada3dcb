/*
 * Keeps live copy orders in step with the order book. Reports reach the run's order tracker in two
 * ways: drain() feeds it the queued user channel events, while look_up() feeds it the book's own
 * record of one order. The tracker answers with a change only when there is something to tell, and
 * that change goes through report_order_change() to the journal and from there to the display.
 * tick() decides what is due and hands the slow network work to a single background slot, so
 * cancels and lookups started by it never overlap.
 */
#include "engine/order_follow.hpp"

#include <algorithm>
#include <cmath>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/text.hpp"
#include "core/user_updates.hpp"
#include "engine/journal_hooks.hpp"
#include "monitor/user_channel.hpp"

namespace echolyte::engine {

namespace {

using trading::OrderChange;
using trading::OrderState;

// An order that ended is kept this long for late reports of its trades (a match that fails on
// chain takes its booking back), unless every trade it booked is final sooner.
constexpr double ORDER_KEEP_S = 3600.0;

// "0x1234abcd (buy, Yes 42c  Title)" for the order's lines.
std::string order_label(const OrderChange& c) {
    std::string title(core::LOADING_TITLE);
    std::string outcome = "?";
    // A token missing from the cache, or cached with empty fields, keeps the loading title and "?"
    // so that the line can still be written.
    if (auto info = core::token_cache().get(c.token)) {
        if (!info->title.empty()) title = info->title;
        if (!info->outcome.empty()) outcome = info->outcome;
    }
    // Rounded, not truncated: 0.29 * 100.0 is slightly below 29 in floating point, and a plain
    // cast would show 28c.
    const long long cents = std::llround(c.price * 100.0);
    return core::cut(c.order_id, 10) + " (" + (c.side == trading::Side::buy ? "buy" : "sale") +
           ", " + outcome + " " + std::to_string(cents) + "c  " + core::cut(title, 35) + ")";
}

// For 2.5 of 5 shares this gives "filled 2.5 of 5 sh" while partly filled, and "cancelled, 2.5 of
// 5 sh filled" once the rest is cancelled.
std::string state_text(const OrderChange& c) {
    const std::string of = shares_text(c.filled) + " of " + shares_text(c.size) + " sh";
    switch (c.state) {
        case OrderState::pending:
            return "pending at the order book";
        case OrderState::resting:
            return "resting on the book (" + shares_text(c.size) + " sh)";
        case OrderState::partly_filled:
            return "filled " + of;
        case OrderState::filled:
            return "filled " + shares_text(c.filled) + " sh ($" +
                   core::format_fixed(c.filled_usdc, 2) + ")";
        case OrderState::cancelled:
            return c.filled > 0 ? "cancelled, " + of + " filled" : "cancelled, nothing filled";
        case OrderState::failed:
            return "failed, nothing filled";
    }
    return "";
}

// Prefers the client the run already holds and asks for one only when there is none. The result
// may be null, so callers check it before use.
std::shared_ptr<trading::ClobClient> client_of(const RunContext& ctx) {
    if (auto c = ctx.run.current_client()) return c;
    auto created = ctx.run.client();
    return created ? *created : nullptr;
}

// Brings one order up to date from a lookup; false when the lookup failed.
bool look_up(const RunContext& ctx, trading::ClobClient& client, const std::string& id,
             bool cancel_confirmed) {
    auto found = client.get_order(id);
    // The lookup can take a while and the run may end meanwhile, so this is checked after the
    // answer and before the tracker is touched. True keeps it from counting as a failed lookup.
    if (!ctx.run.active()) return true;  // a finished run books nothing
    auto& tracker = *ctx.run.tracker();
    std::optional<OrderChange> change;
    // Two layers are tested: the lookup itself succeeded, and it returned a record. An answer
    // without a record changes nothing unless a cancel was confirmed, and still counts as a
    // successful lookup.
    if (found && *found) {
        const auto& rec = **found;
        trading::OrderProgress p{id, rec.status, rec.size_matched, true, true};
        // A confirmed cancel ends the order even when the record still says it rests.
        if (cancel_confirmed && core::order_status_may_match(p.status)) p.status = "CANCELED";
        change = tracker.apply_progress(p);
    } else if (cancel_confirmed) {
        // The cancel is known to have worked although no record came back, so the order is ended
        // here from the confirmation alone.
        change = tracker.mark_cancelled(id);
    }
    // Reported before the failure check below, because a confirmed cancel can produce a change
    // even when the lookup failed.
    if (change) report_order_change(ctx, *change);
    if (!found) {
        ctx.run.log(core::log_stamp() + "Order lookup failed: " +
                        core::cut(core::scrub_secrets(found.error()), 100),
                    true);
        return false;
    }
    return true;
}

// With `book` set, each cancel is followed by a lookup and the loop stops when the run is over.
// Without it the loop goes through all the ids regardless of the run's state, which is what a
// stopping run needs.
void cancel_each(const RunContext& ctx, const std::vector<std::string>& order_ids,
                 const std::string& why, bool book) {
    // Without booking only an already existing client is used; none is created for a run that is
    // ending.
    auto client = book ? client_of(ctx) : ctx.run.current_client();
    if (!client) return;
    for (const auto& id : order_ids) {
        if (book && !ctx.run.active()) return;
        auto answer = client->cancel_order(id);
        // An answer alone is no confirmation: the id must be in its list of cancelled orders. Both
        // sides go through order_key() so that they are compared in the same form.
        const bool confirmed =
            answer && std::any_of(answer->canceled.begin(), answer->canceled.end(),
                                  [&](const std::string& c) {
                                      return trading::order_key(c) == trading::order_key(id);
                                  });
        // A failed cancel is only logged. The lookup below still runs, since the order may have
        // filled or ended by itself.
        if (!answer) {
            ctx.run.log(core::log_stamp() + "Cancel of " + core::cut(id, 16) + " failed (" + why +
                            "): " + core::cut(core::scrub_secrets(answer.error()), 100),
                        true);
        }
        // What filled before the cancel is booked from the book's own record.
        if (book) (void)look_up(ctx, *client, id, confirmed);
    }
}

}  // namespace

std::string shares_text(double shares) {
    // Up to two decimals, no trailing zeros: "5", "2.5", "0.33".
    std::string t = core::format_fixed(core::round_to(shares, 2), 2);
    while (!t.empty() && t.back() == '0') t.pop_back();
    // The point ends the loop above, so only decimals are stripped: "10.00" becomes "10." and then
    // "10", not "1".
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t.empty() ? "0" : t;
}

void report_order_change(const RunContext& ctx, const OrderChange& c, bool opened,
                         const std::string& trade_id) {
    // Share differences up to 5e-7 count as no movement, which keeps floating-point residue from
    // producing rows and log lines.
    const bool moved = c.state != c.previous || std::fabs(c.delta_shares) > 5e-7;
    if (!opened && !moved && !c.rolled_back) {
        // Nothing to show, but the journal learns that the order's fills are final.
        if (c.confirmed && c.state == OrderState::filled)
            journal_order_change(ctx, c, trade_id, nullptr);
        return;
    }
    // The callback holds its own copies of the context and the change, as it may run after this
    // call has returned. The context it gets is the one without the journal, so showing the change
    // records nothing again.
    journal_order_change(ctx, c, trade_id, [shown = without_journal(ctx), c, opened] {
        show_order_change(shown, c, opened);
    });
}

void show_order_change(const RunContext& ctx, const OrderChange& c, bool opened) {
    auto& e = *ctx.emitter;
    const std::string ts = core::local_hms();
    if (c.rolled_back) {
        // A rollback carries a negative share change; the sign is turned so that -2.5 reads "2.5
        // sh taken back".
        emit_log(e,
                 "[" + ts + "] ORDER " + order_label(c) + ": a trade failed on chain, " +
                     shares_text(-c.delta_shares) + " sh taken back",
                 true);
    }
    // The same threshold as in report_order_change(); the two must agree, or a change could be
    // journalled as a movement and then not shown.
    const bool moved = c.state != c.previous || std::fabs(c.delta_shares) > 5e-7;
    if (!opened && !moved) return;
    e.send(OrderChanged{c.order_id, std::string(trading::order_state_name(c.state)), c.filled,
                        c.size});
    // A partly filled order gets a line for each further fill although its state stays the same:
    // going from 1 to 3 of 5 shares is logged again.
    if (opened || c.state != c.previous || c.state == OrderState::partly_filled) {
        emit_log(e, "[" + ts + "] ORDER " + order_label(c) + ": " + state_text(c),
                 c.state == OrderState::failed);
    }
    emit_stats(ctx);
}

// One trade can yield several reports, one per order of ours in it, all sharing the trade's id and
// status. Orders the tracker does not know are left out, so other activity on the account is not
// booked to this run.
std::vector<trading::FillReport> our_fills(const core::UserTrade& trade,
                                           const trading::OrderTracker& tracker) {
    std::vector<trading::FillReport> out;
    if (!trade.taker_order_id.empty() && tracker.is_ours(trade.taker_order_id))
        out.push_back({trade.taker_order_id, trade.trade_id, trade.status, trade.size, trade.price,
                       true, trade.fee_rate_bps});
    for (const auto& m : trade.maker_orders) {
        if (!m.order_id.empty() && tracker.is_ours(m.order_id))
            out.push_back({m.order_id, trade.trade_id, trade.status, m.matched_amount, m.price,
                           false, m.fee_rate_bps});
    }
    return out;
}

void reconcile_orders(const RunContext& ctx, const std::vector<std::string>& order_ids) {
    if (order_ids.empty() || !ctx.run.tracker()) return;
    auto client = client_of(ctx);
    if (!client) return;
    for (const auto& id : order_ids) {
        if (!ctx.run.active()) return;
        // One failing lookup says the book cannot be asked now: the next pass tries again.
        if (!look_up(ctx, *client, id, false)) return;
    }
}

void cancel_orders(const RunContext& ctx, const std::vector<std::string>& order_ids,
                   const std::string& why) {
    if (!ctx.run.tracker()) return;
    cancel_each(ctx, order_ids, why, true);
}

OrderFollower::OrderFollower(RunContext ctx) : m_ctx(std::move(ctx)) {}

bool OrderFollower::start_user_channel() {
    // One channel for the account: its updates reach every run of the session. It is claimed
    // with credentials in hand, so that a run without them leaves it to a later run that has.
    const auto& session = m_ctx.run.data().session();
    auto client = m_ctx.run.current_client();
    const auto creds = client ? client->api_creds() : std::nullopt;
    if (!creds) {
        if (session->claim_no_channel_note())
            emit_log(*m_ctx.emitter,
                     "Order updates: no API credentials, copies are followed by lookups only",
                     true);
        return false;
    }
    // Another run has already claimed the channel. That counts as success, because its updates
    // reach this run too.
    if (!session->claim_user_channel()) return true;
    monitor::UserChannelAuth auth{creds->key, creds->secret, creds->passphrase};
    // The thread gets its own reference to the run data and a copy of the credentials, so it does
    // not depend on this follower staying alive.
    core::start_loop_thread("user-channel", [run = m_ctx.run.data_ref(), auth] {
        monitor::user_channel_thread(run, auth);
    });
    return true;
}

void OrderFollower::drain() {
    const auto& tracker = m_ctx.run.tracker();
    // The queue is emptied before the checks, so events that arrive for a finished run are dropped
    // rather than piling up.
    auto events = m_ctx.run.data().user_updates().take_all();
    if (!tracker || !m_ctx.run.active()) return;
    for (const auto& ev : events) {
        switch (ev.kind) {
            case core::UserChannelEvent::Kind::connected:
                // The channel replays nothing it missed: the book's records say it.
                m_reconcile_due = true;
                break;
            case core::UserChannelEvent::Kind::disconnected:
                break;
            case core::UserChannelEvent::Kind::trade:
                for (const auto& fill : our_fills(ev.trade, *tracker)) {
                    if (auto change = tracker->apply_fill(fill))
                        report_order_change(m_ctx, *change, false, fill.trade_id);
                }
                break;
            case core::UserChannelEvent::Kind::order: {
                const auto& o = ev.order;
                if (!tracker->is_ours(o.order_id)) break;
                std::string status = o.status;
                if (o.type == "CANCELLATION") status = "CANCELED";
                // A placement or update without a status is taken as a live order; a cancellation
                // has already been given its status above, whatever the event carried.
                if (status.empty() && (o.type == "PLACEMENT" || o.type == "UPDATE"))
                    status = "LIVE";
                trading::OrderProgress p{o.order_id, status, o.size_matched, o.size_matched > 0};
                if (auto change = tracker->apply_progress(p)) report_order_change(m_ctx, *change);
                break;
            }
        }
    }
}

bool OrderFollower::start_task(const char* name, std::function<void()> work) {
    bool expected = false;
    // Tests and sets the flag in one atomic step, so two callers cannot both get the slot.
    if (!m_busy->compare_exchange_strong(expected, true)) return false;
    // The task shares ownership of the flag, which therefore stays valid if the follower is
    // destroyed while the work is running.
    auto busy = m_busy;
    core::start_thread(name, [busy, work = std::move(work)] {
        struct Release {
            std::shared_ptr<std::atomic<bool>> flag;
            // Clearing the flag in a destructor frees the slot even when the work leaves by an
            // exception; otherwise later lookups and cancels would be refused for good.
            ~Release() { flag->store(false); }
        } release{busy};
        work();
    });
    return true;
}

void OrderFollower::tick() {
    const auto& tracker = m_ctx.run.tracker();
    if (!tracker || !m_ctx.run.active()) return;
    const double now = core::mono_now();
    // An order no longer followed changes no row of the journal.
    for (const auto& id : tracker->prune(now, ORDER_KEEP_S))
        if (m_ctx.journal) m_ctx.journal->forget_order(id);

    // Copies resting past their time are cancelled, once each.
    std::vector<std::string> expired;
    for (auto& id : tracker->expired(now, core::copy_order_ttl_s()))
        if (!m_cancel_sent.contains(id)) expired.push_back(std::move(id));
    if (!expired.empty()) {
        const RunContext ctx = m_ctx;
        // The ids are marked as sent only if the task started. When the slot is busy they stay
        // unmarked and are picked up again by a later tick.
        if (start_task("order-expiry",
                       [ctx, expired] { cancel_orders(ctx, expired, "rested past its time"); }))
            m_cancel_sent.insert(expired.begin(), expired.end());
        // Expired orders go first: lookups wait for a later tick, and m_reconcile_due keeps its
        // value until then.
        return;
    }

    auto open = tracker->open_orders();
    const bool periodic =
        !open.empty() && now - m_last_reconcile >= core::seconds(core::ORDER_RECONCILE);
    if (!m_reconcile_due && !periodic) return;
    // A reconnect with no open orders leaves nothing to look up, so the request is dropped instead
    // of staying due.
    if (open.empty()) {
        m_reconcile_due = false;
        return;
    }
    const RunContext ctx = m_ctx;
    // The due flag and the time are updated only when the lookups really started, so a busy slot
    // delays a pass without losing it.
    if (start_task("order-lookup", [ctx, open] { reconcile_orders(ctx, open); })) {
        m_reconcile_due = false;
        m_last_reconcile = now;
    }
}

void OrderFollower::cancel_all_open() {
    const auto& tracker = m_ctx.run.tracker();
    if (!tracker) return;
    const auto open = tracker->open_orders();
    if (open.empty()) return;
    // The run is over: the orders come off the book, and nothing more is booked for it.
    cancel_each(m_ctx, open, "the run stopped", false);
    emit_log(*m_ctx.emitter,
             "[" + core::local_hms() +
                 "] Open orders cancelled as the run stopped: " + std::to_string(open.size()));
}

}  // namespace echolyte::engine
