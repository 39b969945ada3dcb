#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace echolyte::sim {

/// One request as the fake server saw it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> params;  // query parameters
    std::string body;
    std::multimap<std::string, std::string> headers;
    double at = 0.0;  ///< when it arrived, in core::mono_now() seconds
};

/// The most requests of `requests` that arrived within any `window_s` seconds: what a test
/// compares with a request-rate limit.
[[nodiscard]] int most_in_window(const std::vector<RecordedRequest>& requests, double window_s);

/// A thread-safe record of the requests a fake has seen.
class RequestLog {
  public:
    /// Appends the request (call before answering it).
    void record(const httplib::Request& req);
    /// Every request so far, oldest first.
    [[nodiscard]] std::vector<RecordedRequest> all() const;
    /// The requests to one path.
    [[nodiscard]] std::vector<RecordedRequest> to(const std::string& path) const;
    void clear();

  private:
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
};

/// A loopback HTTP server on 127.0.0.1 with a port chosen by the system, for fakes of the
/// exchange's APIs. Routes are registered before start(); every request is recorded.
class HttpFake {
  public:
    HttpFake();
    ~HttpFake();
    HttpFake(const HttpFake&) = delete;
    HttpFake& operator=(const HttpFake&) = delete;

    /// The underlying server, to register routes (Get/Post/...) before start().
    [[nodiscard]] httplib::Server& server() { return m_server; }
    /// Binds 127.0.0.1:0 and serves on a background thread; false when binding failed.
    bool start();
    /// Stops serving and joins the thread (also done by the destructor).
    void stop();
    [[nodiscard]] int port() const { return m_port; }
    /// "http://127.0.0.1:{port}".
    [[nodiscard]] std::string base_url() const;

    /// Every request seen so far, oldest first.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    /// Requests to one path.
    [[nodiscard]] std::vector<RecordedRequest> requests_to(const std::string& path) const;
    void clear_requests();

    /// Holds every answer back this long before it is sent, as a network round trip would
    /// (benchmarks); 0, the default, answers at once.
    void set_round_trip_ms(int ms) { m_round_trip_ms.store(ms); }

  private:
    httplib::Server m_server;
    std::atomic<int> m_round_trip_ms{0};
    std::thread m_thread;
    int m_port = 0;
    RequestLog m_log;
};

/// Sets a JSON body with status on a response.
void reply_json(httplib::Response& res, const std::string& json_text, int status = 200);

}  // namespace echolyte::sim
