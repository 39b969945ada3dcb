#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "trading/auth.hpp"
#include "trading/market_params.hpp"
#include "trading/order_answer.hpp"
#include "trading/order_builder.hpp"
#include "trading/order_errors.hpp"
#include "trading/order_lookup.hpp"
#include "trading/order_retry.hpp"
#include "trading/result.hpp"
#include "trading/signer.hpp"

namespace echolyte::trading {

/// Time limit of one authenticated request (credential exchange, balance, order post).
inline constexpr core::Cadence CLOB_REQUEST_TIMEOUT{"ECHOLYTE_CLOB_TIMEOUT_S", 10.0};

/// Asset types of the balance-allowance calls.
inline constexpr std::string_view ASSET_COLLATERAL = "COLLATERAL";
inline constexpr std::string_view ASSET_CONDITIONAL = "CONDITIONAL";
inline constexpr std::string_view ASSET_CONDITIONAL_V2 = "CONDITIONAL-V2";

/// The asset type of an outcome token: CONDITIONAL-V2 for a Protocol V2 position.
[[nodiscard]] std::string_view conditional_asset_type(std::string_view token_id);

/// How to create a client.
/// An order the exchange took, or why not (sorted once by the order client).
using PlaceResult = Result<OrderAnswer, OrderFailure>;

struct ClobConfig {
    std::string host;  // order book base URL, no trailing slash
    std::uint64_t chain_id = POLYGON_CHAIN_ID;
    SignatureType signature_type = DEFAULT_SIGNATURE_TYPE;
    std::string funder;  // the wallet holding the funds (WALLET_ADDRESS); may be empty for EOA
};

/// The exchange's authenticated order interface for one key and funder. After creation and the
/// installation of credentials it is used from many threads at once without a lock.
class ClobClient {
  public:
    /// A client for the key (64 hex digits, optional 0x). The failure text never holds the key.
    [[nodiscard]] static Result<std::shared_ptr<ClobClient>> create(const ClobConfig& config,
                                                                    std::string_view key_hex);

    /// The signing key's address (checksummed).
    [[nodiscard]] const std::string& address() const { return m_signer->address(); }
    /// The maker of this client's orders.
    [[nodiscard]] const std::string& funder() const { return m_wallet.funder; }
    [[nodiscard]] SignatureType signature_type() const { return m_wallet.signature_type; }
    [[nodiscard]] const std::string& host() const { return m_config.host; }
    [[nodiscard]] MarketParams& market_params() { return *m_params; }

    /// POST /auth/api-key (L1).
    [[nodiscard]] Result<ApiCreds> create_api_key(std::uint64_t nonce = 0);
    /// GET /auth/derive-api-key (L1).
    [[nodiscard]] Result<ApiCreds> derive_api_key(std::uint64_t nonce = 0);
    /// Creates credentials; on any failure or an empty key derives them with the same nonce.
    [[nodiscard]] Result<ApiCreds> create_or_derive_api_creds(std::uint64_t nonce = 0);
    /// Installs the credentials used by every later private call.
    void set_api_creds(ApiCreds creds);
    [[nodiscard]] bool has_api_creds() const;
    /// The installed API key ("" when none); the secret and passphrase stay inside.
    [[nodiscard]] std::string api_key() const;
    /// A copy of the installed credentials (for the user channel's subscription); nullopt when
    /// none are installed. The secret and passphrase are credentials: never log or show them.
    [[nodiscard]] std::optional<ApiCreds> api_creds() const;

    /// GET /balance-allowance for an asset type (and token for conditional assets).
    [[nodiscard]] Result<nlohmann::json> get_balance_allowance(std::string_view asset_type,
                                                               const std::string& token_id = {});
    /// GET /balance-allowance/update: the exchange refreshes its view of balance and allowance.
    [[nodiscard]] Result<nlohmann::json> update_balance_allowance(std::string_view asset_type,
                                                                  const std::string& token_id = {});

    /// Fills the token's market parameters in the background.
    void prefetch(const std::string& token_id) { m_params->prefetch(token_id); }

    /// Builds and signs a limit order, with the token's tick size and neg-risk flag from the
    /// cache (fetched once when missing). args.tick_size and args.neg_risk are filled here; a
    /// forced exchange version 3 needs no neg-risk flag.
    [[nodiscard]] Result<SignedOrder> create_order(OrderArgs args);
    /// Posts a signed order once. The result is the exchange's answer when it accepted the
    /// order; a refusal is a failure whose text carries the exchange's message and the HTTP
    /// status ("HTTP {status}: {body}").
    [[nodiscard]] PlaceResult post_order(const SignedOrder& order,
                                         std::string_view order_type = "GTC");
    /// Builds, signs and posts a GTC limit order under the one retry policy of the client:
    /// - 425, 5xx (except 503 cancel-only / trading disabled) and a send without an answer
    ///   repeat the same signed order after a back-off (ORDER_RETRY_FIRST doubling with jitter
    ///   up to ORDER_RETRY_STEP_MAX); 429 and the post-only phase wait as long as the server
    ///   says (Retry-After, retry_after_seconds), else as the back-off;
    /// - that wait holds every order of this client, not only the one refused (the exchange
    ///   limits per signer), as does an answer whose Poly-RateLimit-Remaining is 0 (until its
    ///   Poly-RateLimit-Reset); an order held that long is checked like a late repeat;
    /// - a repeat refused as a duplicate means an earlier send placed the order: a success;
    /// - a refusal on the tick rule takes the tick the exchange names (else looks it up),
    ///   signs the order again and sends it once more;
    /// - the repeats end when ORDER_RETRY_BOUND has passed since the first send (the failure
    ///   says so, with the last answer), when the run stops, or when the policy's late check
    ///   gives a reason;
    /// - a send that got no answer (time-out, connection error) is looked up by the order's id
    ///   (its hash): an order found is returned as the exchange keeps it (found_by_lookup);
    ///   one not found is sent again at once, once per placement (a duplicate refusal then
    ///   means it is there); a lookup that fails leaves the back-off above.
    [[nodiscard]] PlaceResult place_order(const OrderArgs& args, const RetryPolicy& policy = {});
    /// place_order() without a run or late check.
    [[nodiscard]] PlaceResult create_and_post_order(const OrderArgs& args);

