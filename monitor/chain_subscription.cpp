#include "monitor/chain_subscription.hpp"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "monitor/fill_feed.hpp"
#include "monitor/log_router.hpp"

namespace echolyte::monitor {

namespace {

/// How often a connection checks whether its run has stopped (milliseconds).
constexpr int STOP_CHECK_MS = 20;
/// How long a stopping connection waits for the node's close reply before dropping it.
constexpr int CLOSE_GRACE_MS = 500;
/// Length of the error text in "BC error: ..." lines.
constexpr std::size_t ERROR_TEXT_LEN = 80;

/// The newest subscription thread owns bc_connected: a stopped run's thread that is still
/// winding down must not mark a newer run's connection as down.
std::atomic<std::uint64_t> g_owner{0};

void set_connected(std::uint64_t ticket, bool connected) {
    if (g_owner.load() != ticket) return;
    core::state()->with([connected](core::StateData& d) { d.bc_connected = connected; });
}

std::string stamp() {
    return "[" + core::local_hms() + "] ";
}

int ms(const core::Cadence& c) {
    return static_cast<int>(core::seconds(c) * 1000.0);
}

/// An error text fit for the log: without the node key, without long hex runs, 80 characters.
std::string error_text(const QString& raw, const std::string& key) {
    std::string text = raw.toStdString();
    if (!key.empty()) {
        for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 3))
            text.replace(pos, key.size(), "***");
    }
    return core::cut(core::scrub_secrets(text), ERROR_TEXT_LEN);
}

/// One connection, from open to end. Returns when the connection has ended.
void run_connection(const core::RunFlag& run, std::uint64_t ticket,
                    const std::vector<std::string>& requests, const std::string& url,
                    const std::string& key) {
    QEventLoop loop;
    QWebSocket ws;
    QTimer stop_check;
    QTimer ping_timer;
    QTimer pong_timer;
    QTimer close_grace;
    pong_timer.setSingleShot(true);
    close_grace.setSingleShot(true);

    bool ended = false;
    bool opened = false;
    bool stopping = false;
    bool close_frame = false;  // a close handshake took place (peer's or ours)
    bool error_seen = false;

    auto finish = [&] {
        if (ended) return;
        ended = true;
        loop.quit();
    };
    auto on_error = [&](const std::string& text) {
        if (error_seen) return;  // one line per connection
        error_seen = true;
        set_connected(ticket, false);
        core::post_log(stamp() + "BC error: " + text, true);
    };

    QObject::connect(&ws, &QWebSocket::connected, &ws, [&] {
        opened = true;
        set_connected(ticket, true);
        core::post_log(stamp() + "BC: connected");
        for (const auto& r : requests) ws.sendTextMessage(QString::fromStdString(r));
        ping_timer.start(ms(core::WS_PING_INTERVAL));
    });
    QObject::connect(&ws, &QWebSocket::textMessageReceived, &ws, [&](const QString& text) {
        // Nothing more is queued once the run has stopped.
        if (!core::is_running(run)) return;
        (void)handle_subscription_message(text.toStdString());
    });
    QObject::connect(&ws, &QWebSocket::aboutToClose, &ws, [&] { close_frame = true; });
    QObject::connect(
        &ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &ws,
        [&](QAbstractSocket::SocketError err) {
            // The peer ending the TCP stream after a close handshake is the close itself.
            if (stopping || (close_frame && err == QAbstractSocket::RemoteHostClosedError)) return;
            on_error(error_text(ws.errorString(), key));
        });
    QObject::connect(&ws, &QWebSocket::disconnected, &ws, finish);
    QObject::connect(&ws, &QWebSocket::stateChanged, &ws, [&](QAbstractSocket::SocketState s) {
        if (s == QAbstractSocket::UnconnectedState) finish();
    });
    QObject::connect(&ws, &QWebSocket::pong, &ws, [&] { pong_timer.stop(); });
    QObject::connect(&ping_timer, &QTimer::timeout, &ws, [&] {
        ws.ping();
        if (!pong_timer.isActive()) pong_timer.start(ms(core::WS_PONG_TIMEOUT));
    });
    QObject::connect(&pong_timer, &QTimer::timeout, &ws, [&] {
        on_error("ping/pong timed out");
        ws.abort();
        finish();
    });
    QObject::connect(&close_grace, &QTimer::timeout, &ws, [&] {
        ws.abort();
        finish();
    });
    QObject::connect(&stop_check, &QTimer::timeout, &ws, [&] {
        if (stopping || core::is_running(run)) return;
        stopping = true;
        stop_check.stop();
        ping_timer.stop();
        pong_timer.stop();
        if (ws.state() == QAbstractSocket::ConnectedState) {
            ws.close(QWebSocketProtocol::CloseCodeNormal);
            close_grace.start(CLOSE_GRACE_MS);
        } else {
            ws.abort();
            finish();
        }
    });

    stop_check.start(STOP_CHECK_MS);
    ws.open(QUrl(QString::fromStdString(url)));
    if (!ended) loop.exec();

    stop_check.stop();
    ping_timer.stop();
    pong_timer.stop();
    close_grace.stop();
    if (ws.state() != QAbstractSocket::UnconnectedState) ws.abort();

    set_connected(ticket, false);
    if (opened) {
        std::string code = close_frame ? std::to_string(static_cast<int>(ws.closeCode())) : "none";
        core::post_log(stamp() + "BC closed (code=" + code + ")");
    }
}

}  // namespace

void blockchain_ws_thread(const core::RunFlag& run) {
    const std::string key = core::alchemy_key();
    if (key.empty()) {
        core::post_log(stamp() +
                           "BC: no node API key set - chain subscription off, trades arrive "
                           "through activity polling only",
                       true);
        return;
    }
    if (!QCoreApplication::instance()) {
        core::post_log(stamp() + "BC error: no application object, chain subscription off", true);
        return;
    }
    const std::uint64_t ticket = ++g_owner;
    const std::vector<std::string> requests = subscribe_requests(core::maker_topic());
    while (core::is_running(run)) {
        try {
            run_connection(run, ticket, requests, core::alchemy_ws(), core::alchemy_key());
        } catch (...) {
            // A failure while opening or running a connection ends that connection only.
        }
        set_connected(ticket, false);
        if (!core::sleep_while_running(run, core::seconds(core::WS_RECONNECT_DELAY))) break;
    }
}

}  // namespace echolyte::monitor
