#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/http_fake.hpp"
#include "sim/scheduler.hpp"
#include "trading/auth.hpp"

namespace echolyte::sim {

class FakeUserChannel;

/// One market of the fake order book.
struct FakeMarket {
    std::string condition_id;
    std::string question;                                     // the market title
    std::vector<std::pair<std::string, std::string>> tokens;  // (token id, outcome name)
    std::string tick_size = "0.01";
    bool neg_risk = false;
    double min_order_size = 5.0;
    /// Its tokens are Protocol V2 positions, traded on ExchangeV3 (the book routes by this,
    /// not by the form of the token id).
    bool position_v2 = false;
    /// The taker fee schedule (the markets API's feeSchedule): a taker pays
    /// shares × fee_rate × (p × (1 − p))^fee_exponent, floored to 0.00001 pUSD, in pUSD on top
    /// of a buy's price and out of a sale's proceeds; makers pay nothing. 0: a fee-free market.
    double fee_rate = 0.0;
    double fee_exponent = 1.0;
};

/// A scripted answer to the next POST /order that passed authentication and parsing.
struct OrderRefusal {
    enum class Mode {
        error_body,     // HTTP `status` with {"error": message}
        success_false,  // HTTP 200 with success false and errorMsg = message
        hang,           // no answer for `hang_s` seconds (or until the fake stops)
    };
    Mode mode = Mode::error_body;
    int status = 400;
    std::string message;  // "{hash}" is replaced by the order's hash
    double hang_s = 0.0;
    /// How a refusal carries the server's wait (429 and the post-only phase).
    enum class Wait { none, header, body, html };
    Wait wait = Wait::none;
    double wait_s = 0.0;  // the wait stated in the Retry-After header or retry_after_seconds
    std::string code{};   // the body's "code" ("post_only_mode"); "" for none
    /// The order is placed (and its collateral or shares taken) before the answer goes wrong:
    /// a repeat of it is then refused as a duplicate.
    bool place_first = false;

    [[nodiscard]] static OrderRefusal not_enough_balance();
    [[nodiscard]] static OrderRefusal duplicated();
    [[nodiscard]] static OrderRefusal market_closed();
    [[nodiscard]] static OrderRefusal not_ready();
    [[nodiscard]] static OrderRefusal engine_restart_425();
    [[nodiscard]] static OrderRefusal server_error_500();
    [[nodiscard]] static OrderRefusal trading_disabled_503();
    [[nodiscard]] static OrderRefusal refused_with_200(std::string message);
    [[nodiscard]] static OrderRefusal hang(double seconds);
    /// 429 "Too Many Requests" stating `seconds` as the Retry-After header (Wait::header), as
    /// retry_after_seconds in the JSON body (Wait::body), or an HTML page without a wait.
    [[nodiscard]] static OrderRefusal rate_limited(Wait how, double seconds = 0.0);
    /// 503 of the post-only phase after a restart (code post_only_mode, retry_after_seconds).
    [[nodiscard]] static OrderRefusal post_only_mode(double retry_after_s);
    /// 503 "Trading is currently cancel-only. …".
    [[nodiscard]] static OrderRefusal cancel_only_503();
    /// 400 "order {hash} crosses the book".
    [[nodiscard]] static OrderRefusal crosses_book();
    /// 400 "'{address}' address in closed only mode".
    [[nodiscard]] static OrderRefusal closed_only();
    /// Places the order, then answers 500 "could not run the execution".
    [[nodiscard]] static OrderRefusal placed_then_server_error();
    /// Places the order, then gives no answer for `seconds` (the client times out).
    [[nodiscard]] static OrderRefusal placed_then_hang(double seconds);
};

/// An order the fake accepted.
struct AcceptedOrder {
    std::string order_id;  // "0x" + the order's EIP-712 hash
    std::string owner;     // API key
    std::string order_type;
    std::string account;  // address of the API key's owner
    std::string maker;
    std::string signer;
    std::string token_id;
    std::string side;  // "BUY" / "SELL"
    int signature_type = 0;
    int exchange_version = 2;
    std::string maker_amount;
    std::string taker_amount;
    double price = 0.0;  // pUSD per share
    double size = 0.0;   // shares
    std::string body;
    std::string status;      // as answered: "matched", "live" or "delayed"
    bool post_only = false;  // sent with postOnly true
    /// The order as the book holds it now: LIVE (resting, maybe partly filled), MATCHED
    /// (wholly filled) or CANCELED, and the shares filled so far.
    std::string state;
    double size_matched = 0.0;
};

/// How the book treats an order it accepts.
struct OrderBehaviour {
    /// The answer's status: "matched" (a part fills at once), "live" (rests, nothing filled)
    /// or "delayed" (nothing filled yet).
    std::string status = "matched";
    /// The part of a "matched" order filled at once (0 < part <= 1); below 1 the rest rests.
    double fill_now = 1.0;
    /// The resting part fills (as a maker) this many seconds after the answer; negative: only
    /// when fill_resting() says so.
    double fill_after_s = -1.0;
    /// The order's trades fail on chain (MATCHED, RETRYING, FAILED instead of MATCHED, MINED,
    /// CONFIRMED) and the balances move back.
    bool fail_on_chain = false;

