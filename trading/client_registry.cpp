/*
 * Builds authenticated order clients from the settings and uses a run's client for allowance and
 * balance requests. Both creating functions go through create_client() under the client lock, but
 * only get_or_create() stores its result for sharing; create_clob_client() hands a separate client
 * to its caller. Where both locks are needed, the client lock is taken first and the slot mutex
 * second. The request functions further down take their client from the RunScope, not from the
 * shared slot, and turn failures into short texts or a status.
 */
#include "trading/client_registry.hpp"

#include <charconv>
#include <mutex>
#include <optional>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "trading/signer.hpp"

namespace echolyte::trading {

namespace {

constexpr std::size_t REASON_CHARS = 80;

// The client lock serialises creation; the slot mutex only guards the pointer, so a reset
// (settings saved, on the GUI thread) never waits for a creation that is talking to the
// network. The generation tells a running creation that a reset happened meanwhile.
std::mutex& clob_lock() {
    static std::mutex m;
    return m;
}
std::mutex g_slot_mutex;
std::shared_ptr<ClobClient> g_client;
std::uint64_t g_generation = 0;

void log_line(const std::string& what) {
    core::post_process_log(core::log_stamp() + what);
}

// Settings are checked before anything is built, and the private key goes through wipe() before
// each return that follows reading it. A client is returned only once its API credentials are set,
// so callers under the lock never hand out a half-prepared one.
Result<std::shared_ptr<ClobClient>> create_client() {
    using R = Result<std::shared_ptr<ClobClient>>;
    auto key = core::env_value("PRIVATE_KEY");
    if (!key) return R::fail("missing setting PRIVATE_KEY");
    auto funder = core::env_value("WALLET_ADDRESS");
    if (!funder) {
        wipe(*key);
        return R::fail("missing setting WALLET_ADDRESS");
    }
    ClobConfig config;
    config.host = core::clob_host();
    config.funder = *funder;
    // A blank or missing SIGNATURE_TYPE keeps the default of ClobConfig; only text that is present
    // and fails to parse is an error.
    if (auto st = core::env_value("SIGNATURE_TYPE"); st && !core::trim(*st).empty()) {
        auto parsed = parse_signature_type(core::trim(*st));
        if (!parsed) {
            wipe(*key);
            return R::fail("invalid setting SIGNATURE_TYPE (use 0, 1, 2 or 3)");
        }
        config.signature_type = *parsed;
    }
    auto client = ClobClient::create(config, *key);
    // Wiped before the result is looked at, so that a failed creation does not leave the key in
    // this string either.
    wipe(*key);
    if (!client) return client;
    auto creds = (*client)->create_or_derive_api_creds();
    if (!creds) return R::fail(creds.error());
    (*client)->set_api_creds(std::move(*creds));
    return client;
}

}  // namespace

namespace {

Result<std::shared_ptr<ClobClient>> get_or_create() {
    using R = Result<std::shared_ptr<ClobClient>>;
    std::lock_guard lock(clob_lock());
    std::uint64_t generation = 0;
    {
        std::lock_guard slot(g_slot_mutex);
        // Checked after the client lock is held: a caller that waited for another's creation finds
        // the finished client here and does not start a second one.
        if (g_client) return R::ok(g_client);
        generation = g_generation;
    }
    log_line("CLOB: initializing...");
    auto client = create_client();
    if (!client) return R::fail(core::scrub_secrets(client.error()));
    {
        std::lock_guard slot(g_slot_mutex);
        // If a reset came between the two slot locks, the client was built from older settings, so
        // it is returned to this caller but not stored.
        if (g_generation == generation) g_client = *client;
    }
    log_line("CLOB: ready");
    return client;
}

}  // namespace

Result<std::shared_ptr<ClobClient>> get_clob_client() {
    return get_or_create();
}

Result<std::shared_ptr<ClobClient>> create_clob_client(
    std::uint64_t generation, const std::function<void(std::string)>& log) {
    using R = Result<std::shared_ptr<ClobClient>>;
    std::lock_guard lock(clob_lock());
    // Compared after waiting for the lock, since a reset can happen during that wait.
    // clob_client_generation() locks the slot mutex itself, so it must not be called with that
    // mutex held.
    if (generation != clob_client_generation())
        return R::fail("the settings were saved since the run began");
    log(core::log_stamp() + "CLOB: initializing...");
    auto client = create_client();
    if (!client) return R::fail(core::scrub_secrets(client.error()));
    log(core::log_stamp() + "CLOB: ready");
    return client;
}

std::uint64_t clob_client_generation() {
    std::lock_guard slot(g_slot_mutex);
    return g_generation;
}

std::shared_ptr<ClobClient> current_clob_client() {
    std::lock_guard slot(g_slot_mutex);
    return g_client;
}

void reset_clob_client() {
    std::lock_guard slot(g_slot_mutex);
    g_client.reset();
    // Raised even when no client was stored, because a creation may be in progress that has to
    // notice the reset.
    ++g_generation;
}

std::string approve_allowances(const RunScope& run) {
    auto client = run.client();
    if (!client) return "FAIL: " + core::cut(client.error(), REASON_CHARS);
    auto r = (*client)->update_balance_allowance(ASSET_COLLATERAL);
    if (!r) return "FAIL: " + core::cut(core::scrub_secrets(r.error()), REASON_CHARS);
    // The replace handler matters: by default dump() throws on text that is not valid UTF-8. A
    // null answer gives "OK ()".
    const std::string text =
        r->is_null() ? std::string()
                     : r->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "OK (" + text + ")";
}

std::pair<bool, std::string> approve_token(const RunScope& run, const std::string& token_id) {
    // The cache is asked before the run's state, so a token approved earlier still answers true
    // after the stop. Failures are not cached, and the next call sends the request again.
    if (run.data().approved_tokens().get(token_id).has_value()) return {true, "cached"};
    if (!run.active()) return {false, "the run was stopped"};
    auto client = run.client();
    if (!client) return {false, core::cut(client.error(), REASON_CHARS)};
    auto r = (*client)->update_balance_allowance(conditional_asset_type(token_id), token_id);
    if (!r) return {false, core::cut(core::scrub_secrets(r.error()), REASON_CHARS)};
    run.data().approved_tokens().put(token_id, true);
    return {true, "ok"};
}

std::optional<double> balance_usdc_of(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find("balance");
    // An object without "balance" counts as zero, while an answer that is no object is unreadable.
    if (it == answer.end()) return 0.0;
    if (it->is_number_integer()) return static_cast<double>(it->get<long long>()) / 1e6;
    if (it->is_number_unsigned()) return static_cast<double>(it->get<unsigned long long>()) / 1e6;
    if (!it->is_string()) return std::nullopt;
    const auto text = core::trim(it->get_ref<const std::string&>());
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    double value = 0.0;  // exact below 2^53 base units, then as close as a double gets
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Builds the number digit by digit: "1250000" becomes 1250000 and is returned as 1.25. A
        // point or exponent, as in "1.5", has already ended the read as unreadable.
        value = value * 10.0 + (c - '0');
    }
    return (negative ? -value : value) / 1e6;
}

