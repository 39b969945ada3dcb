#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/fake_clob.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_gamma.hpp"
#include "sim/fake_node.hpp"
#include "traders_load.hpp"

namespace echolyte::bench {

/// The loopback market of the several-traders benchmark, in a process of its own: the node, the
/// data API, the market listings and the order book, playing the load's fills as V2 OrderFilled
/// logs with each trader as the maker, listed in the trader's activity a second later, and the
/// account's positions following the copies the book filled. It times each measured fill from
/// its push to the arrival of its copy's POST /order and counts the requests made for it in
/// between, and the data API's requests.
class TradersMarket {
  public:
    explicit TradersMarket(TradersLoad load);
    ~TradersMarket();
    TradersMarket(const TradersMarket&) = delete;
    TradersMarket& operator=(const TradersMarket&) = delete;

    /// Starts the servers and lists the known markets. False when a server could not bind.
    bool start();
    /// The program's endpoint settings for this market.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> endpoints() const;
    /// Waits up to `timeout_s` for the program's chain subscriptions.
    [[nodiscard]] bool wait_for_feed(double timeout_s);
    /// Holds every answer back the load's round trip, plays one fill of each known token (so
    /// that the program knows them) and waits up to `timeout_s` for their copies. False when a
    /// copy did not arrive.
    [[nodiscard]] bool warm_up(double timeout_s);
    /// Plays the measured fills at the load's rate for its length.
    void play();
    /// The figures of the measured fills, as "name=value" texts (call after the copies had time
    /// to arrive).
    [[nodiscard]] std::vector<std::string> results() const;
    /// Stops the servers; safe to call twice.
    void stop();

  private:
    /// One fill pushed to the node.
    struct Fill {
        int trader = 0;
        std::string token;
        std::string condition;
        double at = 0.0;  // core::mono_now() just before the push
        bool fresh = false;
    };

    void list_market(int n);
    /// Pushes one buy of the trader on market n and lists it in its activity a second later.
    Fill push_fill(int trader, int n, bool fresh);
    /// Lists the activity rows that are due and the account's positions; on its own thread.
    void upkeep_loop();
    void update_positions();
    /// The data API's figures over the measured part.
    [[nodiscard]] std::vector<std::string> data_api_results() const;

    TradersLoad m_load;
    sim::FakeNode m_node;
    sim::FakeDataApi m_data;
    sim::FakeGamma m_gamma;
    sim::FakeClob m_clob;
    std::mt19937_64 m_rng;
    long long m_tx = 0;
    int m_markets = 0;  // markets listed (the known ones first)
    std::vector<Fill> m_measured;
    double m_measure_from = 0.0;
    double m_measure_to = 0.0;

    std::mutex m_mutex;  // guards the activity rows still to be listed
    std::deque<std::pair<double, nlohmann::json>> m_pending;
    std::atomic<bool> m_stop{false};
    std::thread m_upkeep;
    bool m_started = false;
};

}  // namespace echolyte::bench