    [[nodiscard]] static OrderBehaviour matched() { return {}; }
    [[nodiscard]] static OrderBehaviour rests(double fill_after_s = -1.0) {
        return {"live", 1.0, fill_after_s, false};
    }
    [[nodiscard]] static OrderBehaviour partly(double part, double rest_after_s = -1.0) {
        return {"matched", part, rest_after_s, false};
    }
    [[nodiscard]] static OrderBehaviour fails_on_chain() { return {"matched", 1.0, -1.0, true}; }
};

/// When a trade's later statuses follow its MATCHED, in seconds after it.
struct TradeTiming {
    double mined_s = 0.2;
    double confirmed_s = 0.5;
    double retrying_s = 0.2;
    double failed_s = 0.5;
};

/// One fill of an account's order, or the reversal of one whose trade failed on chain.
struct FillRecord {
    std::string order_id;
    std::string trade_id;
    std::string account;  // lower-case address of the API key's owner
    std::string token_id;
    std::string side;  // "BUY" / "SELL" of the account's order
    double shares = 0.0;
    double usdc = 0.0;      // what the shares cost or brought, at the order's price
    double fee = 0.0;       // the taker fee charged on top (buy) or taken off (sale)
    bool reversal = false;  // the trade failed: shares and collateral went back
};

/// Formerly chose how /markets answered; the list now always answers in the exchange's shape.
enum class MarketsShape { data_list, bare_list, single_map };
/// How /midpoints answers.
enum class MidpointsShape { bare_map, nested_mid, server_error };

/// The exchange's order book (CLOB) on 127.0.0.1 with a port chosen by the system: the public
/// endpoints (/markets paged with next_cursor, /markets-by-token/{id},
/// /markets/{condition_id}, /midpoints, /midpoint, /tick-size, /neg-risk, /book) with scriptable
/// data, and the private side (API credentials, L2 checks, balance-allowance, POST /order with
/// signer recovery, tick, size, balance and duplicate checks, scripted refusals), the account's
/// orders (GET /data/order/{id}, DELETE /order, DELETE /orders) and the user channel
/// (start_user_channel()). Accepted orders fill, rest, fill later or fail on chain as their
/// behaviour says; balances move with the fills, and every trade passes its statuses on the
/// user channel. Every request and every accepted order is recorded.
class FakeClob {
  public:
    /// Idle keep-alive connections are closed after `keep_alive_s` seconds; stop() waits for
    /// that long at most.
    explicit FakeClob(int keep_alive_s = 1);
    ~FakeClob();
    FakeClob(const FakeClob&) = delete;
    FakeClob& operator=(const FakeClob&) = delete;

    /// Binds and serves; false when binding failed.
    bool start();
    /// Releases hanging answers and stops serving.
    void stop();
    [[nodiscard]] std::string base_url() const { return m_http.base_url(); }
    [[nodiscard]] int port() const { return m_http.port(); }
    /// Holds every answer back `ms` milliseconds (a simulated network round trip).
    void set_round_trip_ms(int ms) { m_http.set_round_trip_ms(ms); }

    // ---- public data ----
    void add_market(const FakeMarket& market);
    /// Sets a token's midpoint (the answer carries it as text, as the exchange does).
    void set_midpoint(const std::string& token_id, double mid);
    void set_markets_shape(MarketsShape shape);
    /// Markets per page of the /markets list (default 500).
    void set_markets_page_size(std::size_t n);
    void set_midpoints_shape(MidpointsShape shape);
    /// Answers every request to `path` with this status and body (any method) until cleared; a
    /// path ending in "*" stands for every path that begins with the part before it.
    void override_route(const std::string& path, int status, const std::string& body);
    void clear_override(const std::string& path);

