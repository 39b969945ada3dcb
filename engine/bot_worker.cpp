#include "engine/bot_worker.hpp"

#include <QMetaType>

#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <thread>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "core/memory.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/recent_map.hpp"
#include "core/region.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "engine/copy_decisions.hpp"
#include "engine/journal_hooks.hpp"
#include "engine/journal_restore.hpp"
#include "engine/order_follow.hpp"
#include "monitor/endpoints.hpp"
#include "monitor/metadata.hpp"
#include "monitor/monitor_threads.hpp"
#include "trading/client_registry.hpp"
#include "trading/geoblock.hpp"

namespace echolyte::engine {

namespace {

constexpr int WARMUP_LIMIT = 100;

/// A new run's data with its ratio set.
core::RunRef with_ratio(core::RunRef run, double ratio) {
    run->set_bet_ratio(ratio);
    return run;
}

constexpr const char* NO_TRADER_LINE = "No trader to copy: set one in Settings";
constexpr double HISTORY_TIMEOUT_S = 5.0;
/// Warm-up steps added while the history read keeps failing.
constexpr int HISTORY_EXTRA_STEPS = 4;
const char* const WARMUP_FRAMES[] = {"▪▫▫▫", "▪▪▫▫", "▪▪▪▫", "▪▪▪▪"};

using TokenGroups = std::vector<std::pair<std::string, std::vector<core::TradeEvent>>>;

/// One iteration's trader events: buy and sell fills per token, each group in the order of its
/// first event, and redeems.
struct TradeGroups {
    TokenGroups buys;
    TokenGroups sells;
    std::vector<core::TradeEvent> redeems;
};

TradeGroups group_events(const std::vector<core::TradeEvent>& events) {
    TradeGroups out;
    auto add = [](TokenGroups& groups, const core::TradeEvent& ev) {
        const std::string asset = ev.asset();
        for (auto& [token, list] : groups) {
            if (token == asset) {
                list.push_back(ev);
                return;
            }
        }
        groups.push_back({asset, {ev}});
    };
    for (const auto& ev : events) {
        const std::string type = ev.type();
        const std::string side = ev.side();
        if (type == "TRADE" && side == "BUY")
            add(out.buys, ev);
        else if (type == "TRADE" && side == "SELL")
            add(out.sells, ev);
        else if (type == "REDEEM")
            out.redeems.push_back(ev);
    }
    return out;
}

}  // namespace

void register_meta_types() {
    static const bool once = [] {
        qRegisterMetaType<StatsSnapshot>("echolyte::engine::StatsSnapshot");
        qRegisterMetaType<std::vector<PositionRow>>("std::vector<echolyte::engine::PositionRow>");
        qRegisterMetaType<RunEvent>("echolyte::engine::RunEvent");
        return true;
    }();
    (void)once;
}

BotWorker::BotWorker(bool live_mode, double ratio, QObject* parent)
    : BotWorker(live_mode, with_ratio(core::make_run(), ratio), parent) {}

BotWorker::BotWorker(bool live_mode, core::RunRef run, QObject* parent)
    : BotWorker(live_mode, std::move(run), nullptr, parent) {}

BotWorker::BotWorker(bool live_mode, core::RunRef run, trading::RunScope::SharedClient client,
                     QObject* parent)
    : QThread(parent),
      m_live_mode(live_mode),
      m_scope(trading::RunScope::begin(std::move(run), std::move(client))),
      // Deleted on the thread it belongs to, once the last thread of this run lets go of it.
      m_emitter(new SignalEmitter(), [](SignalEmitter* e) { e->deleteLater(); }) {
    register_meta_types();
    core::seal_process_env();  // the run's threads read the settings from here on
}

BotWorker::~BotWorker() {
    // The window keeps a worker that did not stop in time until its thread has finished.
    m_running.store(false);
    m_scope.data().flag()->store(false);
    wait();
}

void BotWorker::stop() {
    m_running.store(false);
    m_scope.data().stop();
}

void BotWorker::run() {
    auto emitter = m_emitter;
    auto say = [&](const std::string& text, bool error = false) {
        emit_log(*emitter, text, error);
    };
    check_region();
    // A trading setting the run cannot take is said once, with the value used instead.
    for (const auto& line : core::refused_trading_settings()) say(line, true);
    // 1-2: whom the run copies and through which node, from the settings where the run was
    // not given them.
    auto& data = m_scope.data();
    core::RunTarget target{data.target_wallet(), data.node_key()};
    if (target.wallet.empty()) target.wallet = core::env_or_empty("TARGET_WALLET");
    if (target.node_key.empty()) target.node_key = core::env_or_empty("ALCHEMY_KEY");
    data.set_target(target);
    if (const auto& tracker = m_scope.tracker()) tracker->set_trader(data.trader_tag());

    std::shared_ptr<RunJournal> run_journal;
    std::optional<journal::Restored> restored;
    run_journal = open_journal(restored);
    const RunContext ctx{m_live_mode.load(), emitter, m_scope, run_journal};
    CopyDecisions decisions(ctx);

    // 3
    m_scope.state()->with([](core::StateData& d) {
        d.running = true;
        d.start_ts = core::mono_now();
    });
    // The hourly window is the mode's own: a dry run does not count what a live run spent.
    data.account()->use_window(m_live_mode);
    if (restored) apply_restored(ctx, *restored);
    // The other trader runs of the session count this book's shares from here on.
    data.session()->book_ready(&data);

    // 4: the order client and the collateral allowance, in live mode only.
    if (m_live_mode) start_client();
    // What the journal says is compared with the exchange.
    if (restored && m_live_mode && m_scope.current_client()) reconcile_restored(ctx, *restored);
    // A live run follows its copy orders to their end.
    OrderFollower follower(ctx);
    if (m_live_mode && m_scope.current_client()) (void)follower.start_user_channel();

    // 5-11: the trader's fills. Without a trader there is nothing to watch: the monitor would
    // poll the activity of an empty address.
    if (data.target_wallet().empty()) {
        say(NO_TRADER_LINE, true);
    } else if (!watch_trader(ctx)) {
        return;
    }

    main_loop(ctx, decisions, follower);
    if (m_live_mode) {
        try {
            follower.cancel_all_open();
        } catch (...) {
            say("Worker error: the open orders could not all be cancelled", true);
        }
    }
}

void BotWorker::check_region() {
    // Before a live run can place anything: may orders go out from this region at all? A
    // blocked region keeps the run in dry-run; a failed check is said and does not block. The
    // trader runs of one session ask once: the region is the machine's.
    if (!m_live_mode.load()) return;
    m_scope.data().session()->once(core::SessionStep::region_check, [this] {
        const auto region = trading::check_region();
        if (const std::string line = trading::region_line(region); !line.empty())
            emit_log(*m_emitter, line, region.status.access != core::RegionAccess::close_only);
    });
    if (core::region_status().access == core::RegionAccess::blocked) m_live_mode.store(false);
}

std::shared_ptr<RunJournal> BotWorker::open_journal(std::optional<journal::Restored>& restored) {
    auto say = [&](const std::string& text) { emit_log(*m_emitter, text, true); };
    // The journal's book of this wallet and trader, when the program keeps a journal.
    std::shared_ptr<RunJournal> run_journal;
    const std::string trader = m_scope.data().target_wallet();
    if (auto dir = journal_location(); dir && !trader.empty()) {
        auto opened = RunJournal::open(
            m_scope.flag(), *dir,
            book_wallet(m_live_mode.load(), core::env_or_empty("WALLET_ADDRESS")), trader);
        if (!opened.message.empty()) say(opened.message);
        run_journal = std::move(opened.journal);
        if (run_journal) {
            // What an earlier run of this process queued is part of the book.
            if (!run_journal->file().flush())
                say("Journal: earlier records are still being written; the book may lack the "
                    "newest of them");
            auto read = run_journal->file().restore(run_journal->book());
            if (read.restored)
                restored = std::move(read.restored);
            else
                say("Journal: the book could not be read (" + read.error +
                    "); this run starts from zero");
        }
    }
    return run_journal;
}

void BotWorker::start_client() {
    // The first run of the session creates the client the session's runs share; the others
    // wait for it. A run whose session failed to create it tries again on its first order.
    m_scope.data().session()->once(core::SessionStep::order_client, [this] {
        auto client = m_scope.client();
        if (client)
            emit_log(*m_emitter, "CLOB client initialized.");
        else
            emit_log(*m_emitter, "CLOB init error: " + core::cut(client.error(), 120), true);
        emit_log(*m_emitter, "Allowances: " + trading::approve_allowances(m_scope));
    });
}

void BotWorker::main_loop(const RunContext& ctx, CopyDecisions& decisions,
                          OrderFollower& follower) {
    std::set<std::string> prefetched;
    double last_release = core::mono_now();
    while (m_running.load()) {
        try {
            iterate(ctx, decisions, prefetched);
            if (m_live_mode) {
                follower.drain();
                follower.tick();
            }
            // What a burst or an outage needed stays mapped until it is given back.
            if (const double now = core::mono_now();
                now - last_release >= core::seconds(core::MEMORY_RELEASE)) {
                last_release = now;
                core::release_free_memory();
            }
        } catch (const std::exception& e) {
            emit_log(*m_emitter, std::string("Worker error: ") + core::scrub_secrets(e.what()),
                     true);
        } catch (...) {
            emit_log(*m_emitter, "Worker error: unknown failure", true);
        }
        // Wait for the next event at most one loop period, so a queued trade is handled at once.
        auto& queue = m_scope.data().events();
        if (queue.wait_for_item(std::chrono::milliseconds(
                static_cast<long long>(core::seconds(core::LOOP_PERIOD) * 1000)))) {
            settle_fills();
        }
    }
}

}  // namespace echolyte::engine

