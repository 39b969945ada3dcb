// The fake order book's account orders: fills now and later, trades that pass their statuses
// (or fail on chain), the order lookup, cancels, and the user channel's messages about them.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "core/clock.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_clob_detail.hpp"
#include "sim/fake_user_channel.hpp"
#include "trading/amounts.hpp"
#include "trading/keccak.hpp"

namespace echolyte::sim {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace detail;

constexpr const char* INVALID_PAYLOAD = "Invalid order payload";
/// The exchange's reason for an order it cannot cancel (unknown, cancelled or filled).
constexpr const char* NOT_CANCELABLE = "order can't be found - or already canceled or matched";
/// The API key of the other side of the fake's trades.
constexpr const char* COUNTERPARTY_KEY = "0c8f5b1e-7d2a-4e36-9b41-3f6a8c2d7e95";
constexpr const char* COUNTERPARTY_ADDRESS = "0x7c3Db723F1d4d8cB9C550095203b686cB11E5C6B";

// Amounts are held as whole millionths, and amount_text takes a cpp_int, so the count is widened
// first.
std::string units_text(std::uint64_t units) {
    return amount_text(cpp_int(units));
}

// Millionths to a decimal amount: 2500000 units give 2.5. Collateral and fees use the same scale,
// so this converts them too.
double shares_of(std::uint64_t units) {
    return static_cast<double>(units) / 1e6;
}

std::int64_t now_s() {
    return static_cast<std::int64_t>(std::floor(core::wall_now()));
}

// The same seed gives the same hash, so hashes built from a trade's id are repeatable.
std::string hash_of(const std::string& seed) {
    return trading::to_hex(trading::keccak256(seed));
}

/// units × num / den, rounded down (no overflow for any amount the book takes).
std::uint64_t scaled(std::uint64_t units, std::uint64_t num, std::uint64_t den) {
    if (den == 0) return 0;
    // The product is formed in cpp_int, since two 64-bit amounts multiplied could overflow. 100
    // units at 3/7 give 42, not 43.
    return static_cast<std::uint64_t>(cpp_int(units) * num / den);
}

/// A fee rate in basis points as the exchange writes it ("300", "0").
std::string bps_text(double rate) {
    // Rounding to six decimals removes floating-point noise, which would make a whole rate fail
    // the floor test below. A rate of 0.03 gives "300", while 0.00125 gives 12.5 and goes to
    // shortest_text.
    const double bps = std::round(rate * 10000.0 * 1e6) / 1e6;
    if (bps == std::floor(bps)) return std::to_string(static_cast<long long>(bps));
    return trading::shortest_text(bps);
}

}  // namespace

// ---- set-up ----

void FakeClob::set_order_status(const std::string& status) {
    std::lock_guard lock(m_mutex);
    // Resets the whole behaviour first, so a fill share, fill delay or chain failure set earlier
    // does not carry over. Scripted behaviours stay queued and still take precedence.
    m_behaviour = OrderBehaviour{};
    m_behaviour.status = status;
}

void FakeClob::script_order_status(const std::string& status) {
    OrderBehaviour b;
    b.status = status;
    // No lock here: script_order_behaviour takes m_mutex itself.
    script_order_behaviour(b);
}

void FakeClob::set_order_behaviour(const OrderBehaviour& behaviour) {
    std::lock_guard lock(m_mutex);
    m_behaviour = behaviour;
}

void FakeClob::script_order_behaviour(const OrderBehaviour& behaviour,
                                      const std::string& token_id) {
    std::lock_guard lock(m_mutex);
    // Queued in call order. accept_locked uses up one entry per matching order, then falls back to
    // m_behaviour.
    m_behaviour_script.emplace_back(token_id, behaviour);
}

void FakeClob::clear_scripted_behaviours() {
    std::lock_guard lock(m_mutex);
    m_behaviour_script.clear();
}

void FakeClob::set_trade_timing(const TradeTiming& timing) {
    std::lock_guard lock(m_mutex);
    // schedule_trade copies the timing when a trade is scheduled, so a change leaves trades
    // already under way as they are.
    m_timing = timing;
}

void FakeClob::use_status_prefix(bool on) {
    std::lock_guard lock(m_mutex);
    m_status_prefix = on;
}

