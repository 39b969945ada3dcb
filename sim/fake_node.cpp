/*
 * Imitates a blockchain node: websocket clients subscribe to logs and new heads, and HTTP clients
 * post JSON-RPC calls under /v2/. The websocket side lives on its own thread with a Qt event loop,
 * where the connection list is read and changed. Calls from other threads go through on_thread(),
 * which queues a closure, lets a 1 ms timer pick it up and waits for it to finish. Blocks, stored
 * logs and recorded traffic are shared with the HTTP handler under one mutex, while counts are
 * published separately for polling. Call start() before pushing anything, because closures are
 * dropped while the loop is not running.
 */
#include "sim/fake_node.hpp"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <sstream>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/clock.hpp"
#include "sim/fake_node_impl.hpp"

namespace echolyte::sim {

using nlohmann::json;
using node_detail::Connection;
using node_detail::LogFilter;
using node_detail::lower;
using node_detail::Subscription;

// Runs f on the event loop thread and blocks until it has finished, which is why callers may
// capture their locals by reference. When the node is not running, f is skipped, so results keep
// the values the caller gave them. Never call it from the loop thread itself: that thread would
// wait for a task only it can run.
void FakeNode::Impl::on_thread(std::function<void()> f) {
    std::promise<void> done;
    auto finished = done.get_future();
    {
        std::lock_guard lock(task_mutex);
        // Checked under the same lock that guards the queue, so a task is not queued once running
        // has been cleared.
        if (!running) return;
        tasks.emplace_back([&f, &done] {
            f();
            done.set_value();
        });
    }
    finished.wait();
}

void FakeNode::Impl::run_tasks() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(task_mutex);
        // Taking the whole queue at once lets the tasks run without task_mutex, so other threads
        // can keep queueing. Whatever they add waits for the next tick.
        batch.swap(tasks);
    }
    for (auto& t : batch) t();
}

// Owns the websocket side from start to end. The event loop, timers and context object are locals
// because Qt ties such objects to the thread that creates them, and the raw pointers to them are
// valid only while this function runs.
void FakeNode::Impl::thread_body(std::promise<bool>& started) {
    QObject context;
    QEventLoop event_loop;
    QTimer pump;
    QTimer block_timer;
    ctx = &context;
    loop = &event_loop;
    miner = &block_timer;
    QObject::connect(&pump, &QTimer::timeout, &context, [this] { run_tasks(); });
    QObject::connect(&block_timer, &QTimer::timeout, &context, [this] { mine(); });
    pump.start(1);
    // An interval chosen before start() was only stored, since on_thread() had no loop to run on,
    // so it is applied here.
    if (int ms = block_interval_ms.load(); ms > 0) block_timer.start(ms);
    bool ok = listen();
    {
        // running is set before the promise is fulfilled, so a caller returning from start() can
        // use on_thread() straight away.
        std::lock_guard lock(task_mutex);
        running = ok;
    }
    started.set_value(ok);
    if (ok) event_loop.exec();
    run_tasks();  // a last stop request may still wait
    block_timer.stop();
    // Must come before ctx is cleared and the context object dies, because shut() uses ctx to
    // detach the socket handlers.
    shut();
    ctx = nullptr;
    loop = nullptr;
    miner = nullptr;
}

// Recomputes both totals from the connection list, so that other threads can poll them without
// entering the loop. Silenced connections still count.
void FakeNode::Impl::count_subs() {
    int n = 0;
    for (const auto& c : conns) n += static_cast<int>(c.subs.size());
    subs = n;
    open = static_cast<int>(conns.size());
}

// Returns null for a socket no longer listed. Use the pointer before the list changes.
Connection* FakeNode::Impl::find(QWebSocket* ws) {
    for (auto& c : conns)
        if (c.ws == ws) return &c;
    return nullptr;
}

void FakeNode::Impl::forget(QWebSocket* ws) {
    conns.erase(
        std::remove_if(conns.begin(), conns.end(), [&](const Connection& c) { return c.ws == ws; }),
        conns.end());
    count_subs();
    // This runs inside the socket's own disconnected signal, so deletion is left to the event loop
    // rather than destroying the object that is still emitting.
    ws->deleteLater();
}

void FakeNode::Impl::send(QWebSocket* ws, const json& msg) {
    ws->sendTextMessage(QString::fromStdString(msg.dump()));
}

