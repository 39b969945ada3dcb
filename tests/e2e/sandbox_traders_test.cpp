// The simulated market playing several traders: their fills on chain and in the data API, the
// token two of them share, the match in which two meet, and the node's log filters that a feed
// of several traders subscribes with.
#include <gtest/gtest.h>

#include <httplib.h>

#include <QThread>
#include <QUrl>
#include <QWebSocket>

#include <map>
#include <set>
#include <sstream>

#include "app/cli_modes.hpp"
#include "app/sandbox.hpp"
#include "core/text.hpp"
#include "monitor/contracts.hpp"
#include "settings/settings.hpp"
#include "settings/validation.hpp"
#include "sim/fake_node.hpp"
#include "sim/sandbox_market.hpp"
#include "support.hpp"

namespace app = echolyte::app;
namespace e2e = echolyte::e2e;
namespace monitor = echolyte::monitor;
namespace settings = echolyte::settings;
namespace sim = echolyte::sim;

namespace {

using nlohmann::json;
using Kind = sim::ScriptedEvent::Kind;

const std::string V2_TOPIC(monitor::ORDER_FILLED_V2_TOPIC);

/// A quick script without a copy engine; every fill reaches the chain.
sim::SandboxConfig quick(int traders, int scenes) {
    sim::SandboxConfig c;
    c.seed = 7;
    c.traders = traders;
    c.fills_per_second = 200.0;
    c.scene_limit = scenes;
    c.wait_for_engine = false;
    c.lead_in_s = 0.0;
    c.activity_lag_s = 0.0;
    c.chain_outages = false;
    return c;
}

/// Plays the script to its scene limit.
void play(sim::SandboxMarket& market) {
    ASSERT_TRUE(market.start());
    market.start_script();
    ASSERT_TRUE(e2e::wait_for([&] { return market.script_done(); }, 20000));
}

/// A JSON-RPC call to the node's HTTP side: its result, or its error object.
json node_call(sim::FakeNode& node, const std::string& method, const json& params) {
    const std::string base = node.http_base();  // "http://127.0.0.1:{port}/v2/"
    const auto slash = base.find('/', std::string("http://").size());
    httplib::Client client(base.substr(0, slash));
    auto res = client.Post(
        base.substr(slash) + "key",
        json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}.dump(),
        "application/json");
    if (!res) return json{{"error", "no answer"}};
    const json body = json::parse(res->body, nullptr, false);
    return body.contains("result") ? body["result"] : body.value("error", json());
}

/// eth_getLogs over the last blocks with `filter`.
json recent_logs(sim::FakeNode& node, json filter) {
    const std::uint64_t head = node.block_number();
    std::ostringstream from;
    from << "0x" << std::hex << (head > 500 ? head - 500 : 0);
    filter["fromBlock"] = from.str();
    filter["toBlock"] = "latest";
    return node_call(node, "eth_getLogs", json::array({filter}));
}

std::string maker_of(const json& log) {
    return log["topics"][2].get<std::string>();
}

/// The trader's activity rows as the data API lists them.
json activity_of(sim::SandboxMarket& market, const std::string& wallet) {
    httplib::Client client(market.data_api_url());
    auto res = client.Get("/v2/activity?user=" + wallet + "&limit=500");
    if (!res || res->status != 200) return json::array();
    return json::parse(res->body)["data"];
}

std::string fingerprint(const std::vector<sim::ScriptedEvent>& events) {
    std::ostringstream s;
    for (const auto& e : events)
        s << static_cast<int>(e.kind) << '|' << e.token_id << '|' << e.side << '|' << e.price << '|'
          << e.usdc << '|' << e.logs << '\n';
    return s.str();
}

