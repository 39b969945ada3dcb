#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/fake_clob.hpp"
#include "sim/fake_gamma.hpp"
#include "sim/fake_node.hpp"
#include "sim/fake_token_facts.hpp"
#include "sim/http_fake.hpp"

namespace echolyte::sim {

/// The most traders one sandbox plays.
inline constexpr int MAX_SANDBOX_TRADERS = 20;

/// How the scripted market behaves.
struct SandboxConfig {
    /// Scripted events per second (fills, redeems, a chain outage).
    double fills_per_second = 1.0;
    /// Length of the script in seconds from its first event; 0: no limit.
    double duration_s = 0.0;
    /// Number of scenes the script plays (20 make one cycle of the first trader; the other
    /// traders' scenes come on top); 0: no limit. The script ends at whichever limit comes
    /// first and otherwise runs until stop().
    int scene_limit = 0;
    /// Seed of the script: the same seed gives the same markets, trades and prices.
    std::uint64_t seed = 1;
    /// Wait for the copy engine's chain subscription before the lead-in (at most a minute).
    bool wait_for_engine = true;
    /// Pause before the first event, so that the copy engine's warm-up (which drops what
    /// arrives meanwhile) is over. The trader's history names more than ten tokens, so a
    /// fresh engine warms up in two steps.
    double lead_in_s = 3.0;
    /// The data API lists a fill this long after the chain has it.
    double activity_lag_s = 1.0;
    /// Collateral of the account at the order book, USDC.
    double account_balance_usdc = 5000.0;
    /// Drop the chain connection in every fifth script cycle, the first included; the fill
    /// that follows reaches the program through the activity feed only.
    bool chain_outages = true;
    /// Traders the script plays, 1 to MAX_SANDBOX_TRADERS (others are brought into the range).
    /// The first plays the cycle of scenes described at SandboxMarket; the others trade
    /// between its scenes. With one, the script is the first trader's alone.
    int traders = 1;
};

/// One trader the sandbox plays, with the copy parameters its settings give it.
struct SandboxTrader {
    std::string wallet;  // from the seed
    std::string label;   // "Tarvik" for the first
    double ratio = 0.0;  // copy ratio, a fraction (distinct for every trader)
    double min_orig_bet = 0.0;
};

/// The throwaway identities of one sandbox: a fresh random key for every market object, good
/// for nothing but this loopback order book.
struct SandboxIdentity {
    std::string private_key;             // "0x" + 64 hex digits
    std::string signer;                  // the key's address
    std::string funder;                  // the trading wallet the orders are made for
    std::string trader;                  // the first copied trader's wallet (from the seed)
    std::string node_key;                // the node provider key (part of the node's URL)
    std::vector<SandboxTrader> traders;  // every trader played, the first first
};

/// One event the script played, for the tests and the benchmark: one trader's fill (its logs in
/// one transaction) or redeem. A match of two traders of the script is two events with the same
/// transaction hash, one for each.
struct ScriptedEvent {
    enum class Kind { fill, redeem, outage };
    Kind kind = Kind::fill;
    std::string trader;  // the wallet of the trader who traded or redeemed; empty for an outage
    std::string tx_hash;
    std::string token_id;
    std::string title;
    std::string outcome;
    std::string side;       // "BUY" / "SELL" for fills, empty otherwise
    double price = 0.0;     // USDC per share
    double usdc = 0.0;      // size in USDC (a redeem's payout)
    double shares = 0.0;    // shares of the trader
    int logs = 0;           // the trader's logs in the transaction (0 for redeems and outages)
    bool on_chain = false;  // at least one log reached a subscription of the node
    bool neg_risk = false;
    bool position_v2 = false;  // a Protocol V2 position (ExchangeV3)
    double wall_time = 0.0;
};

/// One market of the simulated exchange.
struct SandboxMarketInfo {
    std::string condition_id;
    std::string title;
    std::vector<std::pair<std::string, std::string>> tokens;  // (token id, outcome)
    bool neg_risk = false;
    bool position_v2 = false;
    std::string tick = "0.01";
};

/// A simulated market on 127.0.0.1: the fake node, data API, markets API and order book with a
/// scripted trader. The trader's fills arrive as V2 OrderFilled logs over the node's subscription
/// and, a little later, in the data API's activity: buys and sells on several markets with titles
/// and outcomes, a neg-risk market, a Protocol V2 position, redeems of resolved markets (one
/// activity row per outcome), a
/// price that drifts to 0.99, trades the copy filters skip, one too small for the order book
/// and a dropped chain connection. The order book treats the copies as the real one may: most
/// fill at once, some rest and fill a little later, one fills in part and rests, one matched
/// trade fails on chain; its user channel reports each step. The account's positions follow
/// the fills. The script runs on its own thread until its duration ends or stop().
///
/// With several traders, each has its own wallet and history, its fills carry its wallet as
/// the maker (topics[2]) and its activity rows its wallet as `proxy_wallet`; the others trade
/// between the first trader's scenes (whose trades stay what they are with one trader), on
/// markets of their own: each buys and later sells part; two of them buy the same token, one
/// sells half of it while the other keeps it, and the market resolves and both redeem; and the
/// same two meet in one match (one transaction, a log for each, each the maker of its own).
class SandboxMarket {
  public:
    explicit SandboxMarket(SandboxConfig config = {});
    ~SandboxMarket();
    SandboxMarket(const SandboxMarket&) = delete;
    SandboxMarket& operator=(const SandboxMarket&) = delete;