namespace echolyte::engine {

bool BotWorker::watch_trader(const RunContext& ctx) {
    auto& emitter = *m_emitter;
    auto say = [&](const std::string& text) { emit_log(emitter, text); };
    // 5-6
    monitor::start_blockchain_monitor(m_scope.data_ref());
    say("Connecting to blockchain...");
    say("Loading market history...");

    // 7-8: the trader's recent history is marked as seen, never copied.
    auto st = ctx.run.state();
    auto read_history = [&] {
        auto history = monitor::fetch_activity(ctx.run.data().target_wallet(), WARMUP_LIMIT,
                                               HISTORY_TIMEOUT_S, false);
        if (!history) return false;
        for (const auto& item : *history) {
            core::TradeEvent ev(item);
            if (std::string tx = ev.tx_hash(); !tx.empty()) st->mark_seen(tx);
            const std::string asset = ev.asset();
            const std::string title = ev.str("title");
            const std::string outcome = ev.str("outcome");
            if (!asset.empty() && !title.empty() && !outcome.empty())
                (void)monitor::put_if_unknown(asset, core::TokenInfo{title, outcome});
        }
        return true;
    };
    bool history_read = read_history();
    // 9
    const std::size_t seen = st->with([](const core::StateData& d) { return d.seen_ids.size(); });
    say(std::to_string(seen) + " trades loaded. Warming up token cache...");

    // 10: warm-up; trades that arrive now are marked and dropped. A failed history read is
    // tried again at every step (and a few steps more), so that the activity poller's first
    // page after the warm-up is not taken for new trades.
    const int steps = core::token_cache().size() > 10 ? 2 : 8;
    for (int i = 0; i < steps || (!history_read && i < steps + HISTORY_EXTRA_STEPS); ++i) {
        if (!m_running.load()) return false;
        say(std::string("Analyzing market data... ") + WARMUP_FRAMES[std::min(i, 3)]);
        for (const auto& ev : ctx.run.data().drain_events()) {
            if (std::string tx = ev.tx_hash(); !tx.empty()) st->mark_seen(tx);
        }
        QThread::msleep(static_cast<unsigned long>(core::seconds(core::WARMUP_STEP) * 1000));
        if (!history_read && m_running.load()) history_read = read_history();
    }
    if (!history_read) {
        const double limit = core::max_trade_age_s();
        emit_log(emitter,
                 "Market history could not be read: " +
                     (limit > 0 ? "trades of the trader older than " +
                                      core::format_fixed(limit, 0) + " s are not copied"
                                : std::string("with MAX_TRADE_AGE_S 0 the trader's recent trades "
                                              "may be copied as new")),
                 true);
    }
    // 11
    say("✓ Ready — watching for new trades");
    return true;
}

void BotWorker::settle_fills() {
    // A transaction's fills arrive as separate messages, back to back. A fill drained later
    // would make a copy of its own: wait until the queue has been quiet for a moment (bounded
    // by one loop period) before draining, so that the transaction is copied at its whole size.
    using namespace std::chrono;
    auto& queue = m_scope.data().events();
    const auto quiet = duration<double>(core::seconds(core::FILL_SETTLE));
    const auto deadline = steady_clock::now() + duration<double>(core::seconds(core::LOOP_PERIOD));
    std::size_t seen = queue.size();
    while (steady_clock::now() < deadline && m_running.load()) {
        std::this_thread::sleep_for(quiet);
        const std::size_t now = queue.size();
        if (now == seen) return;
        seen = now;
    }
}

void BotWorker::iterate(const RunContext& ctx, CopyDecisions& decisions,
                        std::set<std::string>& prefetched) {
    auto& e = *m_emitter;
    // 1: relay the lines queued by background threads.
    for (auto& entry : core::process_log().take_all())
        emit_log(e, core::strip_rich(entry.text), entry.error);
    for (auto& entry : ctx.run.data().log_queue().take_all())
        emit_log(e, core::strip_rich(entry.text), entry.error);

    // 2-3: balance refresh and auto-sell pass, each on its own thread.
    auto st = ctx.run.state();
    const double now = core::mono_now();
    bool sync = false;
    bool autosell = false;
    // One balance refresh a second for the account, one auto-sell pass every few seconds for
    // each run's own positions.
    ctx.run.data().account()->with([&](core::AccountData& d) {
        if (now - d.last_sync_ts >= core::seconds(core::SYNC_INTERVAL)) {
            d.last_sync_ts = now;
            sync = true;
        }
    });
    st->with([&](core::StateData& d) {
        if (now - d.last_autosell_ts >= core::seconds(core::AUTO_SELL_CHECK)) {
            d.last_autosell_ts = now;
            autosell = true;
        }
    });
    if (sync && m_live_mode) decisions.start_balance_read();
    if (autosell) decisions.start_autosell();

    // The journal's rows written before their market's names were known take them now.
    for (const auto& token : ctx.run.data().named_tokens().take_all()) journal_names(ctx, token);

    // 4-5: new events, normalised; those without a token are dropped.
    std::vector<core::TradeEvent> events;
    st->trim_seen();
    const auto drained = ctx.run.data().drain_events();
    journal_trader_fills(ctx, drained);
    for (const auto& raw : drained) {
        // 6: handled from here on; chain fills by their logs, so a later fill of the same
        // transaction (read back after a reconnect) is still copied.
        core::mark_handled(*st, raw);
        if (auto ev = monitor::normalize_event(raw, ctx.run.data().enrich_queue()))
            events.push_back(std::move(*ev));
    }
    // 7
    for (const auto& ev : events) {
        st->with([](core::StateData& d) { ++d.src_blockchain; });
        // A live run fetches a new token's market parameters in the background, so that its
        // buy needs a single request. The set is bounded like the caches it fills: once full
        // it starts over, and a token prefetched again costs a cache check.
        if (prefetched.size() >= core::TOKENS_KEPT) prefetched.clear();
        if (m_live_mode && prefetched.insert(ev.asset()).second) {
            if (auto client = ctx.run.current_client()) client->prefetch(ev.asset());
        }
    }

    // 8: buy and sell groups per token, in the order of their first event; redeems.
    const TradeGroups groups = group_events(events);
    // 9
    for (const auto& [token, group] : groups.buys) decisions.handle_buy_group(group);
    for (const auto& [token, group] : groups.sells) decisions.handle_sell_group(group);
    decisions.follow_exits();
    decisions.settle_pending_redeems();
    for (const auto& ev : groups.redeems) decisions.handle_redeem(ev);

    // 10
    e.send(StatsChanged{build_stats(ctx.run.data(), m_live_mode)});
    e.send(PositionsChanged{build_positions(*st, *ctx.run.data().account())});
}

}  // namespace echolyte::engine
