#pragma once

// The fake node's internals, shared by its WebSocket side (fake_node.cpp) and its HTTP
// JSON-RPC side (fake_node_rpc.cpp).

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/fake_node.hpp"
#include "sim/http_fake.hpp"

class QEventLoop;
class QObject;
class QTimer;

namespace echolyte::sim::node_detail {

/// Lower-case copy.
[[nodiscard]] std::string lower(std::string s);
/// "0x" and the number in lower-case hexadecimal, without leading zeros.
[[nodiscard]] std::string hex_quantity(std::uint64_t n);
/// A hexadecimal quantity ("0x1b4"); nothing when the text is not one.
[[nodiscard]] std::optional<std::uint64_t> parse_quantity(const std::string& text);
/// An address and topic filter, as eth_subscribe "logs" and eth_getLogs take it: the logs of
/// any of `addresses` (empty: of any address) whose topic at each position is one of that
/// position's topics (empty: any topic). A log with fewer topics than the filter has positions
/// never matches, as on the node.
struct LogFilter {
    std::vector<std::string> addresses;            ///< lower case
    std::vector<std::vector<std::string>> topics;  ///< lower case, per position

    /// The filter of a request's filter object, read as the node reads it: `address` one
    /// address or an array of them; `topics` at most four positions, each null (any topic), one
    /// topic or an array of topics (any of them; a null among them makes the position any
    /// topic). Null or absent members filter nothing. Nothing, with the node's reason in
    /// `error`, when the object is malformed.
    [[nodiscard]] static std::optional<LogFilter> parse(const nlohmann::json& f,
                                                        std::string& error);
    [[nodiscard]] bool matches(const nlohmann::json& log) const;
};

struct Subscription {
    std::string id;
    bool heads = false;  ///< newHeads; otherwise logs matching `filter`
    LogFilter filter;
};

struct Connection {
    QWebSocket* ws = nullptr;
    QPointer<QTcpSocket> tcp;
    std::vector<Subscription> subs;
    bool silent = false;  ///< open and answering pings, but delivering no notification
};

}  // namespace echolyte::sim::node_detail

namespace echolyte::sim {

struct FakeNode::Impl {
    // Qt objects: created, used and destroyed on the node's thread only. Callers hand work to
    // that thread through a task list under a mutex (picked up every millisecond), so every
    // hand-over is a plain mutex that thread checkers can follow.
    std::thread thread;
    QObject* ctx = nullptr;
    QEventLoop* loop = nullptr;
    QTimer* miner = nullptr;
    std::mutex task_mutex;
    std::deque<std::function<void()>> tasks;
    bool running = false;  // guarded by task_mutex
    QTcpServer* tcp_server = nullptr;
    QWebSocketServer* ws_server = nullptr;
    std::vector<QPointer<QTcpSocket>> handshaking;
    std::vector<node_detail::Connection> conns;
    std::uint64_t next_sub = 0x1f00;

    // Shared with the callers' threads.
    mutable std::mutex mutex;
    std::vector<std::string> received;
    std::vector<std::string> paths;
    std::atomic<int> total{0};
    std::atomic<int> open{0};
    std::atomic<int> subs{0};
    std::atomic<bool> responsive{true};
    std::atomic<bool> reject{false};
    std::atomic<int> block_interval_ms{2000};
    int ws_port = 0;

    HttpFake http;
    // The chain: the head and every log produced so far, oldest first (guarded by mutex).
    std::uint64_t block = 0x3b9aca0;
    // When each block was made (Unix seconds), as eth_getBlockByNumber reports it; a block
    // without an entry is dated now (guarded by mutex).
    std::map<std::uint64_t, std::int64_t> block_times;
    std::vector<nlohmann::json> chain_logs;
    std::atomic<int> rpc_status{200};
    std::atomic<int> rpc_delay_ms{0};
    int rpc_failures_left = 0;  // guarded by mutex
    int rpc_failure_status = 503;
    std::vector<RecordedRequest> rpc;  // guarded by mutex; recorded before answering

    /// Runs f on the node's thread and waits for it.
    void on_thread(std::function<void()> f);
    void run_tasks();
    /// Body of the node's thread: the servers and every connection live here.
    void thread_body(std::promise<bool>& started);
    void count_subs();
    node_detail::Connection* find(QWebSocket* ws);
    void forget(QWebSocket* ws);
    void send(QWebSocket* ws, const nlohmann::json& msg);
    void handle_text(QWebSocket* ws, const QString& text);
    void accept_websocket();
    bool listen();
    void shut();
    /// Sends a notification to every subscription that `want` accepts, skipping silent
    /// connections; returns the count sent. Node thread only.
    int notify(const std::function<bool(const node_detail::Subscription&)>& want,
               const nlohmann::json& result);
    /// A new block: the head moves on and newHeads subscribers hear of it. Node thread only.
    void mine();
    /// The newHeads notification body of a block.
    [[nodiscard]] static nlohmann::json header_of(std::uint64_t number);

    /// The answer to one HTTP JSON-RPC request body: status and JSON text.
    [[nodiscard]] std::pair<int, std::string> answer_rpc(const std::string& body);
    [[nodiscard]] nlohmann::json get_logs(const nlohmann::json& id, const nlohmann::json& params);
    [[nodiscard]] nlohmann::json get_block(const nlohmann::json& id, const nlohmann::json& params);
};

}  // namespace echolyte::sim
