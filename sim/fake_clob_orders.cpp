// The private side of the fake order book: API credentials, L2 checks, balance-allowance and
// POST /order with the exchange's checks and refusal texts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/clock.hpp"
#include "core/numbers.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_clob_detail.hpp"
#include "trading/amounts.hpp"
#include "trading/eip712.hpp"
#include "trading/order_builder.hpp"
#include "trading/signer.hpp"

namespace echolyte::sim {

namespace {

using boost::multiprecision::cpp_int;
using nlohmann::json;
using namespace detail;

// Issues API credentials, authenticates private requests and takes orders through to booking, with
// test switches that change the answers. A key must first be created or derived through
// handle_api_key, which registers the account that check_l2 later looks up. handle_order then runs
// its checks in a fixed order, reserves the balance and books the order. Shared state is guarded
// by m_mutex, held for short stretches so that sleeps and signature recovery happen outside it.
// Accounts are keyed by lowercase address throughout.
constexpr const char* UNAUTHORIZED = "Unauthorized/Invalid api key";
constexpr const char* INVALID_PAYLOAD = "Invalid order payload";
// The EIP-712 type of an order. handle_order compares it byte for byte with the tail of a wrapped
// wallet signature and derives that signature's length from it, so a changed character makes such
// orders fail.
constexpr std::string_view ORDER_TYPE_STRING =
    "Order(uint256 salt,address maker,address signer,uint256 tokenId,uint256 makerAmount,"
    "uint256 takerAmount,uint8 side,uint8 signatureType,uint256 timestamp,bytes32 metadata,"
    "bytes32 builder)";
// 2^256 - 1, kept as text because no built-in integer holds it.
const std::string MAX_ALLOWANCE =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";

// Negative once t has passed.
double seconds_until(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t - std::chrono::steady_clock::now()).count();
}

// Accepts digits only, so a result is never negative. The 18-digit cap keeps the sum below the
// 64-bit limit of about 9.22 * 10^18; empty text gives nullopt.
std::optional<std::int64_t> parse_int(const std::string& text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// cpp_int's constructor throws on text it can't read, so the text is checked first and bad input
// becomes nullopt.
std::optional<cpp_int> parse_amount(const std::string& text) {
    if (!trading::uint256_from_decimal(text)) return std::nullopt;
    return cpp_int(text);
}

// A missing key and a value of another type both read as empty, so a number sent where text is due
// counts as absent.
std::string str_field(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// Tick size "0.0025" as 25 / 10^4.
std::pair<cpp_int, cpp_int> tick_fraction(const std::string& tick) {
    // A tick without a dot has an empty fraction and keeps the denominator 1.
    const auto dot = tick.find('.');
    const std::string frac = dot == std::string::npos ? "" : tick.substr(dot + 1);
    cpp_int den = 1;
    for (std::size_t i = 0; i < frac.size(); ++i) den *= 10;
    return {cpp_int(tick.substr(0, dot) + frac), den};
}

// For texts, sizes and fees only; the tick check stays in whole numbers. den must not be zero,
// which handle_order ensures by refusing zero amounts.
double ratio(const cpp_int& num, const cpp_int& den) {
    return trading::round_normal(static_cast<double>(num) / static_cast<double>(den), 6);
}

}  // namespace

// Credentials are a pure function of the lowercased address and the nonce, so creating and later
// deriving a key give the same result without storing anything between the calls.
trading::ApiCreds FakeClob::creds_for(const std::string& address, std::uint64_t nonce) {
    const std::string seed = lower(address) + ":" + std::to_string(nonce);
    const auto key = trading::to_hex(trading::keccak256(seed + ":key"), false);
    trading::ApiCreds c;
    // The first 32 hex digits of the hash, grouped 8-4-4-4-12 like a UUID.
    c.key = key.substr(0, 8) + "-" + key.substr(8, 4) + "-" + key.substr(12, 4) + "-" +
            key.substr(16, 4) + "-" + key.substr(20, 12);
    const auto secret = trading::keccak256(seed + ":secret");
    c.secret = trading::base64_encode(
        std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
    // Turns standard base64 into the URL-safe alphabet; padding is left as it is.
    for (char& ch : c.secret) {
        if (ch == '+') ch = '-';
        if (ch == '/') ch = '_';
    }
    c.passphrase = trading::to_hex(trading::keccak256(seed + ":passphrase"), false).substr(0, 32);
    return c;
}

// Replaces whatever is left, including what earlier buys took off. Units have 6 decimals, so
// 5000000 is 5.
void FakeClob::set_balance(const std::string& account, std::uint64_t base_units) {
    std::lock_guard lock(m_mutex);
    m_balances[lower(account)] = base_units;
}

// Applies to accounts without an entry of their own. An accepted buy writes such an entry, after
// which a new default no longer reaches that account.
void FakeClob::set_default_balance(std::uint64_t base_units) {
    std::lock_guard lock(m_mutex);
    m_default_balance = base_units;
}

// What is still free to spend: the price of each accepted buy was taken off when it was booked.
std::uint64_t FakeClob::balance(const std::string& account) const {
    std::lock_guard lock(m_mutex);
    auto it = m_balances.find(lower(account));
    return it == m_balances.end() ? m_default_balance : it->second;
}

// Only the account is lowercased; the token id must be spelled as orders and queries spell it.
void FakeClob::set_token_balance(const std::string& account, const std::string& token_id,
                                 std::uint64_t base_units) {
    std::lock_guard lock(m_mutex);
    m_token_balances[{lower(account), token_id}] = base_units;
}

// Switches handle_balance between one "allowance" value and an "allowances" object keyed by
// contract.
void FakeClob::use_single_allowance_key(bool on) {
    std::lock_guard lock(m_mutex);
    m_single_allowance = on;
}

// Fails creation only, so a client can still fall back to deriving its key.
void FakeClob::fail_create_api_key(bool on) {
    std::lock_guard lock(m_mutex);
    m_fail_create = on;
}

// Fails creation as well as derivation, leaving no way to get a key.
void FakeClob::fail_derive_api_key(bool on) {
    std::lock_guard lock(m_mutex);
    m_fail_derive = on;
}

// Ties the account to one maker address: its orders with a signature type other than eoa are then
// refused for any other maker. Accounts without an entry are not restricted.
void FakeClob::set_funder(const std::string& account, const std::string& funder) {
    std::lock_guard lock(m_mutex);
    m_funders[lower(account)] = lower(funder);
}

// Refusals are used first in, first out, one for each order that passes the signature and maker
// checks.
void FakeClob::script_order(OrderRefusal refusal) {
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(refusal));
}

// ---- the exchange's answers of the restart window, throttling and the like ----

OrderRefusal OrderRefusal::rate_limited(Wait how, double seconds) {
    // The wait is stored apart from the text because answer_scripted can state it in a header, in
    // the body, or not at all behind an HTML page.
    OrderRefusal r{Mode::error_body, 429, "Too Many Requests", 0.0};
    r.wait = how;
    r.wait_s = seconds;
    return r;
}
// refuse_in_restart takes its text and code from here too, so a scripted refusal and a timed
// window read alike.
OrderRefusal OrderRefusal::post_only_mode(double retry_after_s) {
    // The official clients key on the code and retry_after_seconds; the wording of the error
    // text is not documented.
    OrderRefusal r{Mode::error_body, 503,
                   "post-only mode: only post-only orders and cancels are accepted", 0.0};
    r.code = "post_only_mode";
    r.wait = Wait::body;
    r.wait_s = retry_after_s;
    return r;
}
OrderRefusal OrderRefusal::cancel_only_503() {
    return {Mode::error_body, 503,
            "Trading is currently cancel-only. New orders are not accepted, but cancels are "
            "allowed.",
            0.0};
}
// answer_scripted puts the order's id in place of {hash}.
OrderRefusal OrderRefusal::crosses_book() {
    return {Mode::error_body, 400, "order {hash} crosses the book", 0.0};
}
// answer_scripted puts the account's lowercase address in place of {address}.
OrderRefusal OrderRefusal::closed_only() {
    return {Mode::error_body, 400, "'{address}' address in closed only mode", 0.0};
}
// place_first makes handle_order book the order before it sends the error, so the client sees a
// failure while the order stands.
OrderRefusal OrderRefusal::placed_then_server_error() {
    OrderRefusal r = server_error_500();
    r.place_first = true;
    return r;
}
// As above, but the client waits first and may time out on an order that was booked.
OrderRefusal OrderRefusal::placed_then_hang(double seconds) {
    OrderRefusal r = hang(seconds);
    r.place_first = true;
    return r;
}

// Two phases back to back, the second counted from the end of the first. With 10 and 60, orders
// get 425 for 10 seconds, then only post-only orders pass until second 70. A new call replaces
// both times.
void FakeClob::restart_window(double restart_s, double post_only_s) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    std::lock_guard lock(m_mutex);
    // The cast is needed because a duration in double does not convert implicitly to the clock's
    // whole ticks.
    m_restart_until = now + duration_cast<steady_clock::duration>(duration<double>(restart_s));
    m_post_only_until =
        m_restart_until + duration_cast<steady_clock::duration>(duration<double>(post_only_s));
}

// The tick belongs to the market, so naming one token changes it for the market's other tokens
// too. An unknown token changes nothing.
void FakeClob::set_tick_size(const std::string& token_id, const std::string& tick) {
    std::lock_guard lock(m_mutex);
    for (auto& m : m_markets)
        for (const auto& t : m.tokens)
            if (t.first == token_id) m.tick_size = tick;
}

// Affects orders booked from now on; each book entry carries the rate and exponent it was accepted
// with.
void FakeClob::set_fee_schedule(const std::string& token_id, double rate, double exponent) {
    std::lock_guard lock(m_mutex);
    for (auto& m : m_markets)
        for (const auto& t : m.tokens)
            if (t.first == token_id) {
                m.fee_rate = rate;
                m.fee_exponent = exponent;
            }
}

void FakeClob::set_private_delay_ms(int ms) {
    std::lock_guard lock(m_mutex);
    m_private_delay_ms = ms;
}

// Copies the setting and sleeps after releasing the lock, so that one delayed request does not
// hold up the others.
void FakeClob::private_delay() const {
    int ms = 0;
    {
        std::lock_guard lock(m_mutex);
        ms = m_private_delay_ms;
    }
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Missing entries read as zero, so every sale is refused until shares are set again.
void FakeClob::clear_token_balances() {
    std::lock_guard lock(m_mutex);
    m_token_balances.clear();
}

// Falls back to zero, not to the default balance, which is for collateral only.
std::uint64_t FakeClob::token_balance(const std::string& account,
                                      const std::string& token_id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_token_balances.find({lower(account), token_id});
    return it == m_token_balances.end() ? 0 : it->second;
}

// Dropping the buckets lets each account start full under the new limit instead of carrying over a
// count from the old one. A burst of 0 or less turns limiting off.
void FakeClob::set_order_rate_limit(double per_second, double burst) {
    std::lock_guard lock(m_mutex);
    m_bucket_rate = per_second;
    m_bucket_burst = burst;
    m_buckets.clear();
}

// Counts refusals by the bucket only; scripted 429 answers are not included.
int FakeClob::rate_limited_orders() const {
    std::lock_guard lock(m_mutex);
    return m_rate_limited;
}

// A token bucket for each account. With a burst of 2 and a rate of 0.5, two orders sent together
// pass; a third right after finds no token and is told to wait 2 seconds. On false the 429 is
// already written, so the caller just returns.
bool FakeClob::take_order_token(const std::string& account, httplib::Response& res) {
    using namespace std::chrono;
    std::lock_guard lock(m_mutex);
    // With limiting off, the rate-limit headers are left out as well.
    if (!(m_bucket_burst > 0)) return true;
    const auto now = steady_clock::now();
    // An account's first order creates a full bucket dated now, so there is nothing to refill.
    auto [it, fresh] = m_buckets.try_emplace(account, m_bucket_burst, now);
    auto& [tokens, counted] = it->second;
    if (!fresh) {
        // The cap stops a long idle time from saving up more than one burst.
        tokens = std::min(m_bucket_burst,
                          tokens + duration<double>(now - counted).count() * m_bucket_rate);
        // Moves with each refill, or the same seconds would be credited twice.
        counted = now;
    }
    // A part of a token does not admit an order, and a refused order costs nothing, so retrying
    // does not push the next token further away.
    const bool admitted = tokens >= 1.0;
    if (admitted) tokens -= 1.0;
    // When one token is there again (now, while tokens remain).
    const double until_token =
        tokens >= 1.0 || !(m_bucket_rate > 0) ? 0.0 : (1.0 - tokens) / m_bucket_rate;
    // The reset header states a point in wall time, while the refill uses the steady clock, which
    // clock changes don't affect.
    const double wall = core::wall_now();
    res.set_header("Poly-RateLimit-Limit", std::to_string(static_cast<long>(m_bucket_burst)));
    // Cut to a whole number: 0.7 tokens show as 0, as they admit nothing yet.
    res.set_header("Poly-RateLimit-Remaining", std::to_string(static_cast<long>(tokens)));
    res.set_header("Poly-RateLimit-Reset",
                   std::to_string(static_cast<std::int64_t>(std::ceil(wall + until_token))));
    if (admitted) return true;
    ++m_rate_limited;
    // Rounded up so a client that obeys does not return before the token is there: 0.3 seconds
    // become 1.
    res.set_header("Retry-After", std::to_string(static_cast<long>(std::ceil(until_token))));
    refuse(res, 429, "Too Many Requests");
    return false;
}

// True means a refusal has been written and the caller must stop. The restart phase refuses
// post-only orders too; the phase after it lets them through.
bool FakeClob::refuse_in_restart(bool post_only, httplib::Response& res) {
    std::chrono::steady_clock::time_point restart_until;
    std::chrono::steady_clock::time_point post_only_until;
    {
        std::lock_guard lock(m_mutex);
        restart_until = m_restart_until;
        post_only_until = m_post_only_until;
    }
    if (seconds_until(restart_until) > 0) {
        refuse(res, 425, "Too Early");
        return true;
    }
    const double left = seconds_until(post_only_until);
    if (left <= 0 || post_only) return false;
    // Whole seconds, rounded up: 12.2 left are announced as 13, so the wait does not end inside
    // the window.
    const auto r = OrderRefusal::post_only_mode(std::ceil(left));
    reply_json(
        res, json{{"error", r.message}, {"code", r.code}, {"retry_after_seconds", r.wait_s}}.dump(),
        503);
    return true;
}

// Creating and deriving a key share one handler, as do reading and updating a balance; the flag
// tells them apart.
void FakeClob::register_private_routes() {
    auto& s = m_http.server();
    s.Post("/auth/api-key", recorded([this](const httplib::Request& req, httplib::Response& res) {
               handle_api_key(req, res, true);
           }));
    s.Get("/auth/derive-api-key",
          recorded([this](const httplib::Request& req, httplib::Response& res) {
              handle_api_key(req, res, false);
          }));
    s.Get("/balance-allowance",
          recorded([this](const httplib::Request& req, httplib::Response& res) {
              handle_balance(req, res, false);
          }));
    s.Get("/balance-allowance/update",
          recorded([this](const httplib::Request& req, httplib::Response& res) {
              handle_balance(req, res, true);
          }));
    s.Post("/order", recorded([this](const httplib::Request& req, httplib::Response& res) {
               handle_order(req, res);
           }));
}

// The signature must recover to the very address in the header. The signed digest covers address,
// timestamp and nonce, so changing one of these headers recovers another signer and gives 401.
void FakeClob::handle_api_key(const httplib::Request& req, httplib::Response& res, bool create) {
    const auto address = trading::parse_address(header(req, "POLY_ADDRESS"));
    const auto ts = parse_int(header(req, "POLY_TIMESTAMP"));
    const auto nonce = parse_int(header(req, "POLY_NONCE"));
    const auto sig = trading::from_hex(header(req, "POLY_SIGNATURE"));
    std::optional<trading::Address> signer;
    // If a header is missing or unreadable, signer stays empty and the request fails like one with
    // a wrong signature.
    if (address && ts && nonce && sig)
        signer = trading::recover_signer(
            trading::clob_auth_digest(*address, *ts, static_cast<std::uint64_t>(*nonce)), *sig);
    std::lock_guard lock(m_mutex);
    if (!signer || *signer != *address) {
        ++m_auth_failures;
        return refuse(res, 401, "Invalid L1 Request headers");
    }
    // Comes after the signature check, so the failure switches show only to correctly signed
    // requests.
    if (m_fail_derive || (create && m_fail_create))
        return refuse(res, 400, create ? "Could not create api key" : "Could not derive api key!");
    const auto creds =
        creds_for(trading::checksum_address(*address), static_cast<std::uint64_t>(*nonce));
    // Deriving registers the key just as creating does. The address is stored in lowercase because
    // check_l2 and the balance maps compare it that way; a repeat call writes the same values
    // again.
    m_accounts[creds.key] =
        Account{lower(trading::checksum_address(*address)), creds.secret, creds.passphrase};
    reply_json(
        res, json{{"apiKey", creds.key}, {"secret", creds.secret}, {"passphrase", creds.passphrase}}
                 .dump());
}

// Returns a copy of the account, which stays valid after the lock is released. On failure it
// counts the attempt and writes the 401, so callers only return.
std::optional<FakeClob::Account> FakeClob::check_l2(const httplib::Request& req,
                                                    httplib::Response& res) {
    std::optional<Account> account;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_accounts.find(header(req, "POLY_API_KEY"));
        if (it != m_accounts.end()) account = it->second;
    }
    // The account test comes first because the rest reads through it.
    bool ok = account && header(req, "POLY_PASSPHRASE") == account->passphrase &&
              lower(header(req, "POLY_ADDRESS")) == account->address;
    if (ok) {
        // The expected signature is rebuilt from the stored secret over timestamp, method, path
        // and body. httplib keeps the query string out of req.path, so parameters are not part of
        // the signed text. An unreadable timestamp leaves expected empty and fails.
        const auto ts = parse_int(header(req, "POLY_TIMESTAMP"));
        const auto expected =
            ts ? trading::l2_signature(account->secret, *ts, req.method, req.path, req.body)
               : std::nullopt;
        ok = expected && *expected == header(req, "POLY_SIGNATURE");
    }
    if (ok) return account;
    std::lock_guard lock(m_mutex);
    ++m_auth_failures;
    refuse(res, 401, UNAUTHORIZED);
    return std::nullopt;
}

// Reading and updating check their parameters alike; they differ only in the answer.
void FakeClob::handle_balance(const httplib::Request& req, httplib::Response& res, bool update) {
    private_delay();
    const auto account = check_l2(req, res);
    if (!account) return;
    const std::string sig_type =
        req.has_param("signature_type") ? req.get_param_value("signature_type") : "";
    // Checked for form only; the balance does not depend on it.
    if (!trading::parse_signature_type(sig_type)) return refuse(res, 400, "Invalid signature_type");
    const std::string asset = req.has_param("asset_type") ? req.get_param_value("asset_type") : "";
    const std::string token = req.has_param("token_id") ? req.get_param_value("token_id") : "";
    // Both conditional names read the same share balances.
    const bool conditional = asset == "CONDITIONAL" || asset == "CONDITIONAL-V2";
    if (asset != "COLLATERAL" && !conditional) return refuse(res, 400, "Invalid asset type");
    if (conditional && token.empty()) return refuse(res, 400, "Invalid token id");
    // Nothing is cached here, so an update has nothing to refresh.
    if (update) return reply_json(res, "null");
    std::lock_guard lock(m_mutex);
    std::uint64_t units = 0;
    if (conditional) {
        // find leaves the map unchanged when the account holds none of the token.
        auto it = m_token_balances.find({account->address, token});
        units = it == m_token_balances.end() ? 0 : it->second;
    } else {
        auto it = m_balances.find(account->address);
        units = it == m_balances.end() ? m_default_balance : it->second;
    }
    json answer{{"balance", std::to_string(units)}};
    if (m_single_allowance) {
        answer["allowance"] = MAX_ALLOWANCE;
    } else {
        // Each inner pair starts with a string, so nlohmann builds an object keyed by contract
        // address, not an array.
        answer["allowances"] = {{std::string(trading::CTF_EXCHANGE_V2), MAX_ALLOWANCE},
                                {std::string(trading::NEG_RISK_CTF_EXCHANGE_V2), MAX_ALLOWANCE},
                                {std::string(trading::EXCHANGE_V3), MAX_ALLOWANCE}};
    }
    reply_json(res, answer.dump());
}

// Runs from authentication over throttling, payload, restart window and signature to scripted
// refusals, price, size and balance, and books last. The order matters: when several things are
// wrong, the client sees the first. A refusal before booking reserves no funds, though it may have
// used up a bucket token or a scripted answer.
void FakeClob::handle_order(const httplib::Request& req, httplib::Response& res) {
    private_delay();
    const auto account = check_l2(req, res);
    if (!account) return;
    // The signer's order bucket is checked before anything else of the order.
    if (!take_order_token(account->address, res)) return;
    // With exceptions off, broken JSON gives a discarded value, which is not an object and fails
    // the next test.
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("order") || !body["order"].is_object())
        return refuse(res, 400, INVALID_PAYLOAD);
    const bool post_only =
        body.contains("postOnly") && body["postOnly"].is_boolean() && body["postOnly"].get<bool>();
    // A restarting engine answers every order alike; in the post-only phase after it only
    // post-only orders are taken.
    if (refuse_in_restart(post_only, res)) return;
    const json& o = body["order"];
    const std::string owner = str_field(body, "owner");
    const std::string order_type = str_field(body, "orderType");
    if (owner.empty() || order_type.empty()) return refuse(res, 400, INVALID_PAYLOAD);
    // check_l2 has already tied this header to the signature, so the body cannot name another key.
    if (owner != header(req, "POLY_API_KEY"))
        return refuse(res, 400, "the order owner has to be the owner of the API KEY");

