#include "sim/fake_data_api.hpp"

#include <chrono>
#include <thread>

namespace echolyte::sim {

FakeDataApi::FakeDataApi() {
    // One request per connection: a client's idle keep-alive connection would otherwise hold
    // stop() for the server's keep-alive time-out.
    m_http.server().set_keep_alive_max_count(1);
    m_http.server().Get("/activity", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        Reply reply;
        nlohmann::json items;
        int delay = 0;
        {
            std::lock_guard lock(m_mutex);
            reply = m_activity_reply;
            items = m_activity;
            delay = m_delay_ms;
        }
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (reply.raw) {
            reply_json(res, reply.body, reply.status);
            return;
        }
        std::size_t limit = items.size();
        if (req.has_param("limit")) {
            try {
                limit = std::min<std::size_t>(limit, std::stoul(req.get_param_value("limit")));
            } catch (...) {
                reply_json(res, R"({"error":"invalid limit"})", 400);
                return;
            }
        }
        nlohmann::json out = nlohmann::json::array();
        for (std::size_t i = 0; i < limit; ++i) out.push_back(items[i]);
        reply_json(res, out.dump());
    });
    m_http.server().Get("/positions", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        Reply reply;
        int delay = 0;
        {
            std::lock_guard lock(m_mutex);
            reply = m_positions;
            delay = m_delay_ms;
        }
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        reply_json(res, reply.body, reply.status);
    });
}

bool FakeDataApi::start() {
    return m_http.start();
}
void FakeDataApi::stop() {
    m_http.stop();
}
std::string FakeDataApi::base_url() const {
    return m_http.base_url();
}

void FakeDataApi::set_activity(nlohmann::json items) {
    std::lock_guard lock(m_mutex);
    m_activity = items.is_array() ? std::move(items) : nlohmann::json::array();
    m_activity_reply = Reply{};
}

void FakeDataApi::add_activity(nlohmann::json item) {
    std::lock_guard lock(m_mutex);
    m_activity.insert(m_activity.begin(), std::move(item));
}

void FakeDataApi::set_activity_reply(int status, std::string body) {
    std::lock_guard lock(m_mutex);
    m_activity_reply = Reply{status, std::move(body), true};
}

void FakeDataApi::set_positions(nlohmann::json body) {
    std::lock_guard lock(m_mutex);
    m_positions = Reply{200, body.dump(), true};
}

void FakeDataApi::set_positions_reply(int status, std::string body) {
    std::lock_guard lock(m_mutex);
    m_positions = Reply{status, std::move(body), true};
}

void FakeDataApi::set_delay_ms(int ms) {
    std::lock_guard lock(m_mutex);
    m_delay_ms = ms;
}

void FakeDataApi::record(const httplib::Request& req) {
    m_log.record(req);
}

std::vector<RecordedRequest> FakeDataApi::requests_to(const std::string& path) const {
    return m_log.to(path);
}

void FakeDataApi::clear_requests() {
    m_log.clear();
}

}  // namespace echolyte::sim
