#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace echolyte::monitor {

/// What went wrong with a request; `none` for an answer (of any status).
enum class HttpError { none, transport, timeout };

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using HttpQuery = std::vector<std::pair<std::string, std::string>>;

/// The outcome of one request. Errors are values, never exceptions.
struct HttpResponse {
    HttpError error = HttpError::none;
    long status = 0;         // HTTP status; 0 when no answer arrived
    std::string body;        // the answer's body, as received
    std::string error_text;  // what failed, for transport errors and time-outs
    /// The answer's Retry-After header (a throttled or restarting server's wait); "" if none.
    std::string retry_after;
    /// The exchange's per-signer limiter headers (Poly-RateLimit-Remaining and -Reset); "" when
    /// absent.
    std::string rate_limit_remaining;
    std::string rate_limit_reset;

    /// An answer arrived with a status below 400.
    [[nodiscard]] bool ok() const { return error == HttpError::none && status > 0 && status < 400; }
    /// The body decoded as JSON; nullopt when it is not JSON.
    [[nodiscard]] std::optional<nlohmann::json> json() const;
    /// A one-line description of a failure: the error text, or "HTTP {status}: {body}".
    [[nodiscard]] std::string describe() const;
};

/// True while the program's requests find their hosts unreachable (a name not resolved, no
/// connection made) and none has had an answer of any kind for NO_NETWORK_AFTER seconds (or
/// ever): the machine looks cut off from the network. The first answer ends it.
[[nodiscard]] bool network_unreachable();

/// HTTP client shared by every REST call of the program. Safe to call from many threads at
/// once; connections stay open between calls (keep-alive) and DNS answers, TLS sessions and
/// connections are shared across threads, so repeated calls to a host skip the handshake.
class HttpClient {
  public:
    /// GET url?query (parameters URL-encoded), giving up after timeout_s seconds.
    [[nodiscard]] static HttpResponse get(const std::string& url, const HttpQuery& query = {},
                                          double timeout_s = 10.0, const HttpHeaders& headers = {});
    /// POST a text body with headers.
    [[nodiscard]] static HttpResponse post(const std::string& url, const std::string& body,
                                           const HttpHeaders& headers = {},
                                           double timeout_s = 10.0);
    /// Any method (DELETE, PUT ...) with an optional body.
    [[nodiscard]] static HttpResponse request(const std::string& method, const std::string& url,
                                              const HttpQuery& query, const std::string& body,
                                              const HttpHeaders& headers, double timeout_s);

    /// url with the query appended, each name and value URL-encoded.
    [[nodiscard]] static std::string build_url(const std::string& url, const HttpQuery& query);
    /// Percent-encodes a query component.
    [[nodiscard]] static std::string url_encode(const std::string& text);
};

}  // namespace echolyte::monitor