void FakeClob::forget_finished_orders(bool on) {
    std::lock_guard lock(m_mutex);
    // Affects the answer to a lookup by id; the order stays in m_book, where its trades still need
    // it.
    m_forget_finished = on;
}

std::vector<FillRecord> FakeClob::fills() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock. A trade that failed on chain appears twice: its fill,
    // then a second record with the last field true.
    return m_fills;
}

bool FakeClob::start_user_channel() {
    if (m_channel) return true;
    // The credential check takes m_mutex on its own, so the channel is started before the lock
    // below is taken.
    auto channel = std::make_unique<FakeUserChannel>(
        [this](const std::string& key, const std::string& secret, const std::string& passphrase) {
            std::lock_guard lock(m_mutex);
            auto it = m_accounts.find(key);
            return it != m_accounts.end() && it->second.secret == secret &&
                   it->second.passphrase == passphrase;
        });
    if (!channel->start()) return false;
    std::lock_guard lock(m_mutex);
    m_channel = std::move(channel);
    return true;
}

std::string FakeClob::user_channel_url() const {
    std::lock_guard lock(m_mutex);
    return m_channel ? m_channel->url() : std::string();
}

// ---- fills and trades ----

FakeClob::Placed FakeClob::accept_locked(const std::string& order_id, BookEntry entry,
                                         AcceptedOrder accepted, Outbox& out) {
    // The first scripted entry that names this token, or names none, replaces the default and is
    // removed. With entries for token A and then for no token, an order for B takes the second and
    // leaves A's waiting.
    OrderBehaviour b = m_behaviour;
    for (auto it = m_behaviour_script.begin(); it != m_behaviour_script.end(); ++it) {
        if (it->first.empty() || it->first == accepted.token_id) {
            b = it->second;
            m_behaviour_script.erase(it);
            break;
        }
    }
    // The status is what placing the order reports; the state is its life in the book. Even an
    // order reported as matched starts LIVE, because fill_locked refuses anything else.
    accepted.status = b.status;
    accepted.state = "LIVE";
    entry.behaviour = b;
    entry.created_at = now_s();
    // Must be read before the push_back below, so that it is the position the order is about to
    // get. An index stays valid when m_accepted grows.
    entry.index = m_accepted.size();
    // Owner, size, market and side are copied out because accepted and entry are moved from before
    // these values are used.
    const std::string owner = accepted.owner;
    const std::uint64_t size = entry.shares_units;
    m_accepted.push_back(std::move(accepted));
    m_order_ids.insert(order_id);
    const std::string key = lower(order_id);
    const std::string market = entry.market;
    const bool buy = entry.buy;
    // The key is lower case, so ids are found in any spelling. The entry must be in the book
    // before fill_locked looks it up.
    m_book[key] = std::move(entry);

    Placed placed;
    placed.status = b.status;
    if (b.status == "matched") {
        // A share strictly between 0 and 1 is a partial fill; anything else, 0 included, fills the
        // whole order. With 5000000 units and 0.4, q is 2000000. The clamp keeps a tiny share from
        // rounding to nothing, and needs a size of at least 1.
        const double part = b.fill_now > 0 && b.fill_now < 1 ? b.fill_now : 1.0;
        const auto q = std::clamp<std::uint64_t>(
            static_cast<std::uint64_t>(std::llround(static_cast<double>(size) * part)), 1, size);
        placed.trade_id = fill_locked(order_id, q, false, out);
        const TradeEntry& t = m_trade_book.at(*placed.trade_id);
        // Seen from the account: a buy gives collateral and receives shares, a sale the reverse.
        // The fee is in neither amount.
        placed.making = units_text(buy ? t.usdc_units : t.shares_units);
        placed.taking = units_text(buy ? t.shares_units : t.usdc_units);
    }
    // Still LIVE means unfilled or partly filled. The placement message is built after the fill,
    // so it already shows the matched size. The delay is only handed back, as fill_resting takes
    // the lock held here.
    if (m_accepted[m_book[key].index].state == "LIVE") {
        out.push_back({owner, market, order_frame_locked(order_id, "PLACEMENT")});
        placed.fill_after_s = b.fill_after_s;
    }
    return placed;
}

