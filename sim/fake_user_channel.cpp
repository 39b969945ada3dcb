/*
 * Runs a local WebSocket server that checks a subscription, answers text pings and sends frames to
 * the matching subscribers. All Qt objects and the connection list belong to one loop thread, and
 * the public methods reach them by handing work to it. Counters and switches are atomics, and the
 * list of delivered texts has a mutex, so callers can read them from their own threads. A
 * connection passes from raw TCP socket to WebSocket, then to subscribed by its first text frame.
 * It ends by a refusal, the idle limit, a close or stop().
 */
#include "sim/fake_user_channel.hpp"

#include <QHostAddress>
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
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/qt_loop_thread.hpp"

namespace echolyte::sim {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

/// How often the idle limits are checked (milliseconds).
constexpr int IDLE_CHECK_MS = 50;

// One accepted WebSocket. The entry does not own ws by itself: forget() or shut() deletes the
// socket when the entry is removed.
struct Connection {
    QWebSocket* ws = nullptr;
    // Becomes null by itself when Qt destroys the socket, and is null from the start if accept()
    // found no match, so it is tested before each use.
    QPointer<QTcpSocket> tcp;
    bool subscribed = false;
    std::string api_key;
    std::vector<std::string> markets;  // empty: every market
    // Starts at acceptance, so a client that never sends anything reaches the idle limit too.
    Clock::time_point last_frame = Clock::now();
};

/// The credentials and markets of a subscription frame; false for a frame of another shape.
bool read_subscription(const std::string& text, std::string& key, std::string& secret,
                       std::string& passphrase, std::vector<std::string>& markets) {
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("auth") || !j["auth"].is_object()) return false;
    const json& auth = j["auth"];
    // A missing or non-text field reads as empty instead of throwing.
    auto str = [](const json& o, const char* k) {
        auto it = o.find(k);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    key = str(auth, "apiKey");
    secret = str(auth, "secret");
    passphrase = str(auth, "passphrase");
    // The credentials are already written at this point, so a caller may use them only when the
    // result is true.
    if (str(j, "type") != "user" && str(j, "type") != "USER") return false;
    if (auto m = j.find("markets"); m != j.end() && m->is_array())
        for (const auto& id : *m)
            if (id.is_string()) markets.push_back(id.get<std::string>());
    // Only the key must be present here; whether the secret and passphrase are right is left to
    // the authenticator.
    return !key.empty();
}

}  // namespace

struct FakeUserChannel::Impl {
    Authenticator authenticator;
    QtLoopThread thread;

    // Qt objects and connections: on the loop thread only.
    QObject* ctx = nullptr;
    QTcpServer* tcp_server = nullptr;
    QWebSocketServer* ws_server = nullptr;
    QTimer* idle_timer = nullptr;
    // Raw sockets handed to the WebSocket server and not yet matched in accept(). One that dies
    // during the handshake turns null and is swept out at the next accept.
    std::vector<QPointer<QTcpSocket>> handshaking;
    std::vector<Connection> conns;

    // Shared with the callers' threads.
    std::atomic<int> port{0};
    std::atomic<int> open{0};
    std::atomic<int> subscribed{0};
    std::atomic<int> total{0};
    std::atomic<int> refused{0};
    std::atomic<int> pings{0};
    std::atomic<bool> delivering{true};
    std::atomic<bool> responsive{true};
    std::atomic<double> idle_s{12.0};
    mutable std::mutex mutex;
    std::vector<std::string> delivered;  // guarded by mutex

    // Publishes the list's sizes for other threads. It has to run after every change to conns or
    // to a subscribed flag, or the waiting callers see stale numbers.
    void count() {
        open = static_cast<int>(conns.size());
        subscribed = static_cast<int>(std::count_if(
            conns.begin(), conns.end(), [](const Connection& c) { return c.subscribed; }));
    }

    // The pointer is into the vector, so it is valid only until conns next grows or shrinks.
    Connection* find(QWebSocket* ws) {
        for (auto& c : conns)
            if (c.ws == ws) return &c;
        return nullptr;
    }

    // Deletion is deferred because this can run inside a signal of the same socket, which must
    // survive until that handler returns.
    void forget(QWebSocket* ws) {
        conns.erase(std::remove_if(conns.begin(), conns.end(),
                                   [&](const Connection& c) { return c.ws == ws; }),
                    conns.end());
        count();
        ws->deleteLater();
    }

    /// Ends a socket without a close frame, as the exchange drops one.
    void drop(QWebSocket* ws) {
        Connection* c = find(ws);
        if (c == nullptr) return;
        // Copied out first, because forget() erases the entry that c points to.
        QPointer<QTcpSocket> tcp = c->tcp;
        // Cut before aborting, so that the disconnected signal does not call forget() a second
        // time.
        ws->disconnect(ctx);
        forget(ws);
        // Aborting the TCP socket first leaves no way to send a close frame. ws is still valid on
        // the next line because forget() only scheduled its deletion.
        if (tcp) tcp->abort();
        ws->abort();
    }