    // The order as signed.
    trading::SignedOrder order;
    const auto side = trading::parse_side(str_field(o, "side"));
    // -1 stands for a missing or non-integer type and is refused below, before the cast to the
    // enum.
    const auto sig_type = o.contains("signatureType") && o["signatureType"].is_number_integer()
                              ? o["signatureType"].get<int>()
                              : -1;
    if (!o.contains("salt") || !o["salt"].is_number_unsigned() || !side || sig_type < 0 ||
        sig_type > 3)
        return refuse(res, 400, INVALID_PAYLOAD);
    order.salt = o["salt"].get<std::uint64_t>();
    order.maker = str_field(o, "maker");
    order.signer = str_field(o, "signer");
    order.token_id = str_field(o, "tokenId");
    order.maker_amount = str_field(o, "makerAmount");
    order.taker_amount = str_field(o, "takerAmount");
    order.side = *side;
    order.signature_type = static_cast<trading::SignatureType>(sig_type);
    order.timestamp_ms = str_field(o, "timestamp");
    order.expiration = str_field(o, "expiration");
    order.metadata = str_field(o, "metadata");
    order.builder = str_field(o, "builder");
    order.signature = str_field(o, "signature");
    const auto maker_amount = parse_amount(order.maker_amount);
    const auto taker_amount = parse_amount(order.taker_amount);
    // Zero amounts must go here: each serves as a divisor in the price or size checks further
    // down. The expiration must be digits, so an empty one is refused as well.
    if (!maker_amount || !taker_amount || *maker_amount == 0 || *taker_amount == 0 ||
        !parse_int(order.expiration))
        return refuse(res, 400, INVALID_PAYLOAD);

