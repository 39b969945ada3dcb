// The copy's path against answers that take a network round trip: every answer of the order
// book and of the market listings is held back 40 ms. For a fill of the copied trader on the
// node it counts the requests the program makes for that copy before its POST /order (order
// parameters and market lookups: tick size, neg-risk flag, market listings, midpoint) and the
// time from the fill to the POST's arrival at the book, for a token already traded (warm) and
// for a token never seen before (each fill a new market). Background work that is not on the
// copy's path (balance reads, positions, activity, name enrichment) is slowed down so that it
// stays out of the window; its requests would not be counted anyway.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QThread>

#include "bench_app.hpp"

#include "core/env.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "engine/bot_worker.hpp"
#include "engine/event_text.hpp"
#include "engine/journal_hooks.hpp"
#include "monitor/contracts.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_gamma.hpp"
#include "sim/fake_node.hpp"
#include "sim/loopback_env.hpp"
#include "trading/client_registry.hpp"

namespace {

using namespace echolyte;
using Clock = std::chrono::steady_clock;

constexpr int ROUND_TRIP_MS = 40;
constexpr int FILLS_PER_CASE = 40;
const std::string KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const std::string FUNDER = "0x1111111111111111111111111111111111111111";
const std::string TRADER = "0xAbCdEf0123456789aBCdef0123456789ABCDEF01";
// Token ids of the bench's markets: a fixed prefix and a running number.
const std::string TOKEN_PREFIX =
    "7132104567925221259462638553270691275033272857194253228963137931245558";

std::string token(int n) {
    std::string digits = std::to_string(100000 + n);
    return TOKEN_PREFIX + digits.substr(digits.size() - 5);
}

std::string condition(int n) {
    std::string hex = "0x";
    for (int i = 0; i < 60; ++i) hex += '0';
    char tail[5];
    std::snprintf(tail, sizeof tail, "%04x", n & 0xffff);
    return hex + tail;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// A request the copy's path makes before it can sign: order parameters and market lookups.
bool on_copy_path(const std::string& path) {
    for (const char* p : {"/tick-size", "/neg-risk", "/fee-rate", "/markets", "/book"})
        if (path.rfind(p, 0) == 0) return true;
    return path == "/midpoint";
}

class Harness {
  public:
    bool start(std::string& error) {
        if (!m_node.start() || !m_data.start() || !m_gamma.start() || !m_clob.start() ||
            !m_clob.start_user_channel()) {
            error = "a fake did not start";
            return false;
        }
        m_clob.set_default_balance(1'000'000'000'000ULL);  // the hourly cap never applies
        sim::use_loopback_fakes({m_node, m_data, m_clob, m_gamma.base_url()},
                                {{"ECHOLYTE_WARMUP_STEP_S", "0.05"},
                                 {"ECHOLYTE_ACTIVITY_POLL_S", "3600"},
                                 {"ECHOLYTE_ENRICH_INTERVAL_S", "3600"},
                                 {"ECHOLYTE_CACHE_WARMUP_S", "3600"},
                                 {"ECHOLYTE_POSITIONS_INTERVAL_S", "3600"},
                                 {"ECHOLYTE_AUTO_SELL_CHECK_S", "3600"},
                                 {"TARGET_WALLET", TRADER},
                                 {"ALCHEMY_KEY", "bench-node-key"},
                                 {"PRIVATE_KEY", KEY},
                                 {"WALLET_ADDRESS", FUNDER}});
        add_market(0);

        m_worker = std::make_unique<engine::BotWorker>(true, 0.05);
        QObject::connect(
            m_worker->emitter().get(), &engine::SignalEmitter::run_event, m_worker->emitter().get(),
            [this](const engine::RunEvent& ev) {
                const auto line = engine::log_line(ev);
                if (line && line->text.find("✓ Ready") != std::string::npos) m_ready.store(true);
            },
            Qt::DirectConnection);
        m_worker->start();
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < until &&
               !(m_ready.load() && m_worker->run_data()->account()->snapshot().balance_usdc >= 0))
            QThread::msleep(10);
        if (!m_ready.load() || !m_node.wait_for_subscriptions(3, 10)) {
            error = "the worker did not get ready";
            return false;
        }
        // From here on every answer takes a round trip.
        m_clob.set_round_trip_ms(ROUND_TRIP_MS);
        m_gamma.set_delay_ms(ROUND_TRIP_MS);
        return true;
    }

    void stop() {
        if (m_worker) {
            m_worker->stop();
            m_worker->wait(10000);
        }
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (core::live_threads() > 0 && Clock::now() < give_up) QThread::msleep(20);
        m_worker.reset();
        trading::reset_clob_client();
    }

    void add_market(int n) {
        sim::FakeMarket m{condition(n), "Bench market " + std::to_string(n), {{token(n), "Yes"}}};
        m_clob.add_market(m);
        m_gamma.add_market(m);
    }

    // One fill of the trader's buy of market n; the requests on the copy's path and the time
    // until the copy's POST /order arrived, or nothing when it did not within 10 s.
    std::optional<std::pair<int, double>> copy_one(int n) {
        m_clob.clear_requests();
        m_gamma.clear_requests();
        const auto t0 = Clock::now();
        push_fill(n);
        const auto until = t0 + std::chrono::seconds(10);
        std::optional<Clock::time_point> arrived;
        while (Clock::now() < until) {
            if (posts() > 0) {
                arrived = Clock::now();
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        if (!arrived) return std::nullopt;
        int lookups = static_cast<int>(m_gamma.requests().size());
        for (const auto& r : m_clob.requests()) {
            if (r.method == "POST" && r.path == "/order") break;
            if (on_copy_path(r.path)) ++lookups;
        }
        return std::pair<int, double>{
            lookups, std::chrono::duration<double, std::milli>(*arrived - t0).count()};
    }

  private:
    std::size_t posts() const {
        std::size_t n = 0;
        for (const auto& r : m_clob.requests_to("/order")) n += r.method == "POST" ? 1 : 0;
        return n;
    }

    void push_fill(int n) {
        auto units = [](double x) { return std::to_string(static_cast<long long>(x * 1e6)); };
        ++m_tx;
        std::string tx = std::to_string(m_tx);
        tx = "0x" + std::string(64 - tx.size(), '0') + tx;
        const std::vector<std::string> words = {
            sim::abi_word("0"),          sim::abi_word(token(n)), sim::abi_word(units(200.0)),
            sim::abi_word(units(400.0)), sim::abi_word("0"),      sim::abi_word("0"),
            sim::abi_word("0")};
        auto log = sim::FakeNode::make_log(
            std::string(monitor::CURRENT_EXCHANGES[0]),
            {std::string(monitor::ORDER_FILLED_V2_TOPIC), "0x" + std::string(64, 'a'),
             sim::address_topic(TRADER),
             sim::address_topic(std::string(monitor::CURRENT_EXCHANGES[0]))},
            words, tx, 0);
        (void)m_node.push_log(log);
    }

    sim::FakeNode m_node;
    sim::FakeDataApi m_data;
    sim::FakeGamma m_gamma;
    sim::FakeClob m_clob;
    std::unique_ptr<engine::BotWorker> m_worker;
    std::atomic<bool> m_ready{false};
    long long m_tx = 0;
};

void BM_CopyPathWithRoundTrips(benchmark::State& state) {
    bench::ensure_app();
    engine::register_meta_types();
    Harness h;
    std::string error;
    if (!h.start(error)) {
        h.stop();
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<double> warm_ms, new_ms;
    int warm_max = 0, new_max = 0;
    bool lost = false;
    for (auto _ : state) {
        // A token already traded: its order parameters are known.
        (void)h.copy_one(0);
        for (int i = 0; i < FILLS_PER_CASE && !lost; ++i) {
            auto r = h.copy_one(0);
            if (!r)
                lost = true;
            else {
                warm_max = std::max(warm_max, r->first);
                warm_ms.push_back(r->second);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A new market each time.
        for (int i = 1; i <= FILLS_PER_CASE && !lost; ++i) {
            h.add_market(i);
            auto r = h.copy_one(i);
            if (!r)
                lost = true;
            else {
                new_max = std::max(new_max, r->first);
                new_ms.push_back(r->second);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    h.stop();
    if (lost) {
        state.SkipWithError("a fill's copy did not reach the book within 10 s");
        return;
    }
    state.counters["rtt_ms"] = ROUND_TRIP_MS;
    state.counters["known_requests_max"] = warm_max;
    state.counters["known_p50_ms"] = percentile(warm_ms, 0.50);
    state.counters["known_p99_ms"] = percentile(warm_ms, 0.99);
    state.counters["new_requests_max"] = new_max;
    state.counters["new_p50_ms"] = percentile(new_ms, 0.50);
    state.counters["new_p99_ms"] = percentile(new_ms, 0.99);
}

BENCHMARK(BM_CopyPathWithRoundTrips)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same copy of a known token, once without a journal and once with the run's journal in
// a temporary directory, side by side: fill → POST must not wait for the disk (the copy's rows
// are queued for the writer thread and committed after the POST).
void BM_CopyPathWithAndWithoutJournal(benchmark::State& state) {
    bench::ensure_app();
    engine::register_meta_types();
    QTemporaryDir dir;
    std::vector<double> ms[2];
    bool lost = false;
    for (auto _ : state) {
        for (int with = 0; with < 2 && !lost; ++with) {
            if (with) {
                const std::filesystem::path where = dir.path().toStdString();
                engine::set_journal_location(
                    [where]() -> std::optional<std::filesystem::path> { return where; });
            } else {
                engine::set_journal_location(nullptr);
            }
            Harness h;
            std::string error;
            if (!h.start(error)) {
                h.stop();
                engine::set_journal_location(nullptr);
                state.SkipWithError(error.c_str());
                return;
            }
            (void)h.copy_one(0);
            for (int i = 0; i < FILLS_PER_CASE && !lost; ++i) {
                auto r = h.copy_one(0);
                if (!r)
                    lost = true;
                else
                    ms[with].push_back(r->second);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            h.stop();
        }
    }
    engine::set_journal_location(nullptr);
    if (lost) {
        state.SkipWithError("a fill's copy did not reach the book within 10 s");
        return;
    }
    state.counters["rtt_ms"] = ROUND_TRIP_MS;
    state.counters["no_journal_p50_ms"] = percentile(ms[0], 0.50);
    state.counters["no_journal_p99_ms"] = percentile(ms[0], 0.99);
    state.counters["journal_p50_ms"] = percentile(ms[1], 0.50);
    state.counters["journal_p99_ms"] = percentile(ms[1], 0.99);
}

BENCHMARK(BM_CopyPathWithAndWithoutJournal)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