    // ---- the region check (polymarket.com/api/geoblock, served here on loopback) ----
    /// Answers GET /api/geoblock with this country, region and blocked flag (the default: an
    /// open region, "IE").
    void set_geoblock(const std::string& country, bool blocked, const std::string& region = "");
    /// The whole URL of the region check on this server.
    [[nodiscard]] std::string geoblock_url() const { return base_url() + "/api/geoblock"; }

    // ---- private side ----
    /// Collateral balance in base units (millionths) of the account (the key's address); the
    /// default applies to accounts without their own.
    void set_balance(const std::string& account, std::uint64_t base_units);
    void set_default_balance(std::uint64_t base_units);
    [[nodiscard]] std::uint64_t balance(const std::string& account) const;
    /// Shares (base units) of a token held by an account.
    void set_token_balance(const std::string& account, const std::string& token_id,
                           std::uint64_t base_units);
    /// Answers balance-allowance with the older single "allowance" key.
    void use_single_allowance_key(bool on);
    /// Makes POST /auth/api-key fail (derive still works), as when a key exists already.
    void fail_create_api_key(bool on);
    /// Makes both credential calls fail.
    void fail_derive_api_key(bool on);
    /// Registers the funder (maker) an account trades for; orders with another maker are
    /// refused. Without registration any maker is taken.
    void set_funder(const std::string& account, const std::string& funder);
    /// Queues a refusal for the next valid order (first queued, first used).
    void script_order(OrderRefusal refusal);
    /// Ends every answer hanging now (later ones hang again).
    void release_hangs();
    /// Replays the weekly restart from now: every POST /order answers 425 for `restart_s`
    /// seconds, then for `post_only_s` seconds only postOnly orders are taken (others get 503
    /// with code post_only_mode and the seconds left).
    void restart_window(double restart_s, double post_only_s);
    /// The status an accepted order is answered with: "matched" (the default: filled at once at
    /// its price, the buyer's account gets the shares), "live" (resting, nothing filled) or
    /// "delayed" (nothing filled yet).
    void set_order_status(const std::string& status);
    /// The status of the next accepted order only (first queued, first used).
    void script_order_status(const std::string& status);
    /// How accepted orders are treated unless a scripted behaviour applies.
    void set_order_behaviour(const OrderBehaviour& behaviour);
    /// The behaviour of the next accepted order of the token (any token when empty); first
    /// queued, first used.
    void script_order_behaviour(const OrderBehaviour& behaviour, const std::string& token_id = {});
    /// Forgets scripted behaviours no order has used yet.
    void clear_scripted_behaviours();
    /// Fills up to `shares` of a resting order as a maker fill (a trade whose taker is someone
    /// else); false when the order is not open.
    bool fill_resting(const std::string& order_id, double shares);
    /// When the later statuses of trades follow their MATCHED.
    void set_trade_timing(const TradeTiming& timing);
    /// Answers GET /data/order with the older "ORDER_STATUS_" prefix on the status.
    void use_status_prefix(bool on);
    /// GET /data/order answers null for an order that is no longer open, as the exchange has
    /// been seen to do for filled orders.
    void forget_finished_orders(bool on);
    /// Sets the status the book reports for an accepted order (GET /data/order, GET /data/orders),
    /// as the exchange's own statuses go: DELAYED, UNMATCHED, CANCELED_MARKET_RESOLVED ...;
    /// false when the book does not hold the order.
    bool set_book_status(const std::string& order_id, const std::string& status);
    /// Every fill and reversal so far, oldest first.
    [[nodiscard]] std::vector<FillRecord> fills() const;