    // A copy, because the pointer leads into data that set_tick_size and set_fee_schedule may
    // change once the lock is released.
    FakeMarket market;
    {
        std::lock_guard lock(m_mutex);
        const FakeMarket* m = market_of(order.token_id);
        if (m == nullptr) return refuse(res, 400, INVALID_PAYLOAD);
        market = *m;
    }
    // The exchange routes by market: Protocol V2 positions on ExchangeV3, others by neg-risk.
    if (market.position_v2)
        order.domain = {3, trading::EXCHANGE_V3};
    else
        order.domain = {
            2, market.neg_risk ? trading::NEG_RISK_CTF_EXCHANGE_V2 : trading::CTF_EXCHANGE_V2};
    const auto struct_hash = trading::order_struct_hash(order);
    if (!struct_hash) return refuse(res, 400, INVALID_PAYLOAD);
    // The domain comes from the market, not from the request. An order signed for another exchange
    // gives another digest here and so fails as an invalid signature.
    const trading::Bytes32& domain_sep = trading::exchange_domain_separator(order.domain);
    const trading::Bytes32 digest = trading::typed_data_digest(domain_sep, *struct_hash);
    // The id follows from the signed content alone, so sending the same order again gives the same
    // id.
    const std::string order_id = trading::to_hex(digest);