    /// Starts the three servers and lists the markets, the trader's history and the account's
    /// positions. Needs a QCoreApplication in the process. False when a server could not bind.
    bool start();
    /// Starts the script thread (after start()).
    void start_script();
    /// Ends the script and stops the servers; safe to call twice.
    void stop();
    /// True once the script has played its whole duration (never for an endless script).
    [[nodiscard]] bool script_done() const { return m_done.load(); }

    /// ECHOLYTE_DATA_API, ECHOLYTE_GAMMA_API, ECHOLYTE_CLOB_HOST, ECHOLYTE_CLOB_WS,
    /// ECHOLYTE_NODE_WS, ECHOLYTE_NODE_HTTP and ECHOLYTE_GEOBLOCK_URL for this market.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> endpoint_env() const;
    /// The program's settings for this market: PRIVATE_KEY, WALLET_ADDRESS, ALCHEMY_KEY,
    /// TARGET_WALLET (the first trader) and SIGNATURE_TYPE; with several traders, for the n-th
    /// (n = 2, 3, ...) TRADER_n_WALLET, TRADER_n_LABEL, TRADER_n_RATIO and TRADER_n_MIN_ORIG_BET.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> settings() const;
    [[nodiscard]] const SandboxIdentity& identity() const { return m_id; }
    [[nodiscard]] const SandboxConfig& config() const { return m_config; }
    /// The lasting markets (traded in every cycle of the script).
    [[nodiscard]] const std::vector<SandboxMarketInfo>& markets() const { return m_markets; }

    /// Every event played so far, oldest first.
    [[nodiscard]] std::vector<ScriptedEvent> events() const;

    /// One trade of a trader (by index, the first by default) on a lasting market, outside the
    /// script (benchmarks, tests): `usdc` at `cents` per share in one transaction of `logs`
    /// fills, pushed to the node now and listed in the activity after the lag. Not while the
    /// script runs.
    ScriptedEvent trade(std::size_t market, int outcome, bool buy, int cents, double usdc,
                        int logs = 1, std::size_t trader = 0);

    [[nodiscard]] FakeNode& node() { return m_node; }
    /// "http://127.0.0.1:{port}" of the data API (/v2/activity and /v2/positions).
    [[nodiscard]] std::string data_api_url() const { return m_data.base_url(); }
    /// Requests the data API has answered at /activity.
    [[nodiscard]] int activity_requests() const { return m_activity_requests.load(); }
    /// The requests the data API has had at one route ("/v2/activity", "/v2/positions", ...),
    /// oldest first, with their parameters and arrival times (see most_in_window).
    [[nodiscard]] std::vector<RecordedRequest> data_requests(const std::string& path) const {
        return m_data.requests_to(path);
    }
    [[nodiscard]] FakeClob& clob() { return m_clob; }
    /// Answers /v2/activity with this status and body (sent as `content_type`) instead of the
    /// activity, until clear_activity_fault(): the data API failing.
    void set_activity_fault(int status, std::string body,
                            std::string content_type = "application/json");
    void clear_activity_fault();
    [[nodiscard]] FakeGamma& gamma() { return m_gamma; }