TEST(SandboxTraders, EachHasItsWalletLabelAndRatioInTheSettings) {
    sim::SandboxMarket one(quick(1, 0));
    sim::SandboxMarket three(quick(3, 0));
    const auto& id = three.identity();
    ASSERT_EQ(id.traders.size(), 3u);
    EXPECT_EQ(one.identity().traders.size(), 1u);
    // The first trader is the one a sandbox of one trader plays.
    EXPECT_EQ(id.trader, one.identity().trader);
    EXPECT_EQ(id.traders[0].wallet, id.trader);
    std::set<std::string> wallets;
    std::set<double> ratios;
    for (const auto& t : id.traders) {
        EXPECT_FALSE(settings::check_value("TARGET_WALLET", t.wallet)) << t.wallet;
        wallets.insert(t.wallet);
        ratios.insert(t.ratio);
    }
    EXPECT_EQ(wallets.size(), 3u);
    EXPECT_EQ(ratios.size(), 3u);
    EXPECT_EQ(id.traders[0].label, "Tarvik");
    EXPECT_EQ(id.traders[1].label, "Orsa");
    EXPECT_EQ(id.traders[2].label, "Belen");

    std::map<std::string, std::string> values;
    for (const auto& [k, v] : three.settings()) values[k] = v;
    EXPECT_EQ(values["TARGET_WALLET"], id.traders[0].wallet);
    EXPECT_EQ(values["TRADER_2_WALLET"], id.traders[1].wallet);
    EXPECT_EQ(values["TRADER_3_WALLET"], id.traders[2].wallet);
    EXPECT_EQ(values["TRADER_2_LABEL"], "Orsa");
    EXPECT_EQ(values["TRADER_2_RATIO"], "0.02");
    EXPECT_EQ(values["TRADER_3_RATIO"], "0.005");
    EXPECT_EQ(values["TRADER_3_MIN_ORIG_BET"], "50.0");
    EXPECT_FALSE(values.contains("TRADER_1_WALLET"));
    EXPECT_FALSE(values.contains("TRADER_4_WALLET"));
    // One trader: the settings are what they always were.
    for (const auto& [k, v] : one.settings()) EXPECT_EQ(k.rfind("TRADER_", 0), std::string::npos);
    // Out of range: brought into 1..20.
    EXPECT_EQ(sim::SandboxMarket(quick(0, 0)).identity().traders.size(), 1u);
    EXPECT_EQ(sim::SandboxMarket(quick(99, 0)).identity().traders.size(),
              static_cast<std::size_t>(sim::MAX_SANDBOX_TRADERS));
}