    // Who signed it.
    const auto sig = trading::from_hex(order.signature);
    const auto maker = trading::parse_address(order.maker);
    const auto signer = trading::parse_address(order.signer);
    if (!sig || !maker || !signer) return refuse(res, 400, INVALID_PAYLOAD);
    std::optional<trading::Address> recovered;
    if (order.signature_type == trading::SignatureType::poly_1271) {
        // 65-byte inner signature ‖ domain separator ‖ contents hash ‖ type ‖ uint16 length.
        const std::size_t want = 65 + 32 + 32 + ORDER_TYPE_STRING.size() + 2;
        const auto& b = *sig;
        // The type string has 186 characters, so 317 bytes are expected: signature at 0, domain
        // separator at 65, contents hash at 97, type at 129 and the big-endian length at 315. The
        // size is tested first, which keeps the later reads in bounds.
        const bool layout =
            b.size() == want && std::equal(domain_sep.begin(), domain_sep.end(), b.begin() + 65) &&
            std::equal(struct_hash->begin(), struct_hash->end(), b.begin() + 97) &&
            std::equal(ORDER_TYPE_STRING.begin(), ORDER_TYPE_STRING.end(), b.begin() + 129) &&
            b[want - 2] == (ORDER_TYPE_STRING.size() >> 8) &&
            b[want - 1] == (ORDER_TYPE_STRING.size() & 0xff);
        if (layout)
            recovered = trading::recover_signer(
                trading::deposit_wallet_digest(domain_sep, *struct_hash, *maker),
                std::span(b.data(), 65));
        // The wallet contract is the signer; its owner (the API key's address) signs inside.
        if (!recovered || lower(trading::checksum_address(*recovered)) != account->address ||
            *signer != *maker)
            return refuse(res, 400, "invalid signature");
    } else {
        // Other types sign the order digest directly, and the recovered address must be both the
        // named signer and the API key's address.
        recovered = trading::recover_signer(digest, *sig);
        if (!recovered || *recovered != *signer) return refuse(res, 400, "invalid signature");
        if (lower(trading::checksum_address(*signer)) != account->address)
            return refuse(res, 400,
                          "the order signer address has to be the address of the API KEY");
        // A plain account trades its own funds, so maker and signer must be one address.
        if (order.signature_type == trading::SignatureType::eoa && *maker != *signer)
            return refuse(res, 400,
                          "maker address not allowed, please use the deposit wallet flow");
    }
    {
        std::lock_guard lock(m_mutex);
        auto f = m_funders.find(account->address);
        if (order.signature_type != trading::SignatureType::eoa && f != m_funders.end() &&
            f->second != lower(trading::checksum_address(*maker)))
            return refuse(res, 400,
                          "maker address not allowed, please use the deposit wallet flow");
    }