BalanceRead fetch_balance(const RunScope& run) {
    using Status = BalanceRead::Status;
    try {
        auto account = run.data().account();
        const double throttle = core::seconds(core::BALANCE_THROTTLE);
        bool stopped = false;
        const bool due = account->with([&](core::AccountData& d) {
            const double now = core::mono_now();
            // 0.0 means never tried, whatever the monotonic clock's origin.
            if (d.last_balance_ts != 0.0 && now - d.last_balance_ts < throttle) return false;
            if (!run.active()) {
                stopped = true;
                return false;
            }
            // Stamped before the request is sent, so a failed attempt also uses up the throttle
            // interval, and further calls within it are turned away.
            d.last_balance_ts = now;
            // What our orders moved so far is in the answer to come.
            d.cash_unread_at_read = d.cash_unread;
            return true;
        });
        if (stopped) return {Status::run_stopped, ""};
        if (!due) return {Status::throttled, ""};
        auto client = run.client();
        if (!client) return {run.active() ? Status::failed : Status::run_stopped, client.error()};
        auto r = (*client)->get_balance_allowance(ASSET_COLLATERAL);
        if (!r) return {Status::failed, core::scrub_secrets(r.error())};
        const auto usdc = balance_usdc_of(*r);
        if (!usdc) return {Status::failed, "the answer holds no balance"};
        // The run may have stopped while the request was under way; its answer is then dropped and
        // not passed to the account.
        if (!run.active()) return {Status::run_stopped, ""};
        account->balance_read_answered(*usdc);
        return {Status::read, ""};
    } catch (const std::exception& e) {
        return {Status::failed, core::scrub_secrets(e.what())};
    } catch (...) {
        return {Status::failed, "unknown failure"};
    }
}

}  // namespace echolyte::trading
