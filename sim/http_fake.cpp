#include "sim/http_fake.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/clock.hpp"

namespace echolyte::sim {

HttpFake::HttpFake() {
    // Requests are recorded before they are answered, so a caller that has its answer always
    // finds its request in the record. Idle connections close after a second, so stop() never
    // waits long for a client that keeps one open.
    m_server.set_keep_alive_timeout(1);
    // Answers leave at once instead of waiting for a delayed ACK (about 40 ms a request).
    m_server.set_tcp_nodelay(true);
    m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        m_log.record(req);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_server.set_post_routing_handler([this](const httplib::Request&, httplib::Response&) {
        if (const int ms = m_round_trip_ms.load(); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
}

HttpFake::~HttpFake() {
    stop();
}

bool HttpFake::start() {
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) return false;
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Connections queue on the bound socket already; wait until the accept loop runs so that
    // stop() never races its start.
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void HttpFake::stop() {
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
}

std::string HttpFake::base_url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<RecordedRequest> HttpFake::requests() const {
    return m_log.all();
}

std::vector<RecordedRequest> HttpFake::requests_to(const std::string& path) const {
    return m_log.to(path);
}

void HttpFake::clear_requests() {
    m_log.clear();
}

void RequestLog::record(const httplib::Request& req) {
    RecordedRequest r;
    r.at = core::mono_now();
    r.method = req.method;
    r.path = req.path;
    r.body = req.body;
    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(r));
}

std::vector<RecordedRequest> RequestLog::all() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<RecordedRequest> RequestLog::to(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : m_requests)
        if (r.path == path) out.push_back(r);
    return out;
}

void RequestLog::clear() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

int most_in_window(const std::vector<RecordedRequest>& requests, double window_s) {
    std::vector<double> times;
    times.reserve(requests.size());
    for (const auto& r : requests) times.push_back(r.at);
    std::sort(times.begin(), times.end());
    int most = 0;
    std::size_t first = 0;
    for (std::size_t last = 0; last < times.size(); ++last) {
        while (times[last] - times[first] >= window_s) ++first;
        most = std::max(most, static_cast<int>(last - first + 1));
    }
    return most;
}

void reply_json(httplib::Response& res, const std::string& json_text, int status) {
    res.status = status;
    res.set_content(json_text, "application/json");
}

}  // namespace echolyte::sim
