/*
 * Runs HttpClient's static get and post against a real httplib server on a loopback port, so that
 * encoding, headers, timeouts and connection reuse are checked over actual sockets. The fixture
 * binds and starts a server on its own thread before a test and joins that thread afterwards. The
 * echo handlers run on server threads and note the client's port in a set that the test thread
 * reads, hence the mutex. Tests judge the client by the echoed JSON, by the error and status in
 * its result, and by the number of ports seen.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "monitor/http_client.hpp"

using echolyte::monitor::HttpClient;
using echolyte::monitor::HttpError;

namespace {

// A loopback server that echoes what it received and remembers which client ports connected.
class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_server.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            remember(req);
            nlohmann::json j;
            for (const auto& [k, v] : req.params) j["params"][k] = v;
            j["header"] = req.get_header_value("X-Test");
            res.set_content(j.dump(), "application/json");
        });
        m_server.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            remember(req);
            nlohmann::json j = {{"body", req.body},
                                {"header", req.get_header_value("X-Test")},
                                {"type", req.get_header_value("Content-Type")}};
            res.set_content(j.dump(), "application/json");
        });
        m_server.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 425;
            res.set_content(R"({"error":"too early"})", "application/json");
        });
        m_server.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("not json", "text/plain");
        });
        // Sleeps 1.5 s, well beyond the 0.3 s timeout its caller passes, so the client gives up
        // first.
        m_server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("{}", "application/json");
        });
        // httplib closes a kept-alive connection after a set number of requests; at 1000 that
        // limit cannot cause a reconnect within the 20 calls of the reuse test.
        m_server.set_keep_alive_max_count(1000);
        // Binding comes before the thread starts, so the port is known to url() and a failed bind
        // ends the test here.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        // stop() makes listen_after_bind return; without it the join would block.
        m_server.stop();
        m_thread.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    void remember(const httplib::Request& req) {
        std::lock_guard lock(m_mutex);
        m_client_ports.insert(req.remote_port);
    }
    // A reused connection keeps its source port and the set ignores repeats, so its size counts
    // connections.
    std::size_t connections() {
        std::lock_guard lock(m_mutex);
        return m_client_ports.size();
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::set<int> m_client_ports;
};

TEST_F(HttpClientTest, GetEncodesQueryAndDecodesJson) {
    // Unencoded, the & in the first value would end it at "0xAb" and start another parameter; the
    // second value covers a space, a slash and a non-ASCII letter.
    auto r = HttpClient::get(url("/echo"), {{"user", "0xAb&c=d"}, {"limit", "a b/ü"}}, 5,
                             {{"X-Test", "yes"}});
    ASSERT_TRUE(r.ok()) << r.describe();
    auto j = r.json();
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["params"]["user"], "0xAb&c=d");
    EXPECT_EQ((*j)["params"]["limit"], "a b/ü");
    EXPECT_EQ((*j)["header"], "yes");
}

TEST_F(HttpClientTest, PostSendsBodyAndHeaders) {
    std::string body = R"({"order":{"salt":1}})";
    auto r = HttpClient::post(url("/echo"), body,
                              {{"X-Test", "h"}, {"Content-Type", "application/json"}});
    ASSERT_TRUE(r.ok());
    auto j = r.json();
    EXPECT_EQ((*j)["body"], body);
    EXPECT_EQ((*j)["type"], "application/json");
}

TEST_F(HttpClientTest, FailuresAreValues) {
    auto status = HttpClient::get(url("/fail"));
    EXPECT_FALSE(status.ok());
    // An HTTP error status is still an answer: error stays none, and only ok() and status tell of
    // the failure.
    EXPECT_EQ(status.error, HttpError::none);
    EXPECT_EQ(status.status, 425);
    EXPECT_EQ(status.describe(), R"(HTTP 425: {"error":"too early"})");

    auto text = HttpClient::get(url("/text"));
    EXPECT_TRUE(text.ok());
    EXPECT_FALSE(text.json());

    auto slow = HttpClient::get(url("/slow"), {}, 0.3);
    EXPECT_EQ(slow.error, HttpError::timeout);
    EXPECT_FALSE(slow.ok());

    // Nothing is expected to listen on port 1, so the connect itself fails.
    auto refused = HttpClient::get("http://127.0.0.1:1/none", {}, 2);
    EXPECT_EQ(refused.error, HttpError::transport);
    EXPECT_FALSE(refused.error_text.empty());
}

TEST_F(HttpClientTest, RepeatedCallsReuseTheConnection) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(HttpClient::get(url("/echo")).ok());
    EXPECT_EQ(connections(), 1u);
}

TEST_F(HttpClientTest, ManyThreadsAtOnce) {
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Each request carries its own number, such as 307 for t = 3, i = 7, so an answer
                // handed to the wrong thread would not be counted.
                auto r = HttpClient::get(url("/echo"), {{"n", std::to_string(t * 100 + i)}});
                auto j = r.json();
                if (r.ok() && j && (*j)["params"]["n"] == std::to_string(t * 100 + i)) ++good;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 200);
}

}  // namespace
