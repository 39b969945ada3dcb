#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/http_fake.hpp"

namespace echolyte::sim {

/// A loopback stand-in for the exchange's public data API: `/activity` and `/positions`,
/// scriptable per test. Further routes (the order-book endpoints of a test) can be added to
/// http().server() before start().
class FakeDataApi {
  public:
    FakeDataApi();
    FakeDataApi(const FakeDataApi&) = delete;
    FakeDataApi& operator=(const FakeDataApi&) = delete;

    /// Binds 127.0.0.1:0 and serves; false when binding failed.
    bool start();
    void stop();
    /// "http://127.0.0.1:{port}".
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] HttpFake& http() { return m_http; }

    /// The activity list, newest first; a request gets its first `limit` items.
    void set_activity(nlohmann::json items);
    /// Prepends one item (the trader's newest activity).
    void add_activity(nlohmann::json item);
    /// Answers /activity with this status and body as they stand (until set_activity).
    void set_activity_reply(int status, std::string body);

    /// The /positions body (a list or a map), served with status 200.
    void set_positions(nlohmann::json body);
    /// Answers /positions with this status and body as they stand.
    void set_positions_reply(int status, std::string body);

    /// Delay before every answer, in milliseconds.
    void set_delay_ms(int ms);

    /// Requests to /activity or /positions, oldest first; each is recorded before it is
    /// answered, so a caller that got its answer finds its request here.
    [[nodiscard]] std::vector<RecordedRequest> requests_to(const std::string& path) const;
    void clear_requests();

  private:
    void record(const httplib::Request& req);

    struct Reply {
        int status = 200;
        std::string body;
        bool raw = false;
    };

    HttpFake m_http;
    mutable std::mutex m_mutex;
    nlohmann::json m_activity = nlohmann::json::array();
    Reply m_activity_reply;
    Reply m_positions{200, "[]", true};
    int m_delay_ms = 0;
    RequestLog m_log;
};

}  // namespace echolyte::sim