    // Scripted answers come after the checks: only a valid order is refused on purpose.
    std::optional<OrderRefusal> scripted;
    {
        // Each entry serves one order. One with place_first is taken here too, so it is used up
        // even if the price, size or balance check then refuses the order.
        std::lock_guard lock(m_mutex);
        if (!m_script.empty()) {
            scripted = m_script.front();
            m_script.pop_front();
        }
    }
    if (scripted && !scripted->place_first)
        return answer_scripted(res, *scripted, order_id, account->address);

    // Price on the tick and inside (tick, 1 - tick); size at least the market's minimum.
    const bool buy = order.side == trading::Side::buy;
    // A buyer gives collateral for shares, a seller the reverse. Buying 10 shares at 0.55 has
    // 5500000 as maker and 10000000 as taker amount; for a sale the two swap, and the price is
    // still collateral over shares.
    const cpp_int& price_num = buy ? *maker_amount : *taker_amount;
    const cpp_int& price_den = buy ? *taker_amount : *maker_amount;
    const cpp_int& shares = buy ? *taker_amount : *maker_amount;
    const auto [tick_num, tick_den] = tick_fraction(market.tick_size);
    // Cross-multiplied to stay exact. At tick 0.01 the buy above gives 550000000, a multiple of
    // 10000000, so it is on the tick; at 0.555 it gives 555000000, which leaves 5000000 and is
    // refused.
    const cpp_int scaled = price_num * tick_den;
    const bool on_tick = scaled % (tick_num * price_den) == 0;
    // Both ends pass: at tick 0.01, prices from 0.01 to 0.99 are accepted.
    const bool in_range =
        scaled >= tick_num * price_den && scaled <= (tick_den - tick_num) * price_den;
    const std::string invalid = "order " + order_id + " is invalid. ";
    if (!on_tick || !in_range)
        return refuse(res, 400,
                      invalid + "Price (" + trading::shortest_text(ratio(price_num, price_den)) +
                          ") breaks minimum tick size rule: " + market.tick_size);
    const double size = ratio(shares, 1'000'000);
    if (size < market.min_order_size)
        return refuse(
            res, 400,
            invalid + "Size (" + trading::shortest_text(size) +
                ") lower than the minimum: " + trading::shortest_text(market.min_order_size));