  private:
    /// The account's holding of one token, as the order book filled it.
    struct Holding {
        std::string token;
        double shares = 0.0;
        double cost = 0.0;
    };

    /// Scenes of one cycle of the first trader.
    static constexpr int CYCLE_SCENES = 20;
    /// The role of the market that two of the other traders share (see cycle_market).
    static constexpr int ROLE_SHARED = 3;

    /// One side of a match: a trader's order on one outcome.
    struct Leg {
        std::size_t trader = 0;
        int outcome = 0;
        bool buy = true;
        int cents = 50;
    };
    /// A scene of a cycle: one of the first trader's (`crowd` false) or of the others'.
    struct Scene {
        bool crowd = false;
        int index = 0;
        std::size_t trader = 0;  // the trader of a crowd scene that is one trader's
    };

    // The script (sandbox_script.cpp).
    void run_script();
    void play_scene(int scene, int cycle);
    void drift_step();
    ScriptedEvent fill(std::size_t trader, const SandboxMarketInfo& m, int outcome, bool buy,
                       int cents, long long shares_h, int logs, bool chain);
    ScriptedEvent buy(std::size_t trader, const SandboxMarketInfo& m, int outcome, int cents,
                      double usdc, int logs = 1, bool chain = true);
    void sell_part(std::size_t trader, const SandboxMarketInfo& m, int outcome, int cents,
                   double part);
    /// The trader redeems its shares of a resolved market (one activity row per outcome) and
    /// the account's shares of it are settled.
    void redeem(std::size_t trader, const SandboxMarketInfo& m, int outcome, bool won);
    /// A fill of the trader, without its transaction.
    [[nodiscard]] ScriptedEvent fill_event(std::size_t trader, const SandboxMarketInfo& m,
                                           int outcome, bool buy, int cents,
                                           long long shares_h) const;
    /// The activity row of one trader's fill.
    void publish_fill(std::size_t trader, const ScriptedEvent& ev, const SandboxMarketInfo& m,
                      int outcome);
    /// Books a fill into the trader's shares and sets the token's price.
    void note_trade(std::size_t trader, const ScriptedEvent& ev);
    /// One V2 OrderFilled log of `maker`'s order, `taker_topic` the other side of it.
    [[nodiscard]] nlohmann::json fill_log(const std::string& exchange, const std::string& token,
                                          bool buy, long long shares_h, int cents,
                                          const std::string& maker, const std::string& taker_topic,
                                          const std::string& tx_hash, int index);
    /// The shares (in hundredths) each trader holds of each token, as the script played them.
    std::map<std::string, long long>& held(std::size_t trader);
    void outage(const SandboxMarketInfo& m, int outcome, int cents, double usdc);
    /// A buy of the trader in a block made long ago (as after a long outage), which nobody
    /// hears live and the data API no longer lists among new trades: the program's back-fill
    /// finds it, too old to copy. Not one of the script's events.
    void stale_fill(const SandboxMarketInfo& m, int outcome, int cents, double usdc);
    const SandboxMarketInfo& cycle_market(int role, int cycle);

    // The other traders (sandbox_crowd.cpp).
    /// The scenes of one cycle: the first trader's, with the others' between them.
    [[nodiscard]] std::vector<Scene> cycle_scenes() const;
    void play_crowd_scene(const Scene& scene, int cycle);
    /// Lists the others' markets and their histories (with more than one trader).
    void start_crowd();
    /// `maker`'s resting order fills against `taker`'s, `shares_h` hundredths of shares in one
    /// transaction: a log for each (the maker's names the taker, the taker's summary the
    /// exchange), each listed in its trader's activity.
    void match(const SandboxMarketInfo& m, const Leg& maker, const Leg& taker, long long shares_h);
    /// The two traders who share a token and meet in a match: the second and third (the
    /// second and first with two traders).
    [[nodiscard]] std::pair<std::size_t, std::size_t> crowd_pair() const;
    [[nodiscard]] int cents_between(int lo, int hi);
    [[nodiscard]] double usdc_between(double lo, double hi);
    [[nodiscard]] std::string random_hash();