TEST(SandboxTraders, ThreeTradersFillAsTheirOwnMakersShareATokenAndMeet) {
    constexpr int CYCLE = 32;  // the first trader's 20 scenes and the others' 12
    sim::SandboxMarket market(quick(3, CYCLE));
    play(market);
    QThread::msleep(150);  // the feed lists the last items on the script's next pause
    const auto events = market.events();
    const auto& traders = market.identity().traders;

    // The first trader plays exactly what it plays alone.
    sim::SandboxMarket alone(quick(1, 20));
    play(alone);
    std::vector<sim::ScriptedEvent> first;
    for (const auto& e : events)
        if (e.trader.empty() || e.trader == traders[0].wallet) first.push_back(e);
    EXPECT_EQ(fingerprint(first), fingerprint(alone.events()));
    alone.stop();

    // Every fill's logs name its trader as their maker, and each trader's activity lists
    // exactly its own fills and redeems under its wallet.
    std::map<std::string, std::set<std::string>> fills, played;  // wallet -> transactions
    for (const auto& e : events) {
        played[e.trader].insert(e.tx_hash);
        if (e.kind == Kind::fill) fills[e.trader].insert(e.tx_hash);
    }
    ASSERT_EQ(played.size(), 3u);
    for (const auto& t : traders) {
        const json logs = recent_logs(
            market.node(), {{"topics", {V2_TOPIC, nullptr, sim::address_topic(t.wallet)}}});
        ASSERT_TRUE(logs.is_array()) << logs.dump();
        std::set<std::string> on_chain;
        for (const auto& log : logs) on_chain.insert(log["transactionHash"].get<std::string>());
        EXPECT_EQ(on_chain, fills[t.wallet]) << t.label;
        std::set<std::string> listed;
        const double script_start = events.front().wall_time - 1.0;
        for (const auto& row : activity_of(market, t.wallet)) {
            EXPECT_EQ(row["proxy_wallet"], echolyte::core::to_lower(t.wallet));
            EXPECT_EQ(row["name"], t.label);
            if (row["timestamp"].get<double>() >= script_start)  // not its history
                listed.insert(row["transaction_hash"].get<std::string>());
        }
        EXPECT_EQ(listed, played[t.wallet]) << t.label;
    }
    const auto requests = market.data_requests("/v2/activity");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(sim::most_in_window(requests, 60.0), 3);
    std::set<std::string> users;
    for (const auto& r : requests) users.insert(r.params.find("user")->second);
    EXPECT_EQ(users.size(), 3u);

    // Orsa and Belen both buy one token; Orsa sells half of hers while Belen keeps hers; the
    // market resolves and each redeems what she holds.
    const std::string orsa = traders[1].wallet, belen = traders[2].wallet;
    std::map<std::pair<std::string, std::string>, double> bought, sold, redeemed;
    for (const auto& e : events) {
        const auto key = std::make_pair(e.trader, e.token_id);
        if (e.kind == Kind::redeem) redeemed[key] += e.shares;
        if (e.kind == Kind::fill) (e.side == "BUY" ? bought : sold)[key] += e.shares;
    }
    std::string shared;
    for (const auto& [key, shares] : bought)
        if (key.first == orsa && bought.contains({belen, key.second}) &&
            redeemed.contains({belen, key.second}))
            shared = key.second;
    ASSERT_FALSE(shared.empty());
    const auto orsa_has = std::make_pair(orsa, shared), belen_has = std::make_pair(belen, shared);
    EXPECT_GT(sold[orsa_has], 0.0);
    EXPECT_FALSE(sold.contains(belen_has));
    EXPECT_NEAR(redeemed[orsa_has], bought[orsa_has] - sold[orsa_has], 1e-9);
    EXPECT_NEAR(redeemed[belen_has], bought[belen_has], 1e-9);

    // Orsa and Belen meet in one match: one transaction, a log for each, each the maker of her
    // own; Orsa's resting order names Belen as its taker, Belen's summary the exchange.
    std::map<std::string, std::vector<sim::ScriptedEvent>> by_tx;
    for (const auto& e : events)
        if (e.kind == Kind::fill) by_tx[e.tx_hash].push_back(e);
    int matches = 0;
    for (const auto& [tx, sides] : by_tx) {
        if (sides.size() < 2) continue;
        ++matches;
        ASSERT_EQ(sides.size(), 2u);
        EXPECT_EQ(sides[0].trader, orsa);
        EXPECT_EQ(sides[1].trader, belen);
        EXPECT_EQ(sides[0].shares, sides[1].shares);
        EXPECT_NEAR(sides[0].price + sides[1].price, 1.0, 1e-9);  // each buys one outcome
        const json logs = recent_logs(market.node(), {{"topics", json::array({V2_TOPIC})}});
        std::vector<json> of_tx;
        for (const auto& log : logs)
            if (log["transactionHash"] == tx) of_tx.push_back(log);
        ASSERT_EQ(of_tx.size(), 2u);
        EXPECT_EQ(maker_of(of_tx[0]), sim::address_topic(orsa));
        EXPECT_EQ(of_tx[0]["topics"][3], sim::address_topic(belen));
        EXPECT_EQ(maker_of(of_tx[1]), sim::address_topic(belen));
        EXPECT_EQ(of_tx[1]["topics"][3],
                  sim::address_topic(of_tx[1]["address"].get<std::string>()));
    }
    EXPECT_EQ(matches, 1);
    market.stop();
}