    // The first text frame must be a valid subscription, or the connection is dropped. After that
    // "PING" alone gets an answer; other frames do no more than renew the idle time.
    void handle_text(QWebSocket* ws, const QString& text) {
        Connection* c = find(ws);
        if (c == nullptr) return;
        c->last_frame = Clock::now();
        const std::string frame = text.toStdString();
        if (!c->subscribed) {
            std::string key;
            std::string secret;
            std::string passphrase;
            std::vector<std::string> markets;
            // The authenticator is not asked about a frame of the wrong shape, yet both cases
            // count as refused.
            if (!read_subscription(frame, key, secret, passphrase, markets) ||
                !authenticator(key, secret, passphrase)) {
                ++refused;
                drop(ws);
                // c is dangling after drop(), so nothing below may run.
                return;
            }
            c->subscribed = true;
            c->api_key = std::move(key);
            c->markets = std::move(markets);
            count();
            return;
        }
        if (frame == "PING") {
            ++pings;
            ws->sendTextMessage(QStringLiteral("PONG"));
        }
    }

    // Sends to each subscribed connection with this key whose market list is empty or names the
    // market. The text is recorded once per connection, so two matching clients add it twice, and
    // none adds nothing.
    void deliver(const std::string& key, const std::string& market, const std::string& text) {
        for (auto& c : conns) {
            if (!c.subscribed || c.api_key != key) continue;
            if (!c.markets.empty() &&
                std::find(c.markets.begin(), c.markets.end(), market) == c.markets.end())
                continue;
            c.ws->sendTextMessage(QString::fromStdString(text));
            std::lock_guard lock(mutex);
            delivered.push_back(text);
        }
    }

    void check_idle() {
        // An unresponsive server reads no frames, so every client would look idle; the limit is
        // suspended meanwhile.
        if (!responsive) return;
        const auto limit = std::chrono::duration<double>(idle_s.load());
        const auto now = Clock::now();
        // Collected first because drop() erases from conns, which would break the loop above it.
        std::vector<QWebSocket*> idle;
        for (const auto& c : conns)
            if (now - c.last_frame > limit) idle.push_back(c.ws);
        for (QWebSocket* ws : idle) drop(ws);
    }

    void accept() {
        while (QWebSocket* ws = ws_server->nextPendingConnection()) {
            Connection c;
            c.ws = ws;
            // Both objects describe the same client connection, so the peer port links the
            // WebSocket to its raw socket.
            for (auto& t : handshaking)
                if (t && t->peerPort() == ws->peerPort()) c.tcp = t;
            handshaking.erase(
                std::remove_if(handshaking.begin(), handshaking.end(),
                               [&](const QPointer<QTcpSocket>& t) { return !t || t == c.tcp; }),
                handshaking.end());
            // ctx is the receiver, which lets disconnect(ctx) in drop() and shut() remove both
            // handlers at once.
            QObject::connect(ws, &QWebSocket::textMessageReceived, ctx,
                             [this, ws](const QString& t) { handle_text(ws, t); });
            QObject::connect(ws, &QWebSocket::disconnected, ctx, [this, ws] { forget(ws); });
            // With its signals blocked the raw socket no longer announces data, so the WebSocket
            // reads nothing and no PONG goes out. New connections must be muted here because
            // set_responsive() reaches only those already listed.
            if (!responsive && c.tcp) c.tcp->blockSignals(true);
            conns.push_back(std::move(c));
            ++total;
            count();
        }
    }

    // Runs on the loop thread and connects all handlers before listening, so no connection arrives
    // unhandled.
    bool listen(QObject* context) {
        ctx = context;
        tcp_server = new QTcpServer(ctx);
        ws_server = new QWebSocketServer(QStringLiteral("echolyte-fake-user-channel"),
                                         QWebSocketServer::NonSecureMode, ctx);
        idle_timer = new QTimer(ctx);
        QObject::connect(ws_server, &QWebSocketServer::newConnection, ctx, [this] { accept(); });
        QObject::connect(tcp_server, &QTcpServer::newConnection, ctx, [this] {
            while (QTcpSocket* sock = tcp_server->nextPendingConnection()) {
                // Noted before the handover, so that accept() can find it once the handshake is
                // done. Accepting through a separate TCP server is what makes the raw socket
                // available.
                handshaking.emplace_back(sock);
                ws_server->handleConnection(sock);
            }
        });
        QObject::connect(idle_timer, &QTimer::timeout, ctx, [this] { check_idle(); });
        idle_timer->start(IDLE_CHECK_MS);
        // Port 0 lets the system pick a free port, and the real one is read back on the next line
        // for url().
        if (!tcp_server->listen(QHostAddress::LocalHost, 0)) return false;
        port = tcp_server->serverPort();
        return true;
    }

