#include "sim/fake_node.hpp"

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/multiprecision/cpp_int.hpp>

namespace echolyte::sim {

namespace {

using nlohmann::json;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

/// One eth_subscribe filter: addresses (empty: any) and topics per position (empty: any).
struct Subscription {
    std::string id;
    std::vector<std::string> addresses;
    std::vector<std::vector<std::string>> topics;

    [[nodiscard]] bool matches(const json& log) const {
        if (!addresses.empty()) {
            std::string addr = log.contains("address") && log["address"].is_string()
                                   ? lower(log["address"].get<std::string>())
                                   : std::string();
            if (std::find(addresses.begin(), addresses.end(), addr) == addresses.end())
                return false;
        }
        const json empty = json::array();
        const json& log_topics =
            log.contains("topics") && log["topics"].is_array() ? log["topics"] : empty;
        for (std::size_t i = 0; i < topics.size(); ++i) {
            if (topics[i].empty()) continue;
            if (i >= log_topics.size() || !log_topics[i].is_string()) return false;
            std::string t = lower(log_topics[i].get<std::string>());
            if (std::find(topics[i].begin(), topics[i].end(), t) == topics[i].end()) return false;
        }
        return true;
    }
};

std::vector<std::string> strings_of(const json& v) {
    std::vector<std::string> out;
    if (v.is_string()) out.push_back(lower(v.get<std::string>()));
    if (v.is_array())
        for (const auto& e : v)
            if (e.is_string()) out.push_back(lower(e.get<std::string>()));
    return out;
}

struct Connection {
    QWebSocket* ws = nullptr;
    QPointer<QTcpSocket> tcp;
    std::vector<Subscription> subs;
};

}  // namespace

struct FakeNode::Impl {
    // Qt objects: created, used and destroyed on the node's thread only. Callers hand work to
    // that thread through a task list under a mutex (picked up every millisecond), so every
    // hand-over is a plain mutex that thread checkers can follow.
    std::thread thread;
    QObject* ctx = nullptr;
    QEventLoop* loop = nullptr;
    std::mutex task_mutex;
    std::deque<std::function<void()>> tasks;
    bool running = false;  // guarded by task_mutex
    QTcpServer* tcp_server = nullptr;
    QWebSocketServer* ws_server = nullptr;
    std::vector<QPointer<QTcpSocket>> handshaking;
    std::vector<Connection> conns;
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
    int ws_port = 0;

    HttpFake http;
    std::atomic<std::uint64_t> block{0x3b9aca0};
    std::atomic<int> rpc_status{200};
    std::atomic<int> rpc_delay_ms{0};
    std::vector<RecordedRequest> rpc;  // guarded by mutex; recorded before answering

    /// Runs f on the node's thread and waits for it.
    void on_thread(std::function<void()> f) {
        std::promise<void> done;
        auto finished = done.get_future();
        {
            std::lock_guard lock(task_mutex);
            if (!running) return;
            tasks.push_back([&f, &done] {
                f();
                done.set_value();
            });
        }
        finished.wait();
    }