TEST(SandboxTraders, TwoAndTwentyTradersEachTradeAndOnePairMeets) {
    // One cycle: the first trader's 20 scenes, each other's buy and sale, the pair's 8.
    for (const int n : {2, 20}) {
        sim::SandboxMarket market(quick(n, 20 + 2 * (n - 1) + 8));
        play(market);
        const auto& traders = market.identity().traders;
        std::map<std::string, int> fills;
        std::map<std::string, std::vector<std::string>> sides;  // tx -> traders
        for (const auto& e : market.events()) {
            if (e.kind != Kind::fill) continue;
            ++fills[e.trader];
            sides[e.tx_hash].push_back(e.trader);
        }
        EXPECT_EQ(fills.size(), traders.size()) << n;
        std::vector<std::vector<std::string>> matches;
        for (const auto& [tx, who] : sides)
            if (who.size() > 1) matches.push_back(who);
        ASSERT_EQ(matches.size(), 1u) << n;
        // With two traders the second meets the first.
        EXPECT_EQ(matches[0],
                  (std::vector<std::string>{traders[1].wallet, traders[n == 2 ? 0 : 2].wallet}));
        market.stop();
    }
}

/// Logs of three makers on two exchanges (four topics each, as V2 fills have), and one of the
/// old three-topic layout.
class NodeFilters : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_node.start());
        m_node.set_block_interval_ms(0);
        for (int i = 0; i < 3; ++i) {
            const std::string exchange(monitor::CURRENT_EXCHANGES[i == 2 ? 1 : 0]);
            (void)m_node.push_log(
                sim::FakeNode::make_log(exchange,
                                        {V2_TOPIC, hash(static_cast<char>('a' + i)),
                                         sim::address_topic(MAKERS[i]), hash('e')},
                                        {sim::abi_word("0")}, hash(static_cast<char>('0' + i))));
        }
        (void)m_node.push_log(sim::FakeNode::make_log(
            std::string(monitor::CURRENT_EXCHANGES[0]),
            {std::string(monitor::ORDER_FILLED_TOPIC), hash('d'), sim::address_topic(MAKERS[0])},
            {sim::abi_word("0")}, hash('9')));
    }

    static std::string hash(char c) { return "0x" + std::string(64, c); }
    /// The transactions (by their last digit) eth_getLogs finds, or the error's message.
    std::string found(const json& filter) {
        const json result = recent_logs(m_node, filter);
        if (!result.is_array()) return "error: " + result.value("message", result.dump());
        std::string out;
        for (const auto& log : result) out += log["transactionHash"].get<std::string>().back();
        return out;
    }

    const std::string MAKERS[3] = {"0x1111111111111111111111111111111111111111",
                                   "0x2222222222222222222222222222222222222222",
                                   "0x3333333333333333333333333333333333333333"};
    sim::FakeNode m_node;
};

TEST_F(NodeFilters, TopicsArePositionsOfOneTopicAListOrNullAsOnARealNode) {
    const std::string t1 = sim::address_topic(MAKERS[0]), t3 = sim::address_topic(MAKERS[2]);
    const std::string neg_risk(monitor::CURRENT_EXCHANGES[1]);
    const std::string exchange(monitor::CURRENT_EXCHANGES[0]);
    const std::string old(monitor::ORDER_FILLED_TOPIC);
    const std::pair<json, std::string> cases[] = {
        {json::object(), "0129"},
        {{{"topics", {V2_TOPIC, nullptr, t1}}}, "0"},
        {{{"topics", {V2_TOPIC, nullptr, {t1, t3}}}}, "02"},
        {{{"topics", {{V2_TOPIC, old}, nullptr, t1}}}, "09"},
        // A null among the topics of a position, or an empty list, takes any topic.
        {{{"topics", {V2_TOPIC, nullptr, {t1, nullptr}}}}, "012"},
        {{{"topics", {V2_TOPIC, json::array(), json::array(), nullptr}}}, "012"},
        // A position beyond the log's topics never matches, even a null one.
        {{{"topics", {old, nullptr, nullptr, nullptr}}}, ""},
        {{{"topics", {old, nullptr, nullptr}}}, "9"},
        {{{"address", neg_risk}}, "2"},
        {{{"address", {neg_risk, exchange}}, {"topics", json::array({V2_TOPIC})}}, "012"},
        {{{"address", json::array({neg_risk})}, {"topics", {V2_TOPIC, nullptr, t1}}}, ""},
        {{{"address", nullptr}, {"topics", nullptr}}, "0129"},
        // Refused as a node refuses them.
        {{{"topics", {V2_TOPIC, nullptr, t1, nullptr, nullptr}}},
         "error: invalid argument 0: exceed max topics"},
        {{{"topics", json::array({"0x1234"})}}, "error: invalid argument 0: invalid topic(s)"},
        {{{"topics", {V2_TOPIC, nullptr, {t1, 5}}}}, "error: invalid argument 0: invalid topic(s)"},
        {{{"topics", V2_TOPIC}}, "error: invalid argument 0: invalid topic(s)"},
        {{{"address", "0x12"}}, "error: invalid argument 0: invalid address: \"0x12\""},
        {{{"address", {neg_risk, "0x12"}}},
         "error: invalid argument 0: invalid address at index 1: \"0x12\""},
    };
    for (const auto& [filter, want] : cases) EXPECT_EQ(found(filter), want) << filter.dump();
}