    // ---- the user channel ----
    /// Starts the user channel beside the book (needs a QCoreApplication in the process); it
    /// takes the credentials this book handed out. False when it could not bind.
    bool start_user_channel();
    /// "ws://127.0.0.1:{port}/ws/user" once started, else "".
    [[nodiscard]] std::string user_channel_url() const;
    /// The user channel (nullptr until started).
    [[nodiscard]] FakeUserChannel* user_channel() { return m_channel.get(); }
    /// Changes the taker fee schedule of a listed token's market (orders taken from now on).
    void set_fee_schedule(const std::string& token_id, double rate, double exponent = 1.0);
    /// Changes a listed token's market tick size (the order book refuses orders off it).
    void set_tick_size(const std::string& token_id, const std::string& tick);
    /// Turns on the exchange's per-signer order bucket: `burst` tokens, refilled at `per_second`.
    /// Every POST /order then carries Poly-RateLimit-Limit, -Remaining and -Reset (a Unix time
    /// in seconds); an order over the limit is answered 429 "Too Many Requests" with Retry-After
    /// (whole seconds). A burst of 0 turns it off (the default).
    void set_order_rate_limit(double per_second, double burst);
    /// Orders refused by the bucket so far.
    [[nodiscard]] int rate_limited_orders() const;
    /// Delays every answer of the private side (balance-allowance, POST /order) by `ms`.
    void set_private_delay_ms(int ms);
    /// Forgets every account's token holdings.
    void clear_token_balances();
    /// Shares (base units) of a token held by an account.
    [[nodiscard]] std::uint64_t token_balance(const std::string& account,
                                              const std::string& token_id) const;

    /// The credentials the fake hands out for an address and nonce (deterministic).
    [[nodiscard]] static trading::ApiCreds creds_for(const std::string& address,
                                                     std::uint64_t nonce);

    // ---- records ----
    [[nodiscard]] std::vector<AcceptedOrder> accepted_orders() const;
    /// Every request seen, oldest first (recorded before it is answered).
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::vector<RecordedRequest> requests_to(const std::string& path) const;
    void clear_requests();
    /// Requests refused for failed L1 or L2 authentication.
    [[nodiscard]] int auth_failures() const;

  private:
    struct Account {
        std::string address;  // lower-case
        std::string secret;
        std::string passphrase;
    };

    void register_public_routes();
    void register_private_routes();
    bool apply_override(const httplib::Request& req, httplib::Response& res);
    void record(const httplib::Request& req);
    /// A handler that records the request before answering it.
    httplib::Server::Handler recorded(
        std::function<void(const httplib::Request&, httplib::Response&)> fn);
    const FakeMarket* market_of(const std::string& token_id) const;

    // Private side (fake_clob_orders.cpp).
    void handle_api_key(const httplib::Request& req, httplib::Response& res, bool create);
    /// The account of an L2-signed request; nullopt (and a 401 answer) when the check fails.
    std::optional<Account> check_l2(const httplib::Request& req, httplib::Response& res);
    void handle_balance(const httplib::Request& req, httplib::Response& res, bool update);
    void handle_order(const httplib::Request& req, httplib::Response& res);

    // The account's orders (fake_clob_book.cpp).
    /// An accepted order's book-keeping: its amounts in base units and what has filled.
    struct BookEntry {
        std::size_t index = 0;  // in m_accepted
        bool buy = true;
        std::uint64_t maker_units = 0;   // what the order gives: pUSD (buy) or shares (sale)
        std::uint64_t taker_units = 0;   // what it receives
        std::uint64_t shares_units = 0;  // the order's size
        std::uint64_t matched_units = 0;
        std::uint64_t paid_units = 0;  // pUSD spent (buy) or received (sale) by its fills
        OrderBehaviour behaviour;
        std::string market;
        std::string outcome;
        double fee_rate = 0.0;  // the market's schedule when the order was taken
        double fee_exponent = 1.0;
        std::int64_t created_at = 0;
        std::vector<std::string> trades;
    };
    /// One trade of an account's order.
    struct TradeEntry {
        std::string id;
        std::string order_id;
        bool maker = false;  // the account's order was the maker
        std::string counterparty_order;
        std::uint64_t shares_units = 0;
        std::uint64_t usdc_units = 0;
        std::uint64_t fee_units = 0;  // the account's taker fee (0 as a maker)
        std::string status;
        std::int64_t match_time = 0;
        std::string tx_hash;
    };
    /// A frame for the user channel: its owner's API key, the market and the text.
    struct Frame {
        std::string owner;
        std::string market;
        std::string text;
    };
    /// Frames collected under the book's lock and sent once it is released.
    using Outbox = std::vector<Frame>;
    /// What the answer to an accepted order says.
    struct Placed {
        std::string status;  // "matched", "live" or "delayed"
        std::string making;  // amounts of the part filled now ("" when none)
        std::string taking;
        std::optional<std::string> trade_id;
        double fill_after_s = -1.0;  // the resting part fills this long after the answer
    };
    void register_book_routes();
    /// Books a checked order whose collateral or shares are reserved (m_mutex held): fills the
    /// part its behaviour says and queues the channel's frames.
    Placed accept_locked(const std::string& order_id, BookEntry entry, AcceptedOrder accepted,
                         Outbox& out);
    /// Fills `q` share units of an open order (m_mutex held) and returns the trade's id.
    std::string fill_locked(const std::string& order_id, std::uint64_t q, bool maker, Outbox& out);
    /// Moves a trade to its next status (and back on FAILED), then schedules the one after.
    void advance_trade(const std::string& trade_id, const std::string& status);
    void schedule_trade(const std::string& trade_id);
    void schedule_fill(const std::string& order_id, double after_s);
    void flush(Outbox& out);
    [[nodiscard]] std::string trade_frame_locked(const TradeEntry& t);
    [[nodiscard]] std::string order_frame_locked(const std::string& order_id,
                                                 const std::string& type);
    void handle_get_order(const httplib::Request& req, httplib::Response& res);
    /// GET /data/orders: the account's open orders, narrowed by `id`, `market` and `asset_id`
    /// (`asset_id` without `market` is refused with 400 since 2026-12-14); one page, cursor
    /// "MA==" in, "LTE=" out.
    void handle_open_orders(const httplib::Request& req, httplib::Response& res);
    void handle_cancel(const httplib::Request& req, httplib::Response& res, bool many);
    void answer_scripted(httplib::Response& res, const OrderRefusal& r, const std::string& order_id,
                         const std::string& address);
    void hang_for(double seconds);
    /// The restart window's answer to an order, when one is under way; false otherwise.
    bool refuse_in_restart(bool post_only, httplib::Response& res);
    /// Takes a token of the account's order bucket and sets the limiter's headers; false (and a
    /// 429 answer) when the bucket is empty.
    bool take_order_token(const std::string& account, httplib::Response& res);
    void private_delay() const;

