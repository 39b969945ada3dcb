/*
 * Runs HTTP requests through libcurl and returns each outcome as a value. get() and post() both
 * end in request(), which takes the calling thread's own easy handle, sets it up afresh, performs
 * the transfer and fills in status, body and a few headers. The handles of all threads meet in one
 * process-wide share object guarded by mutexes. Each transfer also reports its result to two
 * atomic times, from which network_unreachable() judges whether the network as a whole is gone.
 */
#include "monitor/http_client.hpp"

#include <curl/curl.h>
#include <curl/header.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <mutex>

#include "core/clock.hpp"
#include "core/config.hpp"

namespace echolyte::monitor {

namespace {

// One share object for the process: DNS answers, TLS sessions and open connections are shared
// by every thread's handle. Never destroyed (detached threads may use it during exit).
struct Shared {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

Shared& shared() {
    // The static's initializer runs once even when several threads arrive together, so global
    // set-up is finished before a caller can see the share.
    static Shared* s = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* sh = new Shared();
        sh->share = curl_share_init();
        curl_share_setopt(
            sh->share, CURLSHOPT_LOCKFUNC,
            +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
                // The access mode is ignored: read access takes the mutex exclusively too. The
                // pointer is the Shared object set below as user data.
                static_cast<Shared*>(user)->locks[data].lock();
            });
        curl_share_setopt(
            sh->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
                static_cast<Shared*>(user)->locks[data].unlock();
            });
        curl_share_setopt(sh->share, CURLSHOPT_USERDATA, sh);
        curl_share_setopt(sh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(sh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(sh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        return sh;
    }();
    return *s;
}

// Each thread keeps its own easy handle; the handle keeps its connections alive between calls.
struct Handle {
    CURL* curl = nullptr;
    Handle() : curl(curl_easy_init()) {}
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

CURL* thread_handle() {
    // Called for its side effect: libcurl's global set-up has to be done before the first
    // curl_easy_init() in Handle.
    shared();
    thread_local Handle handle;
    return handle.curl;
}

// When the program's requests last got an answer, and last found their host unreachable
// (monotonic seconds; below 0: never).
std::atomic<double> g_last_answer{-1.0};
std::atomic<double> g_last_unreachable{-1.0};

/// Failures that say the host was never reached: no name, no connection.
bool unreachable(CURLcode rc) {
    return rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
           rc == CURLE_COULDNT_CONNECT;
}

// An HTTP 500 counts as an answer, since libcurl returns CURLE_OK for it here. A time-out or a
// failed TLS handshake changes neither time.
void note_outcome(CURLcode rc) {
    if (rc == CURLE_OK)
        g_last_answer.store(core::mono_now());
    else if (unreachable(rc))
        g_last_unreachable.store(core::mono_now());
}

std::size_t write_body(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

}  // namespace

bool network_unreachable() {
    const double failure = g_last_unreachable.load();
    const double answer = g_last_answer.load();
    if (failure < 0 || answer >= failure) return false;
    // One host down while others answer is no outage of the network.
    return answer < 0 || core::mono_now() - answer >= core::seconds(core::NO_NETWORK_AFTER);
}

std::optional<nlohmann::json> HttpResponse::json() const {
    // With exceptions switched off, bad input comes back as a discarded value. Neither error nor
    // status is looked at, so the JSON body of a 400 decodes as well.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string HttpResponse::describe() const {
    if (error != HttpError::none) return error_text;
    return "HTTP " + std::to_string(status) + ": " + body;
}

std::string HttpClient::url_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep the table index in 0 to 15 and the argument of isalnum() valid for bytes
    // from 0x80 up. A comma is 0x2C: high half 2, low half 12, so it becomes %2C.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string HttpClient::build_url(const std::string& url, const HttpQuery& query) {
    if (query.empty()) return url;
    std::string out = url;
    // A url that already has a query is continued: "/a?x=1" with y=2 gives "/a?x=1&y=2".
    char sep = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [k, v] : query) {
        out += sep;
        out += url_encode(k) + "=" + url_encode(v);
        sep = '&';
    }
    return out;
}

HttpResponse HttpClient::get(const std::string& url, const HttpQuery& query, double timeout_s,
                             const HttpHeaders& headers) {
    return request("GET", url, query, "", headers, timeout_s);
}

HttpResponse HttpClient::post(const std::string& url, const std::string& body,
                              const HttpHeaders& headers, double timeout_s) {
    return request("POST", url, {}, body, headers, timeout_s);
}

HttpResponse HttpClient::request(const std::string& method, const std::string& url,
                                 const HttpQuery& query, const std::string& body,
                                 const HttpHeaders& headers, double timeout_s) {
    HttpResponse out;
    CURL* curl = thread_handle();
    if (!curl) {
        out.error = HttpError::transport;
        out.error_text = "HTTP client unavailable";
        return out;
    }
    // Clears the options left by this thread's previous request, such as its method and body
    // pointer, but keeps live connections. The options below are therefore set again on each call.
    curl_easy_reset(curl);
    const std::string full = build_url(url, query);
    curl_easy_setopt(curl, CURLOPT_URL, full.c_str());
    curl_easy_setopt(curl, CURLOPT_SHARE, shared().share);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Echolyte/0.1");
    // Rounded up, because libcurl reads 0 ms as no limit: 0.0004 s becomes 1 ms. A limit of zero
    // or less gives the default of 10 s.
    long ms = timeout_s > 0 ? static_cast<long>(std::ceil(timeout_s * 1000.0)) : 10000L;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        // The explicit size lets a body contain zero bytes; the text itself is not copied by
        // libcurl and has to stay alive until the transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        // Replaces only the method word. With a body the transfer runs as a POST under that name,
        // without one as a GET.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (!body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size()));
        }
    }
    curl_slist* list = nullptr;
    for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
    // No "Expect: 100-continue" round trip on POST bodies.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

    CURLcode rc = curl_easy_perform(curl);
    note_outcome(rc);
    // libcurl keeps only the pointer to the list, so it can be freed only after the transfer, and
    // the handle must then forget it.
    curl_slist_free_all(list);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    if (rc != CURLE_OK) {
        out.error = rc == CURLE_OPERATION_TIMEDOUT ? HttpError::timeout : HttpError::transport;
        out.error_text = rc == CURLE_OPERATION_TIMEDOUT
                             ? "timed out after " +
                                   std::to_string(static_cast<double>(ms) / 1000.0).substr(0, 4) +
                                   " s"
                             : std::string(curl_easy_strerror(rc));
        // Drops the part of a body that came in before the failure; status stays 0 for the same
        // outcome.
        out.body.clear();
        return out;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    // A throttled or restarting server may say how long to wait.
    const auto header = [curl](const char* name) {
        curl_header* h = nullptr;
        if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h != nullptr &&
            h->value != nullptr)
            return std::string(h->value);
        return std::string();
    };
    out.retry_after = header("Retry-After");
    out.rate_limit_remaining = header("Poly-RateLimit-Remaining");
    out.rate_limit_reset = header("Poly-RateLimit-Reset");
    return out;
}

}  // namespace echolyte::monitor