    // Filled under the lock and used after it, so sending and scheduling don't run while the book
    // is held.
    Outbox out;
    Placed placed;
    {
        std::lock_guard lock(m_mutex);
        // The balance check and the reservation below share this lock, so two orders sent together
        // cannot spend the same funds.
        if (m_order_ids.contains(order_id)) return refuse(res, 400, invalid + "Duplicated.");
        // A buy reserves its collateral, a sale its shares; fills and cancels settle them.
        auto& shares_held = m_token_balances[{account->address, order.token_id}];
        if (buy) {
            auto it = m_balances.find(account->address);
            const std::uint64_t have = it == m_balances.end() ? m_default_balance : it->second;
            // The price and the taker fee it may pay on top must both be there.
            const std::uint64_t fee =
                taker_fee_units(static_cast<std::uint64_t>(shares), ratio(price_num, price_den),
                                market.fee_rate, market.fee_exponent);
            // Example: 10 shares at 0.5 with rate 0.04 and exponent 1 cost 5000000 plus a fee of
            // 100000, so 5100000 must be there.
            if (*maker_amount + fee > have)
                return refuse(res, 400, "not enough balance / allowance");
            // Only the price is taken off; the fee was checked but is not reserved. The test above
            // bounds the amount by a 64-bit balance, so neither cast nor subtraction can wrap.
            m_balances[account->address] = have - static_cast<std::uint64_t>(*maker_amount);
        } else {
            // A sale needs the shares themselves, and no fee enters the check.
            if (*maker_amount > shares_held)
                return refuse(res, 400, "not enough balance / allowance");
            shares_held -= static_cast<std::uint64_t>(*maker_amount);
        }
        // The accepted record keeps the order as the client sent it, raw body included; the entry
        // below holds the figures the book works with.
        AcceptedOrder a;
        a.order_id = order_id;
        a.owner = owner;
        a.order_type = order_type;
        a.account = account->address;
        a.maker = order.maker;
        a.signer = order.signer;
        a.token_id = order.token_id;
        a.side = std::string(trading::side_text(order.side));
        a.signature_type = sig_type;
        a.exchange_version = order.domain.version;
        a.maker_amount = order.maker_amount;
        a.taker_amount = order.taker_amount;
        a.price = ratio(price_num, price_den);
        a.size = size;
        a.body = req.body;
        a.post_only = post_only;
        BookEntry entry;
        entry.buy = buy;
        entry.maker_units = static_cast<std::uint64_t>(*maker_amount);
        entry.taker_units = static_cast<std::uint64_t>(*taker_amount);
        entry.shares_units = static_cast<std::uint64_t>(shares);
        entry.market = market.condition_id;
        // Copied so that a later fee change leaves this order on its old terms.
        entry.fee_rate = market.fee_rate;
        entry.fee_exponent = market.fee_exponent;
        for (const auto& [token, outcome] : market.tokens)
            if (token == order.token_id) entry.outcome = outcome;
        // Called with the lock held. Both records are moved away and must not be read afterwards.
        placed = accept_locked(order_id, std::move(entry), std::move(a), out);
    }
    flush(out);
    if (placed.trade_id) schedule_trade(*placed.trade_id);
    // A negative delay means no later fill is due.
    if (placed.fill_after_s >= 0) schedule_fill(order_id, placed.fill_after_s);
    // For place_first refusals: the order is booked and its fills are scheduled, yet the client is
    // told it failed.
    if (scripted) return answer_scripted(res, *scripted, order_id, account->address);
    // Key order and amounts as the exchange writes them; amounts "" when nothing filled.
    nlohmann::ordered_json answer{{"errorMsg", ""},
                                  {"orderID", order_id},
                                  {"takingAmount", placed.taking},
                                  {"makingAmount", placed.making},
                                  {"status", placed.status},
                                  {"success", true}};
    // The key is left out altogether when there was no trade.
    if (placed.trade_id) answer["tradeIDs"] = json::array({*placed.trade_id});
    reply_json(res, answer.dump());
}