/// A WebSocket client of the node, on this thread.
class NodeClient {
  public:
    explicit NodeClient(const std::string& url) {
        QObject::connect(&m_ws, &QWebSocket::textMessageReceived, [this](const QString& t) {
            m_in.push_back(json::parse(t.toStdString()));
        });
        m_ws.open(QUrl(QString::fromStdString(url)));
    }
    bool connected() {
        return e2e::wait_for([this] { return m_ws.state() == QAbstractSocket::ConnectedState; },
                             5000);
    }
    /// Sends a request and returns its answer (result or error).
    json call(int id, const std::string& method, const json& params) {
        m_ws.sendTextMessage(QString::fromStdString(
            json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump()));
        json answer;
        e2e::wait_for(
            [&] {
                for (const auto& m : m_in)
                    if (m.value("id", -1) == id) answer = m.contains("result") ? m["result"] : m;
                return !answer.is_null();
            },
            5000);
        return answer;
    }
    /// The makers (topics[2]) of the logs heard on each subscription.
    std::map<std::string, std::vector<std::string>> heard() {
        std::map<std::string, std::vector<std::string>> out;
        for (const auto& m : m_in)
            if (m.value("method", "") == "eth_subscription")
                out[m["params"]["subscription"].get<std::string>()].push_back(
                    m["params"]["result"]["topics"][2].get<std::string>());
        return out;
    }

  private:
    QWebSocket m_ws;
    std::vector<json> m_in;
};

TEST(NodeSubscription, AFilterListingTwoOfThreeTradersHearsOnlyTheirFills) {
    sim::SandboxMarket market(quick(3, 0));
    ASSERT_TRUE(market.start());
    const auto& traders = market.identity().traders;
    const std::string t1 = sim::address_topic(traders[0].wallet);
    const std::string t2 = sim::address_topic(traders[1].wallet);
    const std::string t3 = sim::address_topic(traders[2].wallet);
    json exchanges = json::array();
    for (const auto& e : monitor::CURRENT_EXCHANGES) exchanges.push_back(std::string(e));

    NodeClient client(market.node().ws_base() + "key");
    ASSERT_TRUE(client.connected());
    const json pair =
        client.call(1, "eth_subscribe",
                    {"logs", {{"address", exchanges}, {"topics", {V2_TOPIC, nullptr, {t1, t2}}}}});
    const json third =
        client.call(2, "eth_subscribe", {"logs", {{"topics", {V2_TOPIC, nullptr, t3}}}});
    ASSERT_TRUE(pair.is_string()) << pair.dump();
    ASSERT_TRUE(third.is_string()) << third.dump();
    const json refused =
        client.call(3, "eth_subscribe", {"logs", {{"topics", json::array({"0x12"})}}});
    EXPECT_EQ(refused["error"]["code"], -32602);
    ASSERT_TRUE(market.node().wait_for_subscriptions(2, 5));

    // One trade of each trader: each log reaches the one subscription that lists its maker.
    for (std::size_t t = 0; t < 3; ++t)
        EXPECT_TRUE(market.trade(0, 0, true, 50, 500.0, 1, t).on_chain) << t;
    ASSERT_TRUE(e2e::wait_for(
        [&] {
            return client.heard().size() == 2 &&
                   client.heard()[pair.get<std::string>()].size() == 2;
        },
        5000));
    EXPECT_EQ(client.heard()[pair.get<std::string>()], (std::vector<std::string>{t1, t2}));
    EXPECT_EQ(client.heard()[third.get<std::string>()], (std::vector<std::string>{t3}));

    // Unsubscribed, the pair's filter hears nothing more; an unknown id is answered false.
    EXPECT_EQ(client.call(4, "eth_unsubscribe", json::array({pair})), true);
    EXPECT_EQ(client.call(5, "eth_unsubscribe", json::array({pair})), false);
    EXPECT_FALSE(market.trade(0, 0, true, 50, 500.0, 1, 1).on_chain);
    EXPECT_TRUE(market.trade(0, 0, true, 50, 500.0, 1, 2).on_chain);
    ASSERT_TRUE(
        e2e::wait_for([&] { return client.heard()[third.get<std::string>()].size() == 2; }, 5000));
    EXPECT_EQ(client.heard()[pair.get<std::string>()].size(), 2u);
    market.stop();
}