    void shut() {
        for (auto& c : conns) {
            if (c.tcp) c.tcp->blockSignals(false);
            // Disconnected before the abort, or the disconnected handler would erase from conns
            // while this loop walks it. The direct delete then needs no further turn of the event
            // loop.
            c.ws->disconnect(ctx);
            c.ws->abort();
            delete c.ws;
        }
        conns.clear();
        count();
        delete idle_timer;
        idle_timer = nullptr;
        delete ws_server;
        ws_server = nullptr;
        delete tcp_server;
        tcp_server = nullptr;
    }
};

// Only stores the authenticator; nothing listens until start().
FakeUserChannel::FakeUserChannel(Authenticator authenticator) : m_impl(std::make_unique<Impl>()) {
    m_impl->authenticator = std::move(authenticator);
}

FakeUserChannel::~FakeUserChannel() {
    stop();
}

// Hands listen() to the loop thread, where the Qt objects have to be created.
bool FakeUserChannel::start() {
    Impl* d = m_impl.get();
    return d->thread.start([d](QObject* ctx) { return d->listen(ctx); });
}

void FakeUserChannel::stop() {
    Impl* d = m_impl.get();
    d->thread.stop([d] { d->shut(); });
}

// Meaningful after a successful start(); before that the port in it is 0.
std::string FakeUserChannel::url() const {
    return "ws://127.0.0.1:" + std::to_string(m_impl->port.load()) + "/ws/user";
}

void FakeUserChannel::send(const std::string& api_key, const std::string& market,
                           const std::string& text) {
    Impl* d = m_impl.get();
    // Checked at the time of the call, so a text sent while delivery is off is discarded and not
    // kept for later, and one already posted still goes out.
    if (!d->delivering) return;
    // The strings are captured by value, so the posted work does not depend on the caller's
    // arguments staying alive.
    d->thread.post([d, api_key, market, text] { d->deliver(api_key, market, text); });
}

int FakeUserChannel::open_connections() const {
    return m_impl->open.load();
}
int FakeUserChannel::subscribed_connections() const {
    return m_impl->subscribed.load();
}
// Counts every connection ever accepted and does not fall when one ends, so a test can see
// reconnects.
int FakeUserChannel::total_connections() const {
    return m_impl->total.load();
}
int FakeUserChannel::refused_subscriptions() const {
    return m_impl->refused.load();
}
int FakeUserChannel::pings() const {
    return m_impl->pings.load();
}

// Polls every 5 ms until at least n are subscribed. The count is tested before the deadline, so a
// timeout of 0 still succeeds when enough are already there.
bool FakeUserChannel::wait_for_subscribed(int n, double timeout_s) const {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout_s));
    while (subscribed_connections() < n) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Returns a copy made under the lock, since the loop thread may be appending.
std::vector<std::string> FakeUserChannel::delivered() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->delivered;
}

void FakeUserChannel::drop_all() {
    Impl* d = m_impl.get();
    d->thread.call([d] {
        // The sockets are listed first because drop() removes entries from conns.
        std::vector<QWebSocket*> all;
        for (const auto& c : d->conns) all.push_back(c.ws);
        for (QWebSocket* ws : all) d->drop(ws);
    });
}

// Closes with a code and reason, unlike drop_all(). An entry leaves the list when its disconnected
// signal reaches forget().
void FakeUserChannel::close_all(int code, const std::string& reason) {
    Impl* d = m_impl.get();
    // reason is captured by reference, which is valid only if call() returns after the work has
    // run; with post() it would need a copy.
    d->thread.call([d, code, &reason] {
        for (auto& c : d->conns)
            c.ws->close(static_cast<QWebSocketProtocol::CloseCode>(code),
                        QString::fromStdString(reason));
    });
}

// Zero or a negative value restores the default of 12 seconds. The next idle check picks up the
// change, for open connections as well.
void FakeUserChannel::set_idle_timeout(double seconds) {
    m_impl->idle_s = seconds > 0 ? seconds : 12.0;
}

void FakeUserChannel::set_delivering(bool on) {
    m_impl->delivering = on;
}

void FakeUserChannel::set_responsive(bool on) {
    Impl* d = m_impl.get();
    // Set before the work below, so a connection accepted in between already follows the new
    // state.
    d->responsive = on;
    d->thread.call([d, on] {
        const auto now = Clock::now();
        for (auto& c : d->conns) {
            if (c.tcp) c.tcp->blockSignals(!on);
            c.last_frame = now;  // the idle limit counts from here once reading again
        }
    });
}

}  // namespace echolyte::sim
