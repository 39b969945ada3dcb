/*
 * Keeps the process-wide copy parameters and run values behind getters and setters. The numbers
 * are independent atomics, read and written without a lock. The texts share one mutex, because the
 * topic and the URL derive from the address and the key and must change together with them. Each
 * text setter therefore builds the derived value first and then stores both in one locked step.
 */
#include "core/params.hpp"

#include <atomic>
#include <mutex>

#include "core/config.hpp"
#include "core/text.hpp"

namespace echolyte::core {

namespace {
struct Params {
    std::atomic<double> bet_ratio{DEFAULT_BET_RATIO};
    std::atomic<double> min_orig_bet{DEFAULT_MIN_ORIG_BET};
    std::atomic<double> max_hourly_pct{DEFAULT_MAX_HOURLY_PCT};
    std::atomic<double> dry_run_balance{DEFAULT_DRY_RUN_BALANCE};
    std::mutex mutex;  // guards the texts below
    std::string target_wallet;
    std::string maker_topic = make_maker_topic("");
    std::string alchemy_key;
    std::string alchemy_ws;
    // Tells a key that was set from one never set, so alchemy_ws() need not judge by the key's
    // content.
    bool ws_set = false;
};
Params& params() {
    // Allocated on first use and never deleted, so threads still running at process exit can use
    // it.
    static auto* p = new Params();
    return *p;
}
}  // namespace

double bet_ratio() {
    return params().bet_ratio.load();
}
void set_bet_ratio(double v) {
    params().bet_ratio.store(v);
}
double min_orig_bet() {
    return params().min_orig_bet.load();
}
void set_min_orig_bet(double v) {
    params().min_orig_bet.store(v);
}
double max_hourly_pct() {
    return params().max_hourly_pct.load();
}
void set_max_hourly_pct(double v) {
    params().max_hourly_pct.store(v);
}

double dry_run_balance() {
    return params().dry_run_balance.load();
}
void set_dry_run_balance(double v) {
    params().dry_run_balance.store(v);
}

std::string make_maker_topic(const std::string& address) {
    // Drops the first two characters without checking them: "0xAbC" ends the topic as "abc". With
    // 40 digits left, the topic has 24 + 40 = 64 after its "0x".
    std::string rest = address.size() >= 2 ? address.substr(2) : std::string();
    return "0x" + std::string(24, '0') + to_lower(rest);
}

std::string target_wallet() {
    std::lock_guard lock(params().mutex);
    return params().target_wallet;
}

void set_target_wallet(const std::string& address) {
    std::string topic = make_maker_topic(address);
    std::lock_guard lock(params().mutex);
    params().target_wallet = address;
    params().maker_topic = std::move(topic);
}

std::string maker_topic() {
    std::lock_guard lock(params().mutex);
    return params().maker_topic;
}

std::string alchemy_key() {
    std::lock_guard lock(params().mutex);
    return params().alchemy_key;
}

void set_alchemy_key(const std::string& key) {
    std::string ws = node_ws_base() + key;
    std::lock_guard lock(params().mutex);
    params().alchemy_key = key;
    params().alchemy_ws = std::move(ws);
    params().ws_set = true;
}

std::string alchemy_ws() {
    {
        // The inner scope releases the mutex before node_ws_base() is called.
        std::lock_guard lock(params().mutex);
        if (params().ws_set) return params().alchemy_ws;
    }
    return node_ws_base();  // the endpoint with the (still empty) key
}

void reset_params() {
    auto& p = params();
    p.bet_ratio = DEFAULT_BET_RATIO;
    p.min_orig_bet = DEFAULT_MIN_ORIG_BET;
    p.max_hourly_pct = DEFAULT_MAX_HOURLY_PCT;
    p.dry_run_balance = DEFAULT_DRY_RUN_BALANCE;
    // The numbers above change one by one, so a concurrent reader may see old and new mixed; the
    // texts change as one.
    std::lock_guard lock(p.mutex);
    p.target_wallet.clear();
    p.maker_topic = make_maker_topic("");
    p.alchemy_key.clear();
    p.alchemy_ws.clear();
    p.ws_set = false;
}

}  // namespace echolyte::core