// Handles one client message. The raw text is recorded before parsing, so received() also shows
// malformed messages, which get no reply. Only eth_subscribe and eth_unsubscribe are known here;
// other methods get error -32601.
void FakeNode::Impl::handle_text(QWebSocket* ws, const QString& text) {
    std::string s = text.toStdString();
    {
        std::lock_guard lock(mutex);
        received.push_back(s);
    }
    // With exceptions off, bad JSON yields a discarded value, which fails the object test below.
    json msg = json::parse(s, nullptr, false);
    if (!msg.is_object()) return;
    json id = msg.value("id", json());
    std::string method = msg.value("method", "");
    Connection* c = find(ws);
    if (!c) return;
    if (method == "eth_subscribe") {
        const json params = msg.value("params", json::array());
        const bool logs = params.is_array() && !params.empty() && params[0] == "logs";
        const bool heads = params.is_array() && !params.empty() && params[0] == "newHeads";
        if (reject || !(logs || heads)) {
            send(ws, {{"jsonrpc", "2.0"},
                      {"id", id},
                      {"error", {{"code", -32602}, {"message", "invalid subscription"}}}});
            return;
        }
        Subscription sub;
        if (logs && params.size() > 1) {
            std::string why;
            auto filter = LogFilter::parse(params[1], why);
            if (!filter) {
                send(ws,
                     {{"jsonrpc", "2.0"},
                      {"id", id},
                      {"error", {{"code", -32602}, {"message", "invalid argument 1: " + why}}}});
                return;
            }
            sub.filter = std::move(*filter);
        }
        std::ostringstream hex;
        // Ids are a counter padded to 32 hex digits: a counter of 31 gives 0x, thirty zeros, then
        // 1f.
        hex << "0x" << std::hex << std::setw(32) << std::setfill('0') << next_sub++;
        sub.id = hex.str();
        sub.heads = heads;
        // The reply goes out before the subscription is listed, so a client learns its id before
        // any notification carries it. It also has to precede the move, which empties sub.
        send(ws, {{"jsonrpc", "2.0"}, {"id", id}, {"result", sub.id}});
        c->subs.push_back(std::move(sub));
        count_subs();
    } else if (method == "eth_unsubscribe") {
        const json params = msg.value("params", json::array());
        // Ids are compared as JSON text, quotes included. A missing parameter gives an empty
        // string, which equals no quoted id, so the answer is false.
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

void FakeNode::Impl::accept_websocket() {
    while (QWebSocket* ws = ws_server->nextPendingConnection()) {
        Connection c;
        c.ws = ws;
        // The client's port links the websocket to the TCP socket it was upgraded from. That raw
        // socket is kept because set_responsive() and drop_all() act on it directly.
        for (auto& t : handshaking) {
            if (t && t->peerPort() == ws->peerPort()) c.tcp = t;
        }
        // Also clears out sockets that were destroyed before finishing their handshake, whose
        // guarded pointers have become null.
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
        // With its signals blocked, the TCP socket no longer tells the websocket about arriving
        // data, so the client's messages go unread. The handshake is already complete at this
        // point.
        if (!responsive && c.tcp) c.tcp->blockSignals(true);
        conns.push_back(std::move(c));
        ++total;
        count_subs();
    }
}

// Listens with a plain TCP server and hands each socket to the websocket server, which keeps the
// raw sockets within reach. Port 0 lets the system choose a free port, so ws_port is known only
// after listening succeeds. On failure the servers stay allocated until shut() deletes them.
bool FakeNode::Impl::listen() {
    tcp_server = new QTcpServer(ctx);
    ws_server = new QWebSocketServer(QStringLiteral("echolyte-fake-node"),
                                     QWebSocketServer::NonSecureMode, ctx);
    QObject::connect(ws_server, &QWebSocketServer::newConnection, ctx,
                     [this] { accept_websocket(); });
    QObject::connect(tcp_server, &QTcpServer::newConnection, ctx, [this] {
        while (QTcpSocket* sock = tcp_server->nextPendingConnection()) {
            // Listed before the handover, so that accept_websocket() can find it once the
            // handshake completes.
            handshaking.emplace_back(sock);
            ws_server->handleConnection(sock);
        }
    });
    if (!tcp_server->listen(QHostAddress::LocalHost, 0)) return false;
    ws_port = tcp_server->serverPort();
    return true;
}

void FakeNode::Impl::shut() {
    for (auto& c : conns) {
        if (c.tcp) c.tcp->blockSignals(false);
        // Detaching first keeps abort() from triggering forget(), which would erase from the list
        // this loop is walking.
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

// Sends result to every subscription that want accepts and returns the number of messages, not of
// clients. One connection with two matching subscriptions counts 2, and a silenced one counts 0.
// Must run on the loop thread.
int FakeNode::Impl::notify(const std::function<bool(const Subscription&)>& want,
                           const json& result) {
    int sent = 0;
    for (auto& c : conns) {
        if (c.silent) continue;
        for (const auto& sub : c.subs) {
            if (!want(sub)) continue;
            send(c.ws, {{"jsonrpc", "2.0"},
                        {"method", "eth_subscription"},
                        {"params", {{"subscription", sub.id}, {"result", result}}}});
            ++sent;
        }
    }
    return sent;
}

// Builds a header from the number alone. The hash is the number padded to 64 hex digits, so block
// 26 has a hash ending in 1a and a parent hash ending in 19, and consecutive headers link up
// without being stored.
json FakeNode::Impl::header_of(std::uint64_t number) {
    std::ostringstream hash;
    hash << "0x" << std::hex << std::setw(64) << std::setfill('0') << number;
    std::ostringstream parent;
    parent << "0x" << std::hex << std::setw(64) << std::setfill('0') << (number - 1);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string zero32 = "0x" + std::string(64, '0');
    return {{"parentHash", parent.str()},
            {"sha3Uncles", "0x1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347"},
            {"miner", "0x0000000000000000000000000000000000000000"},
            {"stateRoot", zero32},
            {"transactionsRoot", zero32},
            {"receiptsRoot", zero32},
            {"logsBloom", "0x" + std::string(512, '0')},
            {"difficulty", "0x1"},
            {"number", node_detail::hex_quantity(number)},
            {"gasLimit", "0x1c9c380"},
            {"gasUsed", "0x0"},
            {"timestamp", node_detail::hex_quantity(static_cast<std::uint64_t>(now))},
            {"extraData", "0x"},
            {"mixHash", zero32},
            {"nonce", "0x0000000000000000"},
            {"baseFeePerGas", "0x1e"},
            {"hash", hash.str()}};
}

// Advances the chain by one block and announces it to newHeads subscribers. A time preset for that
// number is kept; otherwise the current time is recorded, and the header's timestamp is replaced
// by the recorded one so both agree.
void FakeNode::Impl::mine() {
    std::uint64_t number = 0;
    std::int64_t made = 0;
    {
        std::lock_guard lock(mutex);
        number = ++block;
        if (!block_times.contains(number))
            block_times[number] = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
        made = block_times[number];
    }
    json header = header_of(number);
    header["timestamp"] = node_detail::hex_quantity(static_cast<std::uint64_t>(made));
    (void)notify([](const Subscription& s) { return s.heads; }, header);
}

FakeNode::FakeNode() : m_impl(std::make_unique<Impl>()) {
    Impl* d = m_impl.get();
    // Runs on the HTTP server's side, not the event loop. The request is recorded before the delay
    // and the answer, and the lock is released before sleeping, so a slow reply does not hold up
    // other users of the mutex.
    auto rpc = [d](const httplib::Request& req, httplib::Response& res) {
        {
            RecordedRequest r;
            r.at = core::mono_now();
            r.method = req.method;
            r.path = req.path;
            r.body = req.body;
            for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
            std::lock_guard lock(d->mutex);
            d->rpc.push_back(std::move(r));
        }
        if (int ms = d->rpc_delay_ms.load(); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        auto [status, text] = d->answer_rpc(req.body);
        reply_json(res, text, status);
    };
    d->http.server().Post(R"(/v2/.*)", rpc);
    d->http.server().set_keep_alive_max_count(1);  // stop() never waits on an idle client
}

FakeNode::~FakeNode() {
    stop();
}

// Waits until the websocket port is bound, then starts HTTP; if binding fails, HTTP is not
// started. A call while the thread is still held returns true without doing anything.
bool FakeNode::start() {
    Impl* d = m_impl.get();
    if (d->thread.joinable()) return true;
    std::promise<bool> started;
    auto ok = started.get_future();
    d->thread = std::thread([d, &started] { d->thread_body(started); });
    return ok.get() && d->http.start();
}

// Stops HTTP first, then asks the loop to quit from its own thread and joins it. Repeated calls
// return early once the thread has been joined.
void FakeNode::stop() {
    Impl* d = m_impl.get();
    d->http.stop();
    if (!d->thread.joinable()) return;
    d->on_thread([d] { d->loop->quit(); });
    {
        std::lock_guard lock(d->task_mutex);
        // From here on_thread() returns at once instead of waiting for a loop that has ended.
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
// Polls every 5 ms. The condition is tested before the deadline, so a timeout of 0 still checks
// once.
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

// Counts connections ever accepted, so ones that have since closed still satisfy it.
bool FakeNode::wait_for_connections(int n, double timeout_s) const {
    return wait_until([&] { return total_connections() >= n; }, timeout_s);
}

bool FakeNode::wait_for_subscriptions(int n, double timeout_s) const {
    return wait_until([&] { return subscription_count() >= n; }, timeout_s);
}

// Applies the same conditions as a push does: not silenced, not a heads subscription, filter
// matches. If the node is not running, the check finds nothing and the wait times out.
bool FakeNode::wait_for_listener(const json& log, double timeout_s) const {
    Impl* d = m_impl.get();
    auto listening = [d, &log] {
        bool found = false;
        d->on_thread([d, &log, &found] {
            for (const auto& c : d->conns)
                for (const auto& sub : c.subs)
                    found = found || (!c.silent && !sub.heads && sub.filter.matches(log));
        });
        return found;
    };
    return wait_until(listening, timeout_s);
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
    return push_logs({log});
}

int FakeNode::push_logs(const std::vector<json>& logs) {
    int sent = 0;
    for (const int n : push_logs_each(logs)) sent += n;
    return sent;
}

// Stamps copies of the logs with the current block's number and hash, stores them, then delivers
// them in order. Each result is the number of subscriptions that got that log, and stays 0 when
// the node is not running. Entries that are not objects are neither stamped nor stored.
std::vector<int> FakeNode::push_logs_each(const std::vector<json>& logs) {
    Impl* d = m_impl.get();
    std::vector<json> stamped = logs;
    {
        // Released before on_thread(): mine() takes this mutex on the loop thread, so waiting with
        // it held could block both threads for good.
        std::lock_guard lock(d->mutex);
        for (auto& log : stamped) {
            if (!log.is_object()) continue;
            log["blockNumber"] = node_detail::hex_quantity(d->block);
            log["blockHash"] = Impl::header_of(d->block)["hash"];
            d->chain_logs.push_back(log);
        }
    }
    std::vector<int> sent(stamped.size(), 0);
    d->on_thread([d, &stamped, &sent] {
        for (std::size_t i = 0; i < stamped.size(); ++i) {
            const json& log = stamped[i];
            sent[i] = d->notify(
                [&](const Subscription& s) { return !s.heads && s.filter.matches(log); }, log);
        }
    });
    return sent;
}

// Imitates a chain reorganisation: takes the first stored log with this transaction hash (in any
// letter case) and index, and sends it again with removed set to true. Returns 0 if there is none,
// as on a second call for the same log.
int FakeNode::remove_log(const std::string& tx_hash, int log_index) {
    Impl* d = m_impl.get();
    json removed;
    {
        std::lock_guard lock(d->mutex);
        const std::string index = node_detail::hex_quantity(static_cast<std::uint64_t>(log_index));
        auto it = std::find_if(d->chain_logs.begin(), d->chain_logs.end(), [&](const json& l) {
            return lower(l.value("transactionHash", "")) == lower(tx_hash) &&
                   l.value("logIndex", "") == index;
        });
        if (it == d->chain_logs.end()) return 0;
        removed = *it;
        d->chain_logs.erase(it);
    }
    removed["removed"] = true;
    int sent = 0;
    d->on_thread([d, &removed, &sent] {
        sent = d->notify(
            [&](const Subscription& s) { return !s.heads && s.filter.matches(removed); }, removed);
    });
    return sent;
}

void FakeNode::set_block_interval_ms(int ms) {
    Impl* d = m_impl.get();
    // Stored first, so the value also holds for a later start. A running timer is changed on its
    // own thread, as Qt requires.
    d->block_interval_ms = ms;
    d->on_thread([d, ms] {
        if (!d->miner) return;
        if (ms > 0)
            d->miner->start(ms);
        else
            d->miner->stop();
    });
}

void FakeNode::mine_block() {
    Impl* d = m_impl.get();
    d->on_thread([d] { d->mine(); });
}

// Presets the next block's time and mines it in one task, so the block timer cannot mine in
// between. The lock ends before mine(), which takes it again.
void FakeNode::mine_block_at(std::int64_t unix_s) {
    Impl* d = m_impl.get();
    d->on_thread([d, unix_s] {
        {
            std::lock_guard lock(d->mutex);
            d->block_times[d->block + 1] = unix_s;
        }
        d->mine();
    });
}

// Affects only connections open now, and only notifications: replies to requests and push_text()
// still reach them.
void FakeNode::silence_open_connections() {
    Impl* d = m_impl.get();
    d->on_thread([d] {
        for (auto& c : d->conns) c.silent = true;
    });
}

// Sends the text as it stands to every connection, subscribed or not, so it may be invalid JSON.
void FakeNode::push_text(const std::string& text) {
    Impl* d = m_impl.get();
    d->on_thread([d, &text] {
        for (auto& c : d->conns) c.ws->sendTextMessage(QString::fromStdString(text));
    });
}

// Starts an orderly close with a code and reason. Connections leave the list, and the counts, when
// their disconnected signal arrives.
void FakeNode::close_all(int code, const std::string& reason) {
    Impl* d = m_impl.get();
    d->on_thread([d, code, &reason] {
        for (auto& c : d->conns)
            c.ws->close(static_cast<QWebSocketProtocol::CloseCode>(code),
                        QString::fromStdString(reason));
    });
}

// Cuts connections without a closing handshake. The list is emptied and the counts updated first,
// and handlers are detached so that abort() does not lead back into forget().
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
    // The flag covers connections accepted later; the task below switches those already open.
    d->responsive = on;
    d->on_thread([d, on] {
        for (auto& c : d->conns)
            if (c.tcp) c.tcp->blockSignals(!on);
    });
}

void FakeNode::set_reject_subscriptions(bool on) {
    m_impl->reject = on;
}

// Moves the chain without announcing a head. The next mined block is n + 1.
void FakeNode::set_block_number(std::uint64_t n) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->block = n;
}
void FakeNode::set_block_time(std::uint64_t number, std::int64_t unix_s) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->block_times[number] = unix_s;
}
std::uint64_t FakeNode::block_number() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->block;
}
void FakeNode::set_rpc_status(int status) {
    m_impl->rpc_status = status;
}
void FakeNode::set_rpc_delay_ms(int ms) {
    m_impl->rpc_delay_ms = ms;
}
// Count and status change under one lock, so they are replaced as a pair.
void FakeNode::fail_next_rpc(int n, int status) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->rpc_failures_left = n;
    m_impl->rpc_failure_status = status;
}

std::vector<RecordedRequest> FakeNode::rpc_requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->rpc;
}

// Joins the words, given without 0x, into the data field: two 64-digit words make 130 characters
// with the prefix. The block number and hash are placeholders that push_logs_each() overwrites.
json FakeNode::make_log(const std::string& address, const std::vector<std::string>& topics,
                        const std::vector<std::string>& words, const std::string& tx_hash,
                        int log_index) {
    std::string data = "0x";
    for (const auto& w : words) data += w;
    return {{"address", address},
            {"blockHash", "0x" + std::string(64, 'b')},
            {"blockNumber", "0x3b9aca0"},
            {"data", data},
            {"logIndex", node_detail::hex_quantity(static_cast<std::uint64_t>(log_index))},
            {"removed", false},
            {"topics", topics},
            {"transactionHash", tx_hash},
            {"transactionIndex", "0x0"}};
}

// Turns a decimal text into a 256-bit word of 64 hex digits without 0x: "255" becomes 62 zeros and
// ff.
std::string abi_word(const std::string& decimal) {
    boost::multiprecision::uint256_t v(decimal);
    std::string hex = lower(v.str(0, std::ios_base::hex));
    return std::string(64 - std::min<std::size_t>(64, hex.size()), '0') + hex;
}

// Left-pads an address to a 32-byte topic: 24 zeros plus its 40 digits make 64. The 0x prefix is
// optional, and lower case gives one spelling per address.
std::string address_topic(const std::string& address) {
    std::string a = address.rfind("0x", 0) == 0 ? address.substr(2) : address;
    return "0x" + std::string(24, '0') + lower(a);
}

}  // namespace echolyte::sim