    void run_tasks() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(task_mutex);
            batch.swap(tasks);
        }
        for (auto& t : batch) t();
    }

    /// Body of the node's thread: the servers and every connection live here.
    void thread_body(std::promise<bool>& started) {
        QObject context;
        QEventLoop event_loop;
        QTimer pump;
        ctx = &context;
        loop = &event_loop;
        QObject::connect(&pump, &QTimer::timeout, &context, [this] { run_tasks(); });
        pump.start(1);
        bool ok = listen();
        {
            std::lock_guard lock(task_mutex);
            running = ok;
        }
        started.set_value(ok);
        if (ok) event_loop.exec();
        run_tasks();  // a last stop request may still wait
        shut();
        ctx = nullptr;
        loop = nullptr;
    }

    void count_subs() {
        int n = 0;
        for (const auto& c : conns) n += static_cast<int>(c.subs.size());
        subs = n;
        open = static_cast<int>(conns.size());
    }

    Connection* find(QWebSocket* ws) {
        for (auto& c : conns)
            if (c.ws == ws) return &c;
        return nullptr;
    }

    void forget(QWebSocket* ws) {
        conns.erase(std::remove_if(conns.begin(), conns.end(),
                                   [&](const Connection& c) { return c.ws == ws; }),
                    conns.end());
        count_subs();
        ws->deleteLater();
    }

    void send(QWebSocket* ws, const json& msg) {
        ws->sendTextMessage(QString::fromStdString(msg.dump()));
    }

    void handle_text(QWebSocket* ws, const QString& text) {
        std::string s = text.toStdString();
        {
            std::lock_guard lock(mutex);
            received.push_back(s);
        }
        json msg = json::parse(s, nullptr, false);
        if (!msg.is_object()) return;
        json id = msg.value("id", json());
        std::string method = msg.value("method", "");
        Connection* c = find(ws);
        if (!c) return;
        if (method == "eth_subscribe") {
            const json params = msg.value("params", json::array());
            if (reject || !params.is_array() || params.empty() || params[0] != "logs") {
                send(ws, {{"jsonrpc", "2.0"},
                          {"id", id},
                          {"error", {{"code", -32602}, {"message", "invalid subscription"}}}});
                return;
            }
            Subscription sub;
            std::ostringstream hex;
            hex << "0x" << std::hex << std::setw(32) << std::setfill('0') << next_sub++;
            sub.id = hex.str();
            if (params.size() > 1 && params[1].is_object()) {
                const json& f = params[1];
                if (f.contains("address")) sub.addresses = strings_of(f["address"]);
                if (f.contains("topics") && f["topics"].is_array())
                    for (const auto& t : f["topics"]) sub.topics.push_back(strings_of(t));
            }
            send(ws, {{"jsonrpc", "2.0"}, {"id", id}, {"result", sub.id}});
            c->subs.push_back(std::move(sub));
            count_subs();
        } else if (method == "eth_unsubscribe") {
            const json params = msg.value("params", json::array());
            std::string sid = params.is_array() && !params.empty() ? params[0].dump() : "";
            auto before = c->subs.size();
            c->subs.erase(
                std::remove_if(c->subs.begin(), c->subs.end(),
                               [&](const Subscription& x) { return json(x.id).dump() == sid; }),
                c->subs.end());
            count_subs();
            send(ws, {{"jsonrpc", "2.0"}, {"id", id}, {"result", before != c->subs.size()}});
        } else {
            send(ws, {{"jsonrpc", "2.0"},
                      {"id", id},
                      {"error", {{"code", -32601}, {"message", "method not found"}}}});
        }
    }

    void accept_websocket() {
        while (QWebSocket* ws = ws_server->nextPendingConnection()) {
            Connection c;
            c.ws = ws;
            for (auto& t : handshaking) {
                if (t && t->peerPort() == ws->peerPort()) c.tcp = t;
            }
            handshaking.erase(
                std::remove_if(handshaking.begin(), handshaking.end(),
                               [&](const QPointer<QTcpSocket>& t) { return !t || t == c.tcp; }),
                handshaking.end());
            {
                std::lock_guard lock(mutex);
                paths.push_back(ws->requestUrl().path().toStdString());
            }
            QObject::connect(ws, &QWebSocket::textMessageReceived, ctx,
                             [this, ws](const QString& t) { handle_text(ws, t); });
            QObject::connect(ws, &QWebSocket::disconnected, ctx, [this, ws] { forget(ws); });
            if (!responsive && c.tcp) c.tcp->blockSignals(true);
            conns.push_back(std::move(c));
            ++total;
            count_subs();
        }
    }

    bool listen() {
        tcp_server = new QTcpServer(ctx);
        ws_server = new QWebSocketServer(QStringLiteral("echolyte-fake-node"),
                                         QWebSocketServer::NonSecureMode, ctx);
        QObject::connect(ws_server, &QWebSocketServer::newConnection, ctx,
                         [this] { accept_websocket(); });
        QObject::connect(tcp_server, &QTcpServer::newConnection, ctx, [this] {
            while (QTcpSocket* sock = tcp_server->nextPendingConnection()) {
                handshaking.emplace_back(sock);
                ws_server->handleConnection(sock);
            }
        });
        if (!tcp_server->listen(QHostAddress::LocalHost, 0)) return false;
        ws_port = tcp_server->serverPort();
        return true;
    }

    void shut() {
        for (auto& c : conns) {
            if (c.tcp) c.tcp->blockSignals(false);
            c.ws->disconnect(ctx);
            c.ws->abort();
            delete c.ws;
        }
        conns.clear();
        count_subs();
        delete ws_server;
        ws_server = nullptr;
        delete tcp_server;
        tcp_server = nullptr;
    }
};

FakeNode::FakeNode() : m_impl(std::make_unique<Impl>()) {
    Impl* d = m_impl.get();
    auto rpc = [d](const httplib::Request& req, httplib::Response& res) {
        {
            RecordedRequest r;
            r.method = req.method;
            r.path = req.path;
            r.body = req.body;
            for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
            std::lock_guard lock(d->mutex);
            d->rpc.push_back(std::move(r));
        }
        if (int ms = d->rpc_delay_ms.load(); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        json body = json::parse(req.body, nullptr, false);
        json id = body.is_object() ? body.value("id", json()) : json();
        json answer;
        if (body.is_object() && body.value("method", "") == "eth_blockNumber") {
            std::ostringstream hex;
            hex << "0x" << std::hex << d->block.load();
            answer = {{"jsonrpc", "2.0"}, {"id", id}, {"result", hex.str()}};
        } else {
            answer = {{"jsonrpc", "2.0"},
                      {"id", id},
                      {"error", {{"code", -32601}, {"message", "method not found"}}}};
        }
        reply_json(res, answer.dump(), d->rpc_status.load());
    };
    d->http.server().Post(R"(/v2/.*)", rpc);
    d->http.server().set_keep_alive_max_count(1);  // stop() never waits on an idle client
}

FakeNode::~FakeNode() {
    stop();
}

bool FakeNode::start() {
    Impl* d = m_impl.get();
    if (d->thread.joinable()) return true;
    std::promise<bool> started;
    auto ok = started.get_future();
    d->thread = std::thread([d, &started] { d->thread_body(started); });
    return ok.get() && d->http.start();
}

void FakeNode::stop() {
    Impl* d = m_impl.get();
    d->http.stop();
    if (!d->thread.joinable()) return;
    d->on_thread([d] { d->loop->quit(); });
    {
        std::lock_guard lock(d->task_mutex);
        d->running = false;
    }
    d->thread.join();
}

std::string FakeNode::ws_base() const {
    return "ws://127.0.0.1:" + std::to_string(m_impl->ws_port) + "/v2/";
}

std::string FakeNode::http_base() const {
    return m_impl->http.base_url() + "/v2/";
}

int FakeNode::open_connections() const {
    return m_impl->open.load();
}
int FakeNode::total_connections() const {
    return m_impl->total.load();
}
int FakeNode::subscription_count() const {
    return m_impl->subs.load();
}

namespace {
template <class Pred>
bool wait_until(Pred pred, double timeout_s) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(timeout_s));
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
}  // namespace