std::string FakeClob::fill_locked(const std::string& order_id, std::uint64_t q, bool maker,
                                  Outbox& out) {
    // The caller holds m_mutex and, after releasing it, must flush the messages and schedule the
    // returned trade. An empty id means nothing was filled: the order is unknown, not LIVE or has
    // nothing left, or q was 0.
    auto found = m_book.find(lower(order_id));
    if (found == m_book.end()) return {};
    BookEntry& e = found->second;
    AcceptedOrder& a = m_accepted[e.index];
    const std::uint64_t left = e.shares_units - e.matched_units;
    // Callers may ask for more than remains; schedule_fill relies on this to fill the rest.
    q = std::min(q, left);
    if (q == 0 || a.state != "LIVE") return {};
    // The last fill takes what is left, so the order's amounts add up exactly.
    std::uint64_t usdc = 0;
    // For a buy, maker_units is collateral and taker_units is shares; for a sale they swap. Buying
    // 3000000 share units for 1000000 in three equal fills costs 333333, 333333 and then the
    // remaining 333334.
    if (e.buy)
        usdc = q == left ? e.maker_units - e.paid_units : scaled(q, e.maker_units, e.taker_units);
    else
        usdc = q == left ? e.taker_units - e.paid_units : scaled(q, e.taker_units, e.maker_units);
    e.matched_units += q;
    e.paid_units += usdc;
    // A taker pays the market's fee in pUSD: on top of a buy's price, out of a sale's proceeds.
    const std::uint64_t fee = maker ? 0 : taker_fee_units(q, a.price, e.fee_rate, e.fee_exponent);
    {
        auto it = m_balances.find(a.account);
        // An account without an entry has the default balance. Indexing the map directly would
        // create it with zero instead.
        const std::uint64_t have = it == m_balances.end() ? m_default_balance : it->second;
        if (e.buy) {
            m_token_balances[{a.account, a.token_id}] += q;  // its collateral was reserved
            // The collateral is not taken again here, only the fee, and the balance stops at zero
            // rather than wrapping round.
            m_balances[a.account] = have - std::min(have, fee);
        } else {
            // A sale of 2000000 with a fee of 30000 adds 1970000. The fee is capped at the
            // proceeds so the subtraction cannot wrap.
            m_balances[a.account] = have + usdc - std::min(usdc, fee);
        }
    }
    a.size_matched = shares_of(e.matched_units);
    // A partly filled order stays LIVE, so it can be filled again or cancelled.
    if (e.matched_units == e.shares_units) a.state = "MATCHED";

    TradeEntry t;
    // The counter goes up with each trade, so several fills of one order pass different inputs to
    // trade_id.
    t.id = trade_id(order_id, ++m_trades);
    t.order_id = a.order_id;
    t.maker = maker;
    t.counterparty_order = hash_of("counterparty:" + t.id);
    t.shares_units = q;
    t.usdc_units = usdc;
    t.fee_units = fee;
    t.status = "MATCHED";
    t.match_time = now_s();
    t.tx_hash = hash_of("transaction:" + t.id);
    e.trades.push_back(t.id);
    m_fills.push_back({a.order_id, t.id, a.account, a.token_id, a.side, shares_of(q),
                       shares_of(usdc), shares_of(fee), false});
    // The message needs the matched amounts and the state already updated. A maker fill also
    // reports the order itself; for a taker fill, accept_locked sends the placement if the order
    // is still LIVE.
    out.push_back({a.owner, e.market, trade_frame_locked(t)});
    if (maker) out.push_back({a.owner, e.market, order_frame_locked(a.order_id, "UPDATE")});
    // Copied first, because t and the id inside it are moved into the trade book next.
    std::string id = t.id;
    m_trade_book.emplace(id, std::move(t));
    return id;
}

bool FakeClob::fill_resting(const std::string& order_id, double shares) {
    // Written this way round so that NaN is refused along with zero and negative amounts.
    if (!(shares > 0)) return false;
    Outbox out;
    std::string trade;
    {
        std::lock_guard lock(m_mutex);
        const double units = std::min(shares * 1e6, 9e18);  // llround's range
        // Under half a unit rounds to 0: 0.0000004 shares fill nothing and the call returns false.
        trade = fill_locked(order_id, static_cast<std::uint64_t>(std::llround(units)), true, out);
    }
    if (trade.empty()) return false;
    // Both calls take m_mutex, so they come after the block that held it. Flushing first sends the
    // MATCHED message before later statuses are even scheduled.
    flush(out);
    schedule_trade(trade);
    return true;
}