    /// GET /data/order/{id}: the account's order as the exchange keeps it; ok(nullopt) when the
    /// exchange has no such order (it answers null, or 404 "… not found"). The id must be "0x"
    /// and 64 hexadecimal digits.
    [[nodiscard]] Result<std::optional<OrderRecord>> get_order(const std::string& order_id);
    /// GET /data/orders: the account's open orders (LIVE or DELAYED), every page, narrowed to a
    /// market (condition id) and within it to a token when given. A token without its market is
    /// refused here, as the exchange refuses it (since 2026-12-14).
    [[nodiscard]] Result<std::vector<OrderRecord>> get_open_orders(const std::string& market,
                                                                   const std::string& asset_id);
    /// DELETE /order {"orderID": id}: cancels a resting order. An order that is unknown or no
    /// longer open comes back in not_canceled with the exchange's reason.
    [[nodiscard]] Result<CancelAnswer> cancel_order(const std::string& order_id);
    /// DELETE /orders [ids]: cancels several orders, CANCEL_BATCH_MAX per request (the answers
    /// of several requests are merged; the first failing request ends it). No ids: no request.
    [[nodiscard]] Result<CancelAnswer> cancel_orders(const std::vector<std::string>& order_ids);

  private:
    /// One POST /order and what came of it.
    struct PostAttempt {
        std::optional<OrderAnswer> answer;  // the order was taken
        OrderFailure failure;               // otherwise: the exchange's words, sorted
        bool retryable = false;             // the same order may be sent again
        std::optional<double> server_wait;  // seconds the server asked to wait
        bool no_answer = false;             // sent, but no answer arrived (time-out, transport)
    };

    ClobClient() = default;
    [[nodiscard]] PostAttempt send_order(const SignedOrder& order, std::string_view order_type);
    [[nodiscard]] PlaceResult send_with_retry(const SignedOrder& order, const RetryPolicy& policy,
                                              double started);
    /// Before send `sends` of an order: waits out the client's shared back-off, if any. A
    /// failure when the hold reaches past `bound` (seconds since `started`), the run stops or the
    /// order is no longer wanted.
    [[nodiscard]] std::optional<PlaceResult> wait_out_hold(const RetryPolicy& policy,
                                                           double started, double bound, int sends,
                                                           const std::string& last_failure);
    /// After a send the exchange did not take: the order as an earlier send placed it, when the
    /// refusal says so (a duplicate of a repeat) or the book's record shows it (a balance
    /// refusal of a repeat).
    [[nodiscard]] std::optional<PlaceResult> placed_by_earlier_send(const SignedOrder& order,
                                                                    const PostAttempt& attempt,
                                                                    int sends);
    /// After a refusal on the tick rule: the tick it names goes into the cache, else the cached
    /// tick is dropped so that the next order looks it up.
    void refresh_tick_size(const std::string& token, std::string_view refusal);
    /// After a send without an answer: the order as the exchange has it, or nullopt when it does
    /// not; a failure when the lookup itself failed.
    [[nodiscard]] Result<std::optional<OrderRecord>> look_up_sent(const SignedOrder& order);
    [[nodiscard]] Result<CancelAnswer> cancel_call(std::string_view path, const std::string& body);
    [[nodiscard]] Result<nlohmann::json> balance_call(std::string_view path,
                                                      std::string_view asset_type,
                                                      const std::string& token_id);
    [[nodiscard]] std::shared_ptr<const ApiCreds> creds() const;

    ClobConfig m_config;
    Wallet m_wallet;
    std::unique_ptr<Signer> m_signer;
    std::shared_ptr<MarketParams> m_params;
    /// The back-off every order of this client keeps (429, post-only phase, limiter headers).
    ClientHold m_hold;
    mutable std::mutex m_creds_mutex;
    std::shared_ptr<const ApiCreds> m_creds;
};

/// The failure text of an answer that is not a success: the transport error, or
/// "HTTP {status}: {body}" with the body as the exchange sent it (cut to 300 characters).
[[nodiscard]] std::string http_failure_text(long status, std::string_view body,
                                            std::string_view transport_error);

}  // namespace echolyte::trading