// Turns a scripted refusal into a reply. The wait settings count only for error_body; the other
// two modes return before reaching them.
void FakeClob::answer_scripted(httplib::Response& res, const OrderRefusal& r,
                               const std::string& order_id, const std::string& address) {
    std::string msg = r.message;
    // Only the first occurrence is replaced; 6 and 9 are the lengths of the placeholders.
    if (auto at = msg.find("{hash}"); at != std::string::npos) msg.replace(at, 6, order_id);
    if (auto at = msg.find("{address}"); at != std::string::npos) msg.replace(at, 9, address);
    switch (r.mode) {
        // Sends its own status and text after the wait, not those of the refusal.
        case OrderRefusal::Mode::hang:
            hang_for(r.hang_s);
            return refuse(res, 500, "order timed out");
        // The failure shows in the body alone, so a client that looks only at the HTTP status
        // would miss it.
        case OrderRefusal::Mode::success_false:
            return reply_json(res, json{{"success", false},
                                        {"errorMsg", msg},
                                        {"orderID", ""},
                                        {"status", ""},
                                        {"transactionsHashes", json::array()},
                                        {"tradeIDs", json::array()}}
                                       .dump());
        case OrderRefusal::Mode::error_body:
            break;
    }
    using Wait = OrderRefusal::Wait;
    // The body is not JSON, so clients must cope with an error they cannot parse.
    if (r.wait == Wait::html) {
        // A throttling proxy's page, without a stated wait.
        res.status = r.status;
        res.set_content(
            "<html><head><title>429 Too Many Requests</title></head><body><center>"
            "<h1>429 Too Many Requests</h1></center></body></html>",
            "text/html");
        return;
    }
    json out{{"error", msg}};
    if (!r.code.empty()) out["code"] = r.code;
    if (r.wait == Wait::body) out["retry_after_seconds"] = r.wait_s;
    if (r.wait == Wait::header) {
        res.set_header("Retry-After", trading::shortest_text(r.wait_s));
        // The per-signer limiter names the bucket's state beside it.
        if (r.status == 429) {
            res.set_header("Poly-RateLimit-Limit", "60");
            res.set_header("Poly-RateLimit-Remaining", "0");
            res.set_header("Poly-RateLimit-Reset",
                           core::format_fixed(core::wall_now() + r.wait_s, 3));
        }
    }
    // The text can override the scripted status: a message containing "not found" goes out as 404.
    reply_json(res, out.dump(), sent_status(r.status, msg));
}

}  // namespace echolyte::sim