void FakeClob::schedule_fill(const std::string& order_id, double after_s) {
    // The huge amount is cut to what is left when the timer fires. If the order was cancelled or
    // filled by then, fill_resting returns false and nothing happens.
    m_scheduler.after(after_s, [this, order_id] { (void)fill_resting(order_id, 1e12); });
}

void FakeClob::schedule_trade(const std::string& trade_id) {
    TradeTiming timing;
    bool fail = false;
    {
        std::lock_guard lock(m_mutex);
        auto t = m_trade_book.find(trade_id);
        if (t == m_trade_book.end()) return;
        timing = m_timing;
        // The outcome belongs to the order's behaviour, so all trades of one order settle or fail
        // alike.
        fail = m_book.at(lower(t->second.order_id)).behaviour.fail_on_chain;
    }
    // The inner function runs later, so it holds its own copy of the trade id. The status is kept
    // as a bare pointer, which is fine for the string literals passed below.
    const auto step = [this, trade_id](const char* status) {
        return [this, trade_id, status] { advance_trade(trade_id, status); };
    };
    if (fail) {
        // Both timers are set now, so both delays count from this moment and not one from the
        // other. The final status needs the longer delay to arrive last.
        m_scheduler.after(timing.retrying_s, step("RETRYING"));
        m_scheduler.after(timing.failed_s, step("FAILED"));
    } else {
        m_scheduler.after(timing.mined_s, step("MINED"));
        m_scheduler.after(timing.confirmed_s, step("CONFIRMED"));
    }
}

void FakeClob::advance_trade(const std::string& trade_id, const std::string& status) {
    Outbox out;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_trade_book.find(trade_id);
        if (found == m_trade_book.end()) return;
        TradeEntry& t = found->second;
        const BookEntry& e = m_book.at(lower(t.order_id));
        const AcceptedOrder& a = m_accepted[e.index];
        // Set before the message is built, since trade_frame_locked reads the status from the
        // trade.
        t.status = status;
        if (status == "FAILED") {
            // The trade never settled: the shares and the collateral go back. The order's
            // record keeps what the matching engine did.
            auto& held = m_token_balances[{a.account, a.token_id}];
            auto it = m_balances.find(a.account);
            std::uint64_t cash = it == m_balances.end() ? m_default_balance : it->second;
            if (e.buy) {
                // The account may have sold these shares since, so the holding stops at zero. The
                // buyer gets back both price and fee.
                held -= std::min(held, t.shares_units);
                cash += t.usdc_units + t.fee_units;
            } else {
                held += t.shares_units;
                // Takes back what the sale paid in, proceeds less fee: 1970000 for 2000000 with a
                // fee of 30000. This must run once per trade, as each FAILED call moves the
                // amounts again.
                cash -= std::min(cash, t.usdc_units - std::min(t.usdc_units, t.fee_units));
            }
            m_balances[a.account] = cash;
            // The earlier record stays in the list; the true at the end marks this one as its
            // reversal.
            m_fills.push_back({a.order_id, t.id, a.account, a.token_id, a.side,
                               shares_of(t.shares_units), shares_of(t.usdc_units),
                               shares_of(t.fee_units), true});
        }
        out.push_back({a.owner, e.market, trade_frame_locked(t)});
    }
    flush(out);
}

void FakeClob::flush(Outbox& out) {
    FakeUserChannel* channel = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // Only the pointer is read under the lock. Sending happens outside it, because the
        // channel's credential check needs the same mutex. Without a channel the messages are
        // dropped.
        channel = m_channel.get();
    }
    if (channel == nullptr) return;
    for (const auto& f : out) channel->send(f.owner, f.market, f.text);
    out.clear();
}

// ---- the user channel's messages, in the exchange's shapes ----