bool FakeNode::wait_for_connections(int n, double timeout_s) const {
    return wait_until([&] { return total_connections() >= n; }, timeout_s);
}

bool FakeNode::wait_for_subscriptions(int n, double timeout_s) const {
    return wait_until([&] { return subscription_count() >= n; }, timeout_s);
}

std::vector<std::string> FakeNode::received() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->received;
}

std::vector<std::string> FakeNode::handshake_paths() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->paths;
}

int FakeNode::push_log(const json& log) {
    Impl* d = m_impl.get();
    int sent = 0;
    d->on_thread([d, &log, &sent] {
        for (auto& c : d->conns) {
            for (const auto& sub : c.subs) {
                if (!sub.matches(log)) continue;
                d->send(c.ws, {{"jsonrpc", "2.0"},
                               {"method", "eth_subscription"},
                               {"params", {{"subscription", sub.id}, {"result", log}}}});
                ++sent;
            }
        }
    });
    return sent;
}

void FakeNode::push_text(const std::string& text) {
    Impl* d = m_impl.get();
    d->on_thread([d, &text] {
        for (auto& c : d->conns) c.ws->sendTextMessage(QString::fromStdString(text));
    });
}

void FakeNode::close_all(int code, const std::string& reason) {
    Impl* d = m_impl.get();
    d->on_thread([d, code, &reason] {
        for (auto& c : d->conns)
            c.ws->close(static_cast<QWebSocketProtocol::CloseCode>(code),
                        QString::fromStdString(reason));
    });
}

void FakeNode::drop_all() {
    Impl* d = m_impl.get();
    d->on_thread([d] {
        auto conns = std::move(d->conns);
        d->conns.clear();
        d->count_subs();
        for (auto& c : conns) {
            c.ws->disconnect(d->ctx);
            if (c.tcp) c.tcp->abort();
            c.ws->abort();
            c.ws->deleteLater();
        }
    });
}

void FakeNode::set_responsive(bool on) {
    Impl* d = m_impl.get();
    d->responsive = on;
    d->on_thread([d, on] {
        for (auto& c : d->conns)
            if (c.tcp) c.tcp->blockSignals(!on);
    });
}

void FakeNode::set_reject_subscriptions(bool on) {
    m_impl->reject = on;
}

void FakeNode::set_block_number(std::uint64_t n) {
    m_impl->block = n;
}
void FakeNode::set_rpc_status(int status) {
    m_impl->rpc_status = status;
}
void FakeNode::set_rpc_delay_ms(int ms) {
    m_impl->rpc_delay_ms = ms;
}

std::vector<RecordedRequest> FakeNode::rpc_requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->rpc;
}

json FakeNode::make_log(const std::string& address, const std::vector<std::string>& topics,
                        const std::vector<std::string>& words, const std::string& tx_hash,
                        int log_index) {
    std::string data = "0x";
    for (const auto& w : words) data += w;
    std::ostringstream idx;
    idx << "0x" << std::hex << log_index;
    return {{"address", address},         {"blockHash", "0x" + std::string(64, 'b')},
            {"blockNumber", "0x3b9aca0"}, {"data", data},
            {"logIndex", idx.str()},      {"removed", false},
            {"topics", topics},           {"transactionHash", tx_hash},
            {"transactionIndex", "0x0"}};
}

std::string abi_word(const std::string& decimal) {
    boost::multiprecision::uint256_t v(decimal);
    std::string hex = lower(v.str(0, std::ios_base::hex));
    return std::string(64 - std::min<std::size_t>(64, hex.size()), '0') + hex;
}

std::string address_topic(const std::string& address) {
    std::string a = address.rfind("0x", 0) == 0 ? address.substr(2) : address;
    return "0x" + std::string(24, '0') + lower(a);
}

}  // namespace echolyte::sim
