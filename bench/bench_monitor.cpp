// Monitor hot paths: a subscription notification becoming a raw event on the queue, and the
// worker's drain and normalisation of a burst of 1,000 events.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/registries.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"
#include "monitor/chain_feed.hpp"
#include "monitor/contracts.hpp"
#include "monitor/metadata.hpp"

namespace {

using namespace echolyte;

// Formats v as one 32-byte ABI word in hex without the 0x prefix: 48 zeros and 16 padded digits,
// 64 in all. 1,000,000 becomes 59 zeros followed by f4240.
std::string word(unsigned long long v) {
    // A 64-bit value has at most 16 hex digits, so 16 characters and the terminating null fit for
    // every v.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", v);
    return std::string(48, '0') + buf;
}

/// A notification as the node sends it, for a V2 fill (7 data words, 256-bit token id) or an
/// original-layout fill.
std::string notification(bool v2) {
    const std::string token = "9dae480511c4c0cb5d6c7937924c1db5be221e758b7135fec2a1977a1c130af3";
    // The words are joined without separators behind a single 0x, so each must be exactly 64
    // digits or the later ones shift. Both layouts share the first five words; V2 adds two more.
    std::string data = v2 ? "0x" + word(0) + token + word(1'000'000) + word(2'000'000) + word(0) +
                                word(0) + word(0)
                          : "0x" + word(0) + token + word(1'000'000) + word(2'000'000) + word(0);
    // The JSON library turns a braced list of pairs that each begin with a string into an object;
    // the four plain strings under topics become an array.
    nlohmann::json log = {
        {"address", std::string(v2 ? monitor::CURRENT_EXCHANGES[0] : monitor::CTF_CONTRACT)},
        {"blockHash", "0x" + std::string(64, 'b')},
        {"blockNumber", "0x4c4b40"},
        {"data", data},
        {"logIndex", "0x1a"},
        {"removed", false},
        {"topics",
         {std::string(v2 ? monitor::ORDER_FILLED_V2_TOPIC : monitor::ORDER_FILLED_TOPIC),
          "0x" + std::string(64, 'c'),
          "0x0000000000000000000000001111111111111111111111111111111111111111",
          "0x0000000000000000000000002222222222222222222222222222222222222222"}},
        {"transactionHash", "0x" + std::string(64, 'a')},
        {"transactionIndex", "0x5"}};
    return nlohmann::json{{"jsonrpc", "2.0"},
                          {"method", "eth_subscription"},
                          {"params", {{"subscription", "0x9cef478923ff08bf"}, {"result", log}}}}
        .dump();
}

void notification_to_queue(benchmark::State& st, bool v2) {
    // Each notification is a fill of its own (a repeated one would be dropped as a duplicate):
    // the last 16 digits of the transaction hash count the iterations.
    std::string text = notification(v2);
    // The search works on the serialised text, whatever the order of the keys. Only the
    // transaction hash holds 64 letters a; the block hash and the second topic use other letters
    // for that reason.
    const std::size_t tail = text.find(std::string(64, 'a')) + 48;
    // The feed gets this run and the loop pops from the same run's queue. Each call builds both
    // afresh, and n counts from 1 again.
    const auto run = core::make_run();
    auto& queue = run->events();
    monitor::ChainFeed feed(run);
    unsigned long long n = 0;
    for (auto _ : st) {
        const std::string count = word(++n).substr(48);
        // Replacing 16 characters by 16 keeps the text's length, so tail stays valid. The first
        // hash ends in 0000000000000001. This edit is part of the timed work.
        text.replace(tail, 16, count);
        auto action = feed.on_message(text);
        benchmark::DoNotOptimize(action);
        feed.flush();
        // Taking the event out in the same iteration keeps the queue from growing over the run.
        auto ev = queue.try_pop();
        benchmark::DoNotOptimize(ev);
    }
}

void BM_NotificationToQueueV2(benchmark::State& st) {
    notification_to_queue(st, true);
}
void BM_NotificationToQueueOriginal(benchmark::State& st) {
    notification_to_queue(st, false);
}

void BM_DrainAndNormalise1000(benchmark::State& st) {
    core::RunData run;
    // 50 markets already known, so normalisation needs no network.
    for (int t = 0; t < 50; ++t)
        core::token_cache().put(
            "7000000000000000000000000000000000000000000000000000000000000000" + std::to_string(t),
            {"Market " + std::to_string(t), t % 2 ? "Up" : "Down"});
    std::vector<core::TradeEvent> burst;
    for (int i = 0; i < 1000; ++i) {
        // Two neighbouring events share a transaction hash and differ in log index: i = 6 and i =
        // 7 both start with 1000003, with indexes 0x0 and 0x1. That gives 500 transactions and
        // 1,000 distinct hash and index pairs.
        nlohmann::ordered_json ev = {
            {"transactionHash", "0x" + std::to_string(1'000'000 + i / 2) + std::string(57, 'e')},
            {"type", "TRADE"},
            {"side", i % 3 ? "BUY" : "SELL"},
            {"asset", "7000000000000000000000000000000000000000000000000000000000000000" +
                          std::to_string(i % 50)},
            {"price", 0.52},
            {"usdcSize", 10.0 + i},
            {"title", ""},
            {"outcome", ""},
            {"timestamp", 1'750'000'000},
            {"_source", "blockchain"},
            {"logIndex", "0x" + std::to_string(i % 2)},
            {"detected_at", 1'750'000'000.5}};
        burst.emplace_back(std::move(ev));
    }
    auto& queue = run.events();
    for (auto _ : st) {
        st.PauseTiming();
        // The burst is built once and pushed again for each iteration, with the clock stopped, so
        // filling the queue is not measured.
        for (const auto& ev : burst) queue.push(ev);
        st.ResumeTiming();
        auto drained = run.drain_events();
        std::size_t normalised = 0;
        for (const auto& ev : drained)
            if (monitor::normalize_event(ev, run.enrich_queue())) ++normalised;
        benchmark::DoNotOptimize(normalised);
    }
    // The 1,000 must match the size of the burst, or the reported items per second are wrong.
    st.SetItemsProcessed(st.iterations() * 1000);
}

BENCHMARK(BM_NotificationToQueueV2)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NotificationToQueueOriginal)->Repetitions(5)->ReportAggregatesOnly(true);
// One iteration handles 1,000 events, so a time of 500 µs means 500 ns per event.
BENCHMARK(BM_DrainAndNormalise1000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