std::string FakeClob::trade_frame_locked(const TradeEntry& t) {
    // The caller holds m_mutex, and the order must be in the book, as at() throws otherwise.
    const BookEntry& e = m_book.at(lower(t.order_id));
    const AcceptedOrder& a = m_accepted[e.index];
    const std::string price = trading::shortest_text(a.price);
    const std::string size = units_text(t.shares_units);
    const std::string other_side = a.side == "BUY" ? "SELL" : "BUY";
    // The account's order was the taker: the makers are someone else's orders. It was the
    // maker: the taker is someone else's order, and the account's order is among the makers.
    ordered_json maker{{"order_id", t.maker ? a.order_id : t.counterparty_order},
                       {"owner", t.maker ? a.owner : COUNTERPARTY_KEY},
                       {"maker_address", t.maker ? a.maker : COUNTERPARTY_ADDRESS},
                       {"matched_amount", size},
                       {"price", price},
                       {"fee_rate_bps", "0"},  // makers pay nothing
                       {"asset_id", a.token_id},
                       {"outcome", e.outcome},
                       {"side", t.maker ? a.side : other_side}};
    // Both spellings of the match time occur, and time stamps come in seconds or milliseconds.
    const std::uint64_t variant = m_frame_variant++;
    const std::int64_t now = now_s();
    // The top-level side, taker_order_id and trade_owner describe the taker, whoever that is;
    // owner and maker_address remain the account's.
    ordered_json frame{{"event_type", "trade"},
                       {"type", "TRADE"},
                       {"id", t.id},
                       {"taker_order_id", t.maker ? t.counterparty_order : a.order_id},
                       {"market", e.market},
                       {"asset_id", a.token_id},
                       {"side", t.maker ? other_side : a.side},
                       {"size", size},
                       {"price", price},
                       {"fee_rate_bps", bps_text(e.fee_rate)},  // the taker's rate
                       {"status", t.status},
                       {"outcome", e.outcome},
                       {"owner", a.owner},
                       {"trade_owner", t.maker ? COUNTERPARTY_KEY : a.owner},
                       {"maker_address", a.maker},
                       {"transaction_hash", t.tx_hash},
                       {"bucket_index", 0},
                       {"maker_orders", ordered_json::array({maker})},
                       {"trader_side", t.maker ? "MAKER" : "TAKER"}};
    // Remainders by 2 and by 3 vary independently, so six successive counts cover each pairing: 0
    // gives match_time with milliseconds, 1 matchtime with seconds, 3 matchtime with milliseconds.
    frame[variant % 2 == 0 ? "match_time" : "matchtime"] = std::to_string(t.match_time);
    frame["last_update"] = std::to_string(now);
    frame["timestamp"] = variant % 3 == 0 ? std::to_string(now * 1000 + 137) : std::to_string(now);
    return frame.dump();
}

std::string FakeClob::order_frame_locked(const std::string& order_id, const std::string& type) {
    // Reports the order as it stands now, so callers change its amounts and state before asking
    // for the message.
    const BookEntry& e = m_book.at(lower(order_id));
    const AcceptedOrder& a = m_accepted[e.index];
    const std::int64_t now = now_s();
    const std::uint64_t variant = m_frame_variant++;
    ordered_json frame{
        {"event_type", "order"},
        {"type", type},
        {"id", a.order_id},
        {"owner", a.owner},
        {"order_owner", a.owner},
        {"market", e.market},
        {"asset_id", a.token_id},
        {"side", a.side},
        {"outcome", e.outcome},
        {"original_size", units_text(e.shares_units)},
        {"size_matched", units_text(e.matched_units)},
        {"price", trading::shortest_text(a.price)},
        {"status", a.state},
        {"order_type", a.order_type},
        {"timestamp", variant % 2 == 0 ? std::to_string(now * 1000 + 42) : std::to_string(now)}};
    return frame.dump();
}

// ---- GET /data/order/{id}, DELETE /order, DELETE /orders ----

void FakeClob::register_book_routes() {
    auto& s = m_http.server();
    // The pattern also accepts an empty id, which then reaches the handler like an unknown one. It
    // needs a slash after "order", so it does not catch /data/orders.
    s.Get(R"(/data/order/([^/]*))",
          recorded([this](const httplib::Request& req, httplib::Response& res) {
              handle_get_order(req, res);
          }));
    s.Get("/data/orders", recorded([this](const httplib::Request& req, httplib::Response& res) {
              handle_open_orders(req, res);
          }));
    // The flag selects the body's shape: false expects an object with one orderID, true an array
    // of ids.
    s.Delete("/order", recorded([this](const httplib::Request& req, httplib::Response& res) {
                 handle_cancel(req, res, false);
             }));
    s.Delete("/orders", recorded([this](const httplib::Request& req, httplib::Response& res) {
                 handle_cancel(req, res, true);
             }));
}

