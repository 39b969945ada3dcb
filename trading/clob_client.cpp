/*
 * Sets up an exchange client from a signing key and wallet settings, obtains and holds its API
 * credentials, and makes the authenticated balance calls. create() comes first and yields either a
 * complete client or a failure text. The credential calls sign with the key itself, while
 * balance_call() needs credentials that set_api_creds() has installed; obtaining credentials does
 * not install them. The installed set is replaced as a whole under a mutex, so a running call
 * keeps the snapshot it began with.
 */
#include "trading/clob_client.hpp"

#include <cmath>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "monitor/http_client.hpp"

namespace echolyte::trading {

namespace {

using monitor::HttpClient;
using monitor::HttpError;
using monitor::HttpHeaders;
using monitor::HttpResponse;

constexpr std::size_t FAILURE_BODY_CHARS = 300;

std::int64_t unix_seconds() {
    return static_cast<std::int64_t>(std::floor(core::wall_now()));
}

std::string response_failure(std::string_view what, const HttpResponse& r) {
    std::string text(what);
    text += ": ";
    // The transport text is passed only for a transport error, because http_failure_text() lets a
    // non-empty one replace status and body.
    text += http_failure_text(r.status, r.body, r.error == HttpError::none ? "" : r.error_text);
    return text;
}

std::string text_field(const nlohmann::json& object, const char* key) {
    // A missing key and a value that is not a string both give "", so callers test only for
    // emptiness.
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<ApiCreds> parse_creds(std::string_view what, const HttpResponse& r) {
    using R = Result<ApiCreds>;
    if (!r.ok()) return R::fail(response_failure(what, r));
    const auto j = r.json();
    if (!j || !j->is_object()) return R::fail(std::string(what) + ": unexpected answer");
    ApiCreds c{text_field(*j, "apiKey"), text_field(*j, "secret"), text_field(*j, "passphrase")};
    if (c.key.empty()) return R::fail(std::string(what) + ": the answer holds no API key");
    // Decoding is only a check here: the credentials keep the secret as text. A secret that cannot
    // be decoded fails now, not at a later private call.
    if (!decode_secret(c.secret))
        return R::fail(std::string(what) + ": the answer holds no valid secret");
    return R::ok(std::move(c));
}

HttpHeaders with_json_type(Headers h) {
    h.emplace_back("Content-Type", "application/json");
    return h;
}

}  // namespace

std::string http_failure_text(long status, std::string_view body,
                              std::string_view transport_error) {
    // Without an answer, status and body mean nothing, so the transport error stands alone.
    // Otherwise a 502 with a blank body reads "HTTP 502: (empty answer)".
    if (!transport_error.empty()) return std::string(transport_error);
    std::string text = "HTTP " + std::to_string(status) + ": ";
    const auto trimmed = core::trim(body);
    text +=
        trimmed.empty() ? std::string("(empty answer)") : core::cut(trimmed, FAILURE_BODY_CHARS);
    return text;
}

std::string_view conditional_asset_type(std::string_view token_id) {
    return is_protocol_v2_position(token_id) ? ASSET_CONDITIONAL_V2 : ASSET_CONDITIONAL;
}

Result<std::shared_ptr<ClobClient>> ClobClient::create(const ClobConfig& config,
                                                       std::string_view key_hex) {
    using R = Result<std::shared_ptr<ClobClient>>;
    auto signer = Signer::from_hex(key_hex);
    if (!signer) return R::fail(signer.error());
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<ClobClient> c(new ClobClient());
    // The copy's host loses its trailing slashes next, since each request path starts with one:
    // "host//" becomes "host".
    c->m_config = config;
    while (!c->m_config.host.empty() && c->m_config.host.back() == '/') c->m_config.host.pop_back();
    c->m_signer = std::move(*signer);
    c->m_wallet.signature_type = config.signature_type;
    // Only an EOA wallet may leave the funder out, and the signing address then takes its place. A
    // funder given for an EOA is still parsed and checked like the others.
    if (config.signature_type == SignatureType::eoa && config.funder.empty()) {
        c->m_wallet.funder = c->m_signer->address();
    } else {
        const auto funder = parse_address(core::trim(config.funder));
        if (!funder)
            return R::fail(
                "invalid funder address (WALLET_ADDRESS): expected 0x and 40 hex digits");
        c->m_wallet.funder = checksum_address(*funder);
    }
    // Runs after the host is trimmed, so settings that differ only in trailing slashes ask for the
    // same parameters.
    c->m_params = market_params_for(c->m_config.host);
    return R::ok(std::move(c));
}

Result<ApiCreds> ClobClient::create_api_key(std::uint64_t nonce) {
    const auto headers = l1_headers(*m_signer, unix_seconds(), nonce, m_config.chain_id);
    const auto r = HttpClient::post(m_config.host + "/auth/api-key", "", with_json_type(headers),
                                    core::seconds(CLOB_REQUEST_TIMEOUT));
    return parse_creds("create API key", r);
}

Result<ApiCreds> ClobClient::derive_api_key(std::uint64_t nonce) {
    const auto headers = l1_headers(*m_signer, unix_seconds(), nonce, m_config.chain_id);
    const auto r = HttpClient::get(m_config.host + "/auth/derive-api-key", {},
                                   core::seconds(CLOB_REQUEST_TIMEOUT), with_json_type(headers));
    return parse_creds("derive API key", r);
}

Result<ApiCreds> ClobClient::create_or_derive_api_creds(std::uint64_t nonce) {
    // The reason for a failed creation is dropped: when both steps fail, the text carries only the
    // derivation's error.
    auto created = create_api_key(nonce);
    if (created) return created;
    auto derived = derive_api_key(nonce);
    if (derived) return derived;
    return Result<ApiCreds>::fail("could not create or derive API credentials: " + derived.error());
}

void ClobClient::set_api_creds(ApiCreds creds) {
    // Built before the lock is taken, so the lock covers only the pointer change. Calls still
    // holding the previous set keep it alive through their own pointer.
    auto p = std::make_shared<const ApiCreds>(std::move(creds));
    std::lock_guard lock(m_creds_mutex);
    m_creds = std::move(p);
}

std::shared_ptr<const ApiCreds> ClobClient::creds() const {
    // The lock guards the pointer copy alone; the credentials behind it are const and can be read
    // without it.
    std::lock_guard lock(m_creds_mutex);
    return m_creds;
}

bool ClobClient::has_api_creds() const {
    return creds() != nullptr;
}

std::string ClobClient::api_key() const {
    auto c = creds();
    return c ? c->key : std::string();
}

Result<nlohmann::json> ClobClient::balance_call(std::string_view path, std::string_view asset_type,
                                                const std::string& token_id) {
    using R = Result<nlohmann::json>;
    const std::string what = "balance-allowance";
    auto c = creds();
    if (!c) return R::fail(what + ": no API credentials");
    monitor::HttpQuery query{{"asset_type", std::string(asset_type)}};
    if (!token_id.empty()) query.emplace_back("token_id", token_id);
    query.emplace_back("signature_type", std::to_string(static_cast<int>(m_wallet.signature_type)));
    // Only the path goes into the signature input; the query parameters travel beside it.
    auto headers = l2_headers(address(), *c, unix_seconds(), "GET", path);
    if (!headers) return R::fail(what + ": " + headers.error());
    const auto r =
        HttpClient::get(m_config.host + std::string(path), query,
                        core::seconds(CLOB_REQUEST_TIMEOUT), with_json_type(std::move(*headers)));
    if (!r.ok()) return R::fail(response_failure(what, r));
    // An empty answer is a success without content.
    if (core::trim(r.body).empty()) return R::ok(nlohmann::json());
    // The body is not blank here, so no value means it was not JSON. Any JSON type is passed on,
    // and callers must also expect the null value returned above for an empty answer.
    auto j = r.json();
    if (!j) return R::fail(what + ": unexpected answer: " + core::cut(r.body, 200));
    return R::ok(std::move(*j));
}

Result<nlohmann::json> ClobClient::get_balance_allowance(std::string_view asset_type,
                                                         const std::string& token_id) {
    return balance_call("/balance-allowance", asset_type, token_id);
}

Result<nlohmann::json> ClobClient::update_balance_allowance(std::string_view asset_type,
                                                            const std::string& token_id) {
    return balance_call("/balance-allowance/update", asset_type, token_id);
}

}  // namespace echolyte::trading