    HttpFake m_http;
    mutable std::mutex m_mutex;
    std::vector<FakeMarket> m_markets;
    std::map<std::string, double> m_midpoints;
    MarketsShape m_markets_shape = MarketsShape::data_list;
    std::size_t m_markets_page = 500;
    MidpointsShape m_midpoints_shape = MidpointsShape::bare_map;
    std::map<std::string, std::pair<int, std::string>> m_overrides;
    std::string m_geo_country = "IE";
    std::string m_geo_region = "L";
    bool m_geo_blocked = false;

    std::map<std::string, Account> m_accounts;  // by API key
    std::map<std::string, std::uint64_t> m_balances;
    std::map<std::pair<std::string, std::string>, std::uint64_t> m_token_balances;
    std::uint64_t m_default_balance = 1'000'000'000'000;  // 1,000,000 pUSD
    bool m_single_allowance = false;
    bool m_fail_create = false;
    bool m_fail_derive = false;
    std::map<std::string, std::string> m_funders;  // lower-case account -> lower-case funder
    std::deque<OrderRefusal> m_script;
    std::vector<AcceptedOrder> m_accepted;
    std::set<std::string> m_order_ids;
    int m_auth_failures = 0;

    RequestLog m_log;
    std::condition_variable m_hang_cv;
    std::uint64_t m_releases = 0;  // release_hangs() calls so far
    bool m_stopping = false;

    std::chrono::steady_clock::time_point m_restart_until{};
    std::chrono::steady_clock::time_point m_post_only_until{};
    OrderBehaviour m_behaviour;
    std::deque<std::pair<std::string, OrderBehaviour>> m_behaviour_script;  // (token, behaviour)
    std::map<std::string, BookEntry> m_book;         // by lower-case order id
    std::map<std::string, TradeEntry> m_trade_book;  // by trade id
    std::vector<FillRecord> m_fills;
    TradeTiming m_timing;
    bool m_status_prefix = false;
    bool m_forget_finished = false;
    std::uint64_t m_frame_variant = 0;
    Scheduler m_scheduler;
    std::unique_ptr<FakeUserChannel> m_channel;
    int m_private_delay_ms = 0;
    /// The per-signer order buckets: tokens and when they were counted, by account.
    double m_bucket_rate = 0.0;
    double m_bucket_burst = 0.0;
    std::map<std::string, std::pair<double, std::chrono::steady_clock::time_point>> m_buckets;
    int m_rate_limited = 0;
    std::uint64_t m_trades = 0;
};

}  // namespace echolyte::sim