TEST(CliFlags, SandboxTradersTakesAWholeNumberFrom1To20WithTheSandbox) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--sandbox", "--sandbox-traders", "3"}, "3"},
        {{"--sandbox-traders=20", "--sandbox", "--headless"}, "20"},
        {{"--sandbox", "--sandbox-traders", "1"}, "1"},
        {{"--sandbox"}, "-"},
        {{"--sandbox", "--sandbox-traders", "0"}, "needs a whole number from 1 to 20"},
        {{"--sandbox", "--sandbox-traders=21"}, "needs a whole number from 1 to 20"},
        {{"--sandbox", "--sandbox-traders", "2.5"}, "needs a whole number from 1 to 20"},
        {{"--sandbox", "--sandbox-traders", "three"}, "needs a whole number from 1 to 20"},
        {{"--sandbox", "--sandbox-traders"}, "needs a whole number from 1 to 20"},
        {{"--headless", "--sandbox-traders", "3"}, "with --sandbox only"},
    };
    for (const auto& [args, want] : cases) {
        std::vector<std::string> storage = {"echolyte"};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        const auto o = app::parse_cli(argc, argv.data());
        const std::string got = !o.error.empty()    ? o.error
                                : o.sandbox_traders ? std::to_string(*o.sandbox_traders)
                                                    : "-";
        EXPECT_NE(got.find(want), std::string::npos) << storage[1] << ": " << got;
        EXPECT_EQ(argc, 1);  // every one of them is ours
    }
    // A wrong count is a usage error, as a wrong flag is.
    std::string a0 = "echolyte", a1 = "--sandbox", a2 = "--sandbox-traders", a3 = "0";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    int argc = 4;
    bool handled = false;
    EXPECT_EQ(app::run_cli_modes(argc, argv, handled), 2);
    EXPECT_TRUE(handled);
}

TEST(CliFlags, TheWindowedSandboxPlaysTheTradersAsked) {
    std::string a0 = "echolyte", a1 = "--sandbox", a2 = "--sandbox-traders=3";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    int argc = 3;
    bool handled = true;
    EXPECT_EQ(app::run_cli_modes(argc, argv, handled), 0);
    EXPECT_FALSE(handled);
    ASSERT_TRUE(app::start_windowed_sandbox());
    const settings::Settings stored = settings::load_env();
    ASSERT_NE(stored.find("TRADER_3_WALLET"), nullptr);
    EXPECT_EQ(stored.find("TRADER_4_WALLET"), nullptr);
    EXPECT_EQ(*stored.find("TRADER_2_LABEL"), "Orsa");
    app::stop_windowed_sandbox();
    EXPECT_FALSE(app::sandbox_active());
}

}  // namespace
