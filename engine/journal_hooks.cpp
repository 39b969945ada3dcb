#include "engine/journal_hooks.hpp"

#include <cmath>
#include <utility>

#include "core/clock.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "engine/copy_decisions.hpp"
#include "monitor/chain_ledger.hpp"
#include "trading/fees.hpp"

namespace echolyte::engine {

namespace fs = std::filesystem;
namespace jr = journal;

namespace {

// Guards g_location only while it is replaced or copied; the function itself is called with the
// lock released.
std::mutex g_location_mutex;
std::function<std::optional<fs::path>()> g_location;

// One journal per directory, shared by the runs that use it; it closes (draining its queue)
// when the last run lets go of it.
std::mutex g_open_mutex;
// Weak pointers, so the map does not keep a journal open. An expired entry stays until the same
// directory is opened again and overwrites it. Paths compare by their text, so two spellings of
// one directory are two keys.
std::map<fs::path, std::weak_ptr<jr::Journal>> g_open;

// Falls back to the event's type when it names no side; the result is in upper case either way.
std::string side_of(const core::TradeEvent& ev) {
    std::string side = core::to_upper(ev.side());
    if (side.empty()) side = core::to_upper(ev.type());
    return side;
}

// Partly filled and filled but not yet confirmed both become matched. Only a filled order whose
// trades are confirmed becomes confirmed, so the same order state can map to two journal states.
jr::OrderState journal_state(const trading::OrderChange& c) {
    using S = trading::OrderState;
    switch (c.state) {
        case S::pending:
            return jr::OrderState::pending;
        case S::resting:
            return jr::OrderState::resting;
        case S::partly_filled:
            return jr::OrderState::matched;
        case S::filled:
            return c.confirmed ? jr::OrderState::confirmed : jr::OrderState::matched;
        case S::cancelled:
            return jr::OrderState::cancelled;
        case S::failed:
            return jr::OrderState::failed;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new state is added.
    return jr::OrderState::pending;
}

// The position the run's record holds of a token now (zero shares: closed).
jr::PositionRecord position_now(const RunContext& ctx, const std::string& token,
                                const std::string& title, const std::string& outcome) {
    jr::PositionRecord p;
    p.token = token;
    p.title = title;
    p.outcome = outcome;
    p.at = core::wall_now();
    // Reads the state as it is now, so the caller must have booked the trade first. A token
    // missing from either map leaves that figure at the record's default.
    ctx.run.state()->with([&](const core::StateData& d) {
        if (const double* s = d.our_positions.find(token)) p.shares = *s;
        if (const double* c = d.our_costs.find(token)) p.cost = *c;
    });
    return p;
}

// The index of a chain fill's log: the node writes it as a hexadecimal quantity ("0x1f"); a
// plain number is taken as it is. Nothing for an event that names no log (an activity row).
std::optional<std::int64_t> chain_log_index(const core::TradeEvent& ev) {
    if (!ev.has("logIndex")) return std::nullopt;
    const auto& v = ev.json().at("logIndex");
    // The unsigned case comes first because a JSON unsigned number also counts as an integer. One
    // above INT64_MAX fails here, turns negative in the signed read below and is refused there
    // too.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= INT64_MAX)
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::int64_t>();
    if (v.is_string()) {
        const auto& text = v.get_ref<const std::string&>();
        // Hexadecimal is tried first, so "0x1f" gives 31; only text that this parser refuses, or a
        // value too large, goes on to the decimal reading.
        if (auto n = monitor::parse_hex_quantity(text); n && *n <= INT64_MAX)
            return static_cast<std::int64_t>(*n);
        // Takes whole, non-negative numbers only: "12.5" is refused because its floor is 12. The
        // 9e18 limit lies below INT64_MAX (about 9.22e18), so the cast cannot overflow.
        if (auto d = core::parse_double(text); d && *d >= 0 && *d == std::floor(*d) && *d < 9e18)
            return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

/// A row's title and outcome.
struct Names {
    std::string title;
    std::string outcome;
};

// The names a row of `token` is journalled with: the market's whole title and the outcome from
// the token cache where what the caller holds is the placeholder, nothing, or the title cut for
// the screen; else what it holds.
Names names_for(const std::string& token, const std::string& title, const std::string& outcome) {
    Names n{title, outcome};
    const auto known = core::token_cache().get_known(token);
    if (!known) return n;
    if (!known->title.empty() && (jr::unnamed_title(title) || known->title.starts_with(title)))
        n.title = known->title;
    if (jr::unnamed_outcome(outcome) && !known->outcome.empty()) n.outcome = known->outcome;
    return n;
}

}  // namespace

// Meant for contexts captured by a `show` callback. With the journal left in, a callback queued in
// the journal would own the very journal it waits in; without it, journal calls made through the
// copy record nothing and show at once.
RunContext without_journal(const RunContext& ctx) {
    RunContext c = ctx;
    c.journal.reset();
    return c;
}

void set_journal_location(std::function<std::optional<fs::path>()> where) {
    std::lock_guard lock(g_location_mutex);
    g_location = std::move(where);
}

std::optional<fs::path> journal_location() {
    std::function<std::optional<fs::path>()> where;
    {
        // Copied under the lock and called after it, so a location function that is slow, or that
        // sets the location itself, does not block on this mutex.
        std::lock_guard lock(g_location_mutex);
        where = g_location;
    }
    if (!where) return std::nullopt;
    return where();
}

// The prefix gives a wallet's simulated trades a key of their own, apart from its real ones.
std::string book_wallet(bool live, const std::string& wallet) {
    return live ? wallet : "dry-run:" + wallet;
}

RunJournal::Opened RunJournal::open(core::RunFlag run, const fs::path& dir,
                                    const std::string& wallet, const std::string& trader) {
    Opened out;
    std::shared_ptr<jr::Journal> file;
    {
        std::lock_guard lock(g_open_mutex);
        if (auto it = g_open.find(dir); it != g_open.end()) file = it->second.lock();
        if (!file) {
            jr::JournalOptions options;
            options.on_error = [](const std::string& message) {
                core::post_process_log("Journal: " + message, true);
            };
            auto opened = jr::Journal::open(dir, std::move(options));
            out.message = opened.message;
            if (!opened.journal) return out;
            file = std::shared_ptr<jr::Journal>(std::move(opened.journal));
            g_open[dir] = file;
        }
    }
    auto book = file->book(wallet, trader);
    if (!book) {
        if (!out.message.empty()) out.message += " ";
        out.message += "The journal did not answer: this run is not recorded.";
        return out;
    }
    out.journal = std::make_shared<RunJournal>(std::move(run), std::move(file), *book);
    return out;
}

RunJournal::RunJournal(core::RunFlag run, std::shared_ptr<jr::Journal> file, jr::BookId book)
    : m_run(std::move(run)), m_file(std::move(file)), m_book(book) {}

// Overwrites the book of each record, whatever its type, which is why the builders below can leave
// it at 0. A new record type needs a `book` field to compile here.
void RunJournal::stamp(std::vector<jr::Record>& records) const {
    for (auto& r : records) std::visit([&](auto& rec) { rec.book = m_book; }, r);
}

// For records that matter only while the run is active: skips, failures, the trader's fills and
// balances are dropped after it stops.
void RunJournal::write(std::vector<jr::Record> records) {
    if (!active() || records.empty()) return;
    stamp(records);
    m_file->write(std::move(records));
}

// `booked` lets records through after the run has stopped, since the trade happened all the same.
// `show` is run on both paths: at once when nothing is written, otherwise from the journal's
// callback, whatever result that reports. It must therefore own what it uses, as the caller may
// have returned by then.
void RunJournal::write_then(std::vector<jr::Record> records, std::function<void()> show,
                            bool booked) {
    if ((!booked && !active()) || records.empty()) {
        if (show) show();
        return;
    }
    stamp(records);
    m_file->write(std::move(records), [show = std::move(show)](bool) {
        if (show) show();
    });
}

// Hands out a copy, so a change to it counts only once it goes back through remember_row.
std::optional<jr::TradeRecord> RunJournal::row(const std::string& row_id) const {
    std::lock_guard lock(m_mutex);
    if (auto it = m_rows.find(row_id); it != m_rows.end()) return it->second;
    return std::nullopt;
}

void RunJournal::remember_row(const jr::TradeRecord& row) {
    // Rows without an id (an auto-sale or a redeem with no followed order) would all land on one
    // empty key.
    if (row.row_id.empty()) return;
    std::lock_guard lock(m_mutex);
    m_rows[row.row_id] = row;
}

// Empty for an order that was not booked through this journal, or was forgotten. Keys pass through
// order_key here, while m_rows uses the order id exactly as given.
std::string RunJournal::copy_of(const std::string& order_id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_order_copies.find(trading::order_key(order_id));
    return it == m_order_copies.end() ? std::string() : it->second;
}

void RunJournal::remember_order(const std::string& order_id, const std::string& copy_id) {
    std::lock_guard lock(m_mutex);
    m_order_copies[trading::order_key(order_id)] = copy_id;
}

// Later changes of the order still record its states, fills and position, but no longer its row or
// a first-fill stage.
void RunJournal::forget_order(const std::string& order_id) {
    std::lock_guard lock(m_mutex);
    m_rows.erase(order_id);
    m_order_copies.erase(trading::order_key(order_id));
}

void journal_trader_fills(const RunContext& ctx, const std::vector<core::TradeEvent>& raw) {
    if (!ctx.journal || raw.empty()) return;
    std::vector<jr::Record> records;
    const double now = core::wall_now();
    for (const auto& ev : raw) {
        const std::string tx = ev.tx_hash();
        // Another trader's redeem settles this book's shares but is none of its trader's fills.
        if (tx.empty() || ev.has(core::SHARED_REDEEM_KEY)) continue;
        jr::TraderFill f;
        f.tx_hash = tx;
        if (auto i = chain_log_index(ev)) {
            f.log_index = *i;
            f.source = jr::FillSource::chain;
        } else {
            f.source = jr::FillSource::activity;
            if (auto fill = ev.num_opt(core::FILL_INDEX_KEY))
                f.log_index = static_cast<std::int64_t>(*fill);
        }
        f.token = ev.asset();
        f.side = side_of(ev);
        f.price = ev.price();
        f.usdc = ev.usdc_size();
        f.size = f.price > 0 ? f.usdc / f.price : 0.0;
        f.event_time = ev.num_opt("timestamp");
        f.detected_at = ev.num_opt("detected_at").value_or(now);
        // A chain fill names no market: the names are the cache's when it knows them.
        auto [title, outcome] = names_for(f.token, ev.str("title"), ev.str("outcome"));
        f.title = std::move(title);
        f.outcome = std::move(outcome);
        if (!std::isfinite(f.price) || !std::isfinite(f.usdc) || !std::isfinite(f.size)) continue;
        records.emplace_back(std::move(f));
    }
    ctx.journal->write(std::move(records));
}

// The suffix keeps a buy and a sale of the same token in one transaction from sharing an id.
// Decisions, rows and stages are tied together by this id, so they must all use the same `sale`
// value.
std::string copy_id_of(const core::TradeEvent& ev, bool sale) {
    std::string id = ev.tx_hash() + ":" + ev.asset();
    if (sale) id += ":sell";
    return id;
}

namespace {

jr::CopyDecision decision_of(const core::TradeEvent& first, double trader_usdc, bool sale) {
    jr::CopyDecision d;
    d.copy_id = copy_id_of(first, sale);
    d.tx_hash = first.tx_hash();
    d.token = first.asset();
    d.side = sale ? "SELL" : "BUY";
    d.trader_usdc = trader_usdc;
    d.price = first.price();
    d.decided_at = core::wall_now();
    auto [title, outcome] = names_for(d.token, first.str("title"), first.str("outcome"));
    d.title = std::move(title);
    d.outcome = std::move(outcome);
    return d;
}

}  // namespace

void journal_skip(const RunContext& ctx, const core::TradeEvent& first, double trader_usdc,
                  const std::string& reason, bool sale) {
    if (!ctx.journal) return;
    jr::CopyDecision d = decision_of(first, trader_usdc, sale);
    d.verdict = jr::Verdict::skipped;
    d.reason = reason;
    ctx.journal->write({std::move(d)});
}

void journal_failure(const RunContext& ctx, const core::TradeEvent& first, double trader_usdc,
                     double bet, const std::string& words, bool sale) {
    if (!ctx.journal) return;
    jr::CopyDecision d = decision_of(first, trader_usdc, sale);
    d.verdict = jr::Verdict::failed;
    d.reason = words;
    d.usdc = bet;
    // Shares are what the bet would have bought at the trader's price: 20 USDC at 0.50 is 40
    // shares, and none at a price of zero.
    d.shares = d.price > 0 ? bet / d.price : 0.0;
    ctx.journal->write({std::move(d)});
}

namespace {
// Without a journal nothing waits for a commit: what is to be shown is shown at once.
bool shown_without_journal(const RunContext& ctx, const std::function<void()>& show) {
    // True means `show` has already run and the caller must return, or it would be shown twice.
    if (ctx.journal) return false;
    if (show) show();
    return true;
}
}  // namespace

BookedTrade booked_buy(const core::TradeEvent& event, const TradeLabels& labels,
                       const trading::BuyResult& result, double bet, double trader_usdc,
                       bool live) {
    BookedTrade t;
    t.kind = jr::TradeKind::buy;
    t.copy_id = copy_id_of(event);
    t.token = labels.token;
    t.title = labels.title;
    t.outcome = labels.outcome;
    t.price = event.price();
    t.shares = result.shares;
    t.usdc = result.cost;
    t.fee = result.fee;
    t.trader_usdc = trader_usdc;
    t.bet = bet;
    // `event` and `order` point into the arguments, so the BookedTrade must not outlive the event
    // or the result. journal_booked reads them before it returns and keeps neither.
    t.event = &event;
    t.order = result.change ? &*result.change : nullptr;
    // Zero in a dry run means that no exchange answered: no answered stage is recorded, and an
    // order's creation time falls back to the time of recording.
    t.answered_at = live ? core::wall_now() : 0.0;
    return t;
}

BookedTrade booked_sale(const core::TradeEvent& event, const TradeLabels& labels,
                        const trading::SellResult& result, double held_shares, double held_cost,
                        double price, double trader_usdc, bool live) {
    BookedTrade t;
    t.kind = jr::TradeKind::sell;
    t.copy_id = copy_id_of(event, true);
    t.token = labels.token;
    t.title = labels.title;
    t.outcome = labels.outcome;
    t.price = price;
    t.shares = held_shares;
    // Proceeds are worked back from the result: a position that cost 40 and made 5 brought in 45.
    // For a followed order, add_order_records replaces this and the shares with what has really
    // filled.
    t.usdc = held_cost + result.pnl;
    t.fee = result.fee;
    t.pnl = result.pnl;
    t.trader_usdc = trader_usdc;
    t.bet = held_shares * price;
    t.event = &event;
    t.order = result.change ? &*result.change : nullptr;
    t.answered_at = live ? core::wall_now() : 0.0;
    return t;
}

BookedTrade booked_auto_sale(const TradeLabels& labels, const trading::AutoSale& sale, bool live) {
    BookedTrade t;
    t.kind = jr::TradeKind::auto_sell;
    t.copy_id = "auto-sell:" + labels.token;
    t.token = labels.token;
    t.title = labels.title;
    t.outcome = labels.outcome;
    t.price = sale.price;
    t.pnl = sale.pnl;
    // A sale booked at once (a dry run's) sold the whole position; a followed order's figures
    // come with the order.
    t.shares = sale.shares;
    t.usdc = sale.proceeds;
    t.fee = sale.fee;
    t.order = sale.change ? &*sale.change : nullptr;
    t.answered_at = live ? core::wall_now() : 0.0;
    return t;
}

BookedTrade booked_redeem(const TradeLabels& labels, double shares, double cost, bool won) {
    BookedTrade t;
    t.kind = jr::TradeKind::redeem;
    t.copy_id = "redeem:" + labels.token;
    t.token = labels.token;
    t.title = labels.title;
    t.price = won ? 1.0 : 0.0;
    t.shares = shares;
    t.usdc = won ? shares : 0.0;
    // A winning share pays 1 USDC: 100 shares that cost 45 bring 100 and a profit of 55. Lost,
    // they bring nothing and the whole 45 is the loss.
    t.pnl = won ? shares * 1.0 - cost : -cost;
    return t;
}

namespace {

// The decision record of a copied buy or sale.
jr::CopyDecision copied_decision(const BookedTrade& t) {
    // Needs `t.event`; journal_booked checks it before calling.
    jr::CopyDecision d = decision_of(*t.event, t.trader_usdc, t.kind == jr::TradeKind::sell);
    d.copy_id = t.copy_id;
    d.verdict = jr::Verdict::copied;
    // A followed order's own price and full size are what was decided, however little of it has
    // filled; `usdc` stays the intended bet.
    d.price = t.order != nullptr ? t.order->price : t.price;
    d.shares = t.order != nullptr ? t.order->size : t.shares;
    d.usdc = t.bet;
    return d;
}

// The trades-table row of a booked trade, as booked (an order's figures are set apart).
jr::TradeRecord booked_row(const BookedTrade& t, const Names& names, double now) {
    jr::TradeRecord row;
    row.copy_id = t.copy_id;
    row.kind = t.kind;
    row.token = t.token;
    row.title = names.title;
    row.outcome = names.outcome;
    row.price = t.price;
    row.shares = t.shares;
    row.usdc = t.usdc;
    row.fee = t.fee;
    row.pnl = t.pnl;
    row.source = t.event != nullptr ? t.event->str("_source") : std::string();
    row.at = now;
    return row;
}

/// The trade id under which the part an order's answer reported filled is journalled.
constexpr std::string_view ANSWER_FILL_ID = "answer";

// A followed order of the booked trade: its row shows the order's figures, and the order is
// recorded as placed, with its state and its first fill; the journal remembers whose it is.
void add_order_records(RunJournal& j, const BookedTrade& t, double now, jr::TradeRecord& row,
                       std::vector<jr::Record>& records) {
    const auto& c = *t.order;
    row.row_id = c.order_id;
    row.state = std::string(trading::order_state_name(c.state));
    row.shares = c.filled;
    row.usdc = c.filled_usdc;
    row.fee = c.fee;
    jr::OrderPlaced o;
    o.order_hash = c.order_id;
    o.copy_id = t.copy_id;
    o.token = c.token;
    o.side = c.side == trading::Side::buy ? "BUY" : "SELL";
    o.price = c.price;
    o.size = c.size;
    o.order_type = "GTC";
    o.created_at = t.answered_at > 0 ? t.answered_at : now;
    o.title = row.title;  // named as its row is
    o.outcome = row.outcome;
    const auto posted_at = o.created_at;
    records.emplace_back(std::move(o));
    records.emplace_back(
        jr::OrderStateChange{0, c.order_id, jr::OrderState::posted, posted_at, ""});
    records.emplace_back(jr::OrderStateChange{0, c.order_id, journal_state(c), now, ""});
    j.remember_order(c.order_id, t.copy_id);
    if (c.filled > 0) {
        // What the answer said filled at once is the order's first fill: its trades, reported
        // later, book only what goes beyond it. Without it a restart would find the order open
        // with nothing filled and book the same shares again.
        jr::OrderFill f;
        f.order_hash = c.order_id;
        f.trade_id = std::string(ANSWER_FILL_ID);
        f.shares = c.filled;
        f.price = c.filled_usdc > 0 ? c.filled_usdc / c.filled : c.price;
        f.status = c.trade_status.empty() ? "MATCHED" : c.trade_status;
        f.at = now;
        records.emplace_back(std::move(f));
        records.emplace_back(jr::CopyStage{0, t.copy_id, jr::Stage::first_fill, now});
    }
}

// What a buy holds in the hourly window.
jr::SpendRecord spend_of_buy(const BookedTrade& t, double now) {
    // The hourly window counts a followed order at its full price while it may fill.
    // With the taker fee it may pay on top, as the tracker counts it.
    const double spend =
        t.order != nullptr
            ? t.order->price * t.order->size + trading::taker_fee(t.order->size, t.order->price,
                                                                  trading::fee_schedule_of(t.token))
            : t.usdc;
    // An order for 100 shares at 0.45 holds 45 plus its taker fee, even if only 10 shares have
    // filled so far.
    return jr::SpendRecord{0, t.copy_id, spend, now};
}

// The copy's stage times: the trader's fill detected and decided on, the exchange's answer. A
// copy booked at once without an order to follow (a dry run's) holds its shares from the
// moment it is booked: that is its first fill.
void add_stage_records(const BookedTrade& t, double now, std::vector<jr::Record>& records) {
    if (t.event != nullptr) {
        if (auto detected = t.event->num_opt("detected_at"))
            records.emplace_back(jr::CopyStage{0, t.copy_id, jr::Stage::fill_detected, *detected});
        if (auto processed = t.event->num_opt("processed_at"))
            records.emplace_back(jr::CopyStage{0, t.copy_id, jr::Stage::decided, *processed});
        if (t.order == nullptr && t.shares > 0)
            records.emplace_back(jr::CopyStage{0, t.copy_id, jr::Stage::first_fill, now});
    }
    // The order client reports the answer, not the moment the request left: only the answer's
    // time is recorded.
    if (t.answered_at > 0)
        records.emplace_back(jr::CopyStage{0, t.copy_id, jr::Stage::answered, t.answered_at});
}

}  // namespace

void journal_booked(const RunContext& ctx, const BookedTrade& t, std::function<void()> show) {
    if (shown_without_journal(ctx, show)) return;
    auto& j = *ctx.journal;
    std::vector<jr::Record> records;
    const double now = core::wall_now();
    const bool sale = t.kind == jr::TradeKind::sell;
    if (t.event != nullptr && (t.kind == jr::TradeKind::buy || sale))
        records.emplace_back(copied_decision(t));
    const Names names = names_for(t.token, t.title, t.outcome);
    jr::TradeRecord row = booked_row(t, names, now);
    if (t.order != nullptr) {
        add_order_records(j, t, now, row, records);
    } else if (t.kind == jr::TradeKind::buy || sale) {
        row.row_id = t.copy_id;
    }
    // Only an order's row changes later (its fills, its end).
    if (t.order != nullptr) j.remember_row(row);
    records.emplace_back(row);
    records.emplace_back(position_now(ctx, t.token, names.title, names.outcome));
    if (t.kind == jr::TradeKind::buy) records.emplace_back(spend_of_buy(t, now));
    add_stage_records(t, now, records);
    j.write_then(std::move(records), std::move(show), true);
}

void journal_order_change(const RunContext& ctx, const trading::OrderChange& c,
                          const std::string& trade_id, std::function<void()> show) {
    if (shown_without_journal(ctx, show)) return;
    auto& j = *ctx.journal;
    std::vector<jr::Record> records;
    const double now = core::wall_now();
    // A filled order is final once its trades are confirmed, which changes no state of ours.
    if (c.state != c.previous || (c.confirmed && c.state == trading::OrderState::filled))
        records.emplace_back(
            jr::OrderStateChange{0, c.order_id, journal_state(c), now, c.trade_status});
    if (!trade_id.empty() && std::fabs(c.delta_shares) > 5e-7) {
        jr::OrderFill f;
        f.order_hash = c.order_id;
        f.trade_id = trade_id;
        f.shares = std::fabs(c.delta_shares);
        f.price = std::fabs(c.delta_usdc) > 0 ? std::fabs(c.delta_usdc / c.delta_shares) : c.price;
        f.status = c.trade_status;
        f.at = now;
        records.emplace_back(std::move(f));
    }
    const std::string copy = j.copy_of(c.order_id);
    if (!copy.empty() && c.delta_shares > 5e-7)
        records.emplace_back(jr::CopyStage{0, copy, jr::Stage::first_fill, now});
    if (auto row = j.row(c.order_id)) {
        row->state = std::string(trading::order_state_name(c.state));
        row->shares = c.filled;
        row->usdc = c.filled_usdc;
        row->fee = c.fee;
        row->pnl += c.delta_pnl;
        j.remember_row(*row);
        records.emplace_back(*row);
    }
    if (std::fabs(c.delta_shares) > 5e-7) {
        Names names;
        if (auto row = j.row(c.order_id)) names = {row->title, row->outcome};
        names = names_for(c.token, names.title, names.outcome);
        records.emplace_back(position_now(ctx, c.token, names.title, names.outcome));
    }
    j.write_then(std::move(records), std::move(show), true);
}

void journal_names(const RunContext& ctx, const std::string& token) {
    if (!ctx.journal || token.empty()) return;
    const auto known = core::token_cache().get_known(token);
    if (!known || known->title.empty()) return;
    ctx.journal->write({jr::TokenNames{0, token, known->title, known->outcome}});
}

void journal_balance(const RunContext& ctx, double usdc) {
    // Written as !(usdc >= 0) so that NaN is refused along with negative amounts; the last test
    // refuses infinity.
    if (!ctx.journal || !(usdc >= 0) || !std::isfinite(usdc)) return;
    ctx.journal->write({jr::BalanceRead{0, usdc, core::wall_now()}});
}

}  // namespace echolyte::engine