    // The market side (sandbox_market.cpp).
    void list_market(const SandboxMarketInfo& m, double first_mid);
    /// The trader's recent past on the known markets, listed in the activity at once.
    void seed_history(std::size_t trader, const std::vector<SandboxMarketInfo>& known);
    void publish_activity(const nlohmann::json& item, double lag_s);
    void flush_activity();
    /// Books the fills of the account's orders since the last call into its holdings (buys add
    /// shares, sales remove them, a trade that failed on chain is undone). Any thread.
    void sync_account();
    /// The account's position rows as the data API lists them: manual ones, then holdings.
    [[nodiscard]] nlohmann::json positions_body();
    /// The activity rows the data API lists for a user (every row when empty), newest first.
    [[nodiscard]] nlohmann::json activity_body(const std::string& user);
    /// Removes a resolved token from the account, crediting a win at 1 USDC per share.
    void settle_account(const std::string& token, bool won);
    void record(const ScriptedEvent& ev);
    /// Sleeps up to `seconds`, keeping the activity feed current; false once stopped.
    bool pause(double seconds);
    [[nodiscard]] bool stopping() const { return m_stop.load(); }

    SandboxConfig m_config;
    SandboxIdentity m_id;
    FakeNode m_node;
    HttpFake m_data;  // the data API: /v2/activity and /v2/positions
    FakeClob m_clob;
    FakeGamma m_gamma;
    FakeTokenFacts m_tokens;  // the data API's /v2/tokens
    bool m_started = false;

    // Script state: used by one thread at a time (the script thread once it runs).
    std::mt19937_64 m_rng;        // the first trader's draws
    std::mt19937_64 m_crowd_rng;  // the other traders' draws, so the first's stay the same
    std::mt19937_64* m_draw = &m_rng;
    std::vector<SandboxMarketInfo> m_markets;
    std::vector<SandboxMarketInfo> m_crowd_markets;  // lasting markets of the other traders
    std::map<std::pair<int, int>, SandboxMarketInfo> m_cycle_markets;  // (role, cycle)
    std::vector<std::map<std::string, long long>> m_held_h;            // per trader, per token
    std::string m_drift_token;
    double m_drift_from = 0.0;
    int m_drift_steps = -1;

    // Activity feed: written by the script thread (or trade() callers), read by the server.
    std::mutex m_activity_mutex;
    std::deque<std::pair<double, nlohmann::json>> m_pending_activity;  // (due, item)
    std::deque<nlohmann::json> m_activity;                             // newest first
    struct ActivityFault {
        int status = 500;
        std::string body;
        std::string content_type;
    };
    std::optional<ActivityFault> m_activity_fault;
    std::atomic<int> m_activity_requests{0};

    // The account: the order book's server threads and the script thread.
    std::mutex m_account_mutex;
    std::size_t m_synced_fills = 0;
    std::vector<Holding> m_holdings;
    nlohmann::json m_manual_positions = nlohmann::json::array();
    std::map<std::string, std::pair<std::string, std::string>>
        m_names;  // token -> (title, outcome)

    mutable std::mutex m_events_mutex;
    std::vector<ScriptedEvent> m_events;

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::mutex m_wait_mutex;
    std::condition_variable m_wait_cv;
};

/// A 256-bit token id (decimal) from a label: a CTF position id, which is a hash, or a
/// Protocol V2 position id (bits 40..103 zero) when `position_v2`.
[[nodiscard]] std::string sandbox_token_id(const std::string& label, bool position_v2);

/// A lasting market of the sandbox with the seed: its condition and token ids come from the
/// seed and title.
[[nodiscard]] SandboxMarketInfo sandbox_market_info(
    std::uint64_t seed, const std::string& title,
    const std::pair<std::string, std::string>& outcomes, bool neg_risk = false,
    bool position_v2 = false, const std::string& tick = "0.01");

}  // namespace echolyte::sim