void FakeClob::handle_get_order(const httplib::Request& req, httplib::Response& res) {
    // The delay and the credential check come before the lock, so a slow answer does not hold up
    // the book.
    private_delay();
    const auto account = check_l2(req, res);
    if (!account) return;
    const std::string id = lower(std::string(req.matches[1]));
    std::lock_guard lock(m_mutex);
    auto found = m_book.find(id);
    // The exchange answers null for an order it does not hold for this account.
    if (found == m_book.end() || m_accepted[found->second.index].account != account->address)
        return reply_json(res, "null");
    const BookEntry& e = found->second;
    const AcceptedOrder& a = m_accepted[e.index];
    // Only the answer changes: a filled or cancelled order looks just like one the book never
    // held.
    if (m_forget_finished && a.state != "LIVE") return reply_json(res, "null");
    // With the prefix on, a state of LIVE is written ORDER_STATUS_LIVE. Channel messages keep the
    // bare word.
    ordered_json answer{{"id", a.order_id},
                        {"status", (m_status_prefix ? "ORDER_STATUS_" : "") + a.state},
                        {"owner", a.owner},
                        {"maker_address", a.maker},
                        {"market", e.market},
                        {"asset_id", a.token_id},
                        {"side", a.side},
                        {"original_size", units_text(e.shares_units)},
                        {"size_matched", units_text(e.matched_units)},
                        {"price", trading::shortest_text(a.price)},
                        {"outcome", e.outcome},
                        {"expiration", "0"},
                        {"order_type", a.order_type},
                        {"created_at", e.created_at}};
    reply_json(res, answer.dump());
}

void FakeClob::handle_cancel(const httplib::Request& req, httplib::Response& res, bool many) {
    private_delay();
    const auto account = check_l2(req, res);
    if (!account) return;
    // With exceptions off, malformed JSON becomes a discarded value, which is neither array nor
    // object and so ends in the 400 below.
    const json body = json::parse(req.body, nullptr, false);
    std::vector<std::string> ids;
    if (many && body.is_array()) {
        for (const auto& id : body) {
            // The ids are all checked before the first cancel, so one bad element refuses the
            // request with no order touched. An empty array passes and gets two empty results.
            if (!id.is_string()) return refuse(res, 400, INVALID_PAYLOAD);
            ids.push_back(id.get<std::string>());
        }
    } else if (!many && body.is_object() && body.contains("orderID") &&
               body["orderID"].is_string()) {
        ids.push_back(body["orderID"].get<std::string>());
    } else {
        return refuse(res, 400, INVALID_PAYLOAD);
    }
    ordered_json answer{{"canceled", json::array()}, {"not_canceled", json::object()}};
    Outbox out;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& id : ids) {
            auto found = m_book.find(lower(id));
            AcceptedOrder* a = found == m_book.end() ? nullptr : &m_accepted[found->second.index];
            // The state is checked afresh for each id, so an id sent twice is cancelled once and
            // then listed as not cancelable. Another account's order gets the same reason as an
            // unknown one.
            if (a == nullptr || a->account != account->address || a->state != "LIVE") {
                answer["not_canceled"][id] = NOT_CANCELABLE;
                continue;
            }
            // What the order had reserved and not used goes back.
            BookEntry& e = found->second;
            // A buy that reserved 1000000 and has paid 400000 gets 600000 back; a sale gets its
            // unmatched shares.
            if (e.buy) {
                auto it = m_balances.find(a->account);
                const std::uint64_t have = it == m_balances.end() ? m_default_balance : it->second;
                m_balances[a->account] = have + (e.maker_units - e.paid_units);
            } else {
                m_token_balances[{a->account, a->token_id}] += e.shares_units - e.matched_units;
            }
            // Set before the message is built, so that it shows CANCELED. It also makes a fill
            // still waiting on the scheduler do nothing.
            a->state = "CANCELED";
            answer["canceled"].push_back(a->order_id);
            out.push_back({a->owner, e.market, order_frame_locked(a->order_id, "CANCELLATION")});
        }
    }
    // Runs after the lock is released, as flush takes it again, and before the reply is written.
    flush(out);
    reply_json(res, answer.dump());
}

}  // namespace echolyte::sim
