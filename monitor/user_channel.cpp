#include "monitor/user_channel.hpp"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "core/user_updates.hpp"
#include "monitor/ws_connection.hpp"

namespace echolyte::monitor {

namespace {

/// Length of the reason in "CLOB WS dropped: ..." lines.
constexpr std::size_t REASON_LEN = 100;

/// The newest user channel thread owns clob_ws_connected.
ConnectionOwner g_owner{&core::StateData::clob_ws_connected};

std::string one_decimal(double seconds) {
    std::string text = std::to_string(std::round(seconds * 10.0) / 10.0);
    return text.substr(0, text.find('.') + 2);
}

/// A back-off step with jitter: somewhere in [0.75, 1.25] × step.
double jittered(double step) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return step * std::uniform_real_distribution<double>(0.75, 1.25)(rng);
}

/// Overwrites a text that held credentials before it is released.
void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

/// A reason fit for the log: none of the credentials, no long hex runs, cut short.
std::string reason_text(std::string text, const UserChannelAuth& auth) {
    for (const std::string* secret : {&auth.secret, &auth.passphrase, &auth.api_key}) {
        if (secret->size() < 4) continue;
        for (auto pos = text.find(*secret); pos != std::string::npos;
             pos = text.find(*secret, pos + 3))
            text.replace(pos, secret->size(), "***");
    }
    return core::cut(core::scrub_secrets(core::trim(text)), REASON_LEN);
}

/// The subscription frame: the L2 credentials and no market filter (the whole account).
std::string subscribe_frame(const UserChannelAuth& auth) {
    nlohmann::ordered_json frame;
    frame["auth"] = {
        {"apiKey", auth.api_key}, {"secret", auth.secret}, {"passphrase", auth.passphrase}};
    frame["markets"] = nlohmann::json::array();
    frame["type"] = "user";
    return frame.dump();
}

/// What a thread remembers across its connections.
struct ThreadState {
    std::uint64_t ticket = 0;
    bool announced = false;  // a `connected` event went out for the current connection
    std::set<std::string> unknown_statuses;  // logged once each
};

/// Hands decoded updates of one frame to the worker.
void deliver(const QString& text, ThreadState& ts) {
    const std::string frame = text.toStdString();
    for (auto& ev : core::parse_user_frame(frame)) {
        if (ev.kind == core::UserChannelEvent::Kind::trade &&
            !core::is_known_trade_status(ev.trade.status)) {
            const std::string status = core::cut(ev.trade.status, 40);
            if (ts.unknown_statuses.insert(status).second)
                core::post_log(core::log_stamp() + "CLOB WS: trade status \"" + status +
                               "\" is not known - its updates are ignored");
            continue;
        }
        core::user_channel_queue().push(std::move(ev));
    }
}

/// How one connection ended.
struct ConnectionEnd {
    bool subscribed = false;
    bool stopped = false;  // the run stopped it
    std::string reason;
};

/// One connection, from open to end. Returns when the connection has ended.
ConnectionEnd run_connection(const core::RunFlag& run, const UserChannelAuth& auth,
                             const std::string& url, ThreadState& ts) {
    QEventLoop loop;
    QWebSocket ws;
    QTimer ping_timer;
    QTimer silence;
    silence.setSingleShot(true);

    ConnectionEnd end;
    bool ended = false;
    bool close_frame = false;  // a close handshake took place (the server's or ours)
    const double silence_s = core::seconds(core::CLOB_WS_SILENCE);

    auto finish = [&] {
        if (ended) return;
        ended = true;
        loop.quit();
    };
    auto note = [&](const std::string& reason) {
        if (end.reason.empty()) end.reason = reason;
    };

    QObject::connect(&ws, &QWebSocket::connected, &ws, [&] {
        std::string frame = subscribe_frame(auth);
        QString text = QString::fromStdString(frame);
        wipe(frame);
        ws.sendTextMessage(text);
        text.fill(QChar(u' '));
        // The first answer to this PING tells that the subscription was taken.
        ws.sendTextMessage(QStringLiteral("PING"));
        ping_timer.start(cadence_ms(core::CLOB_WS_PING));
        silence.start(cadence_ms(core::CLOB_WS_SILENCE));
    });
    QObject::connect(&ws, &QWebSocket::textMessageReceived, &ws, [&](const QString& text) {
        silence.start(cadence_ms(core::CLOB_WS_SILENCE));
        // Nothing more is queued once the run has stopped.
        if (!core::is_running(run)) return;
        if (!end.subscribed) {
            end.subscribed = true;
            g_owner.set_connected(ts.ticket, true);
            core::post_log(core::log_stamp() + "CLOB WS: connected (user channel)");
            core::user_channel_queue().push({core::UserChannelEvent::Kind::connected, {}, {}});
            ts.announced = true;
        }
        deliver(text, ts);
    });
    QObject::connect(&ws, &QWebSocket::binaryMessageReceived, &ws,
                     [&](const QByteArray&) { silence.start(cadence_ms(core::CLOB_WS_SILENCE)); });
    QObject::connect(&ws, &QWebSocket::aboutToClose, &ws, [&] { close_frame = true; });
    QObject::connect(&ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &ws,
                     [&](QAbstractSocket::SocketError err) {
                         // The server ending the stream after a close handshake is the close.
                         if (close_frame && err == QAbstractSocket::RemoteHostClosedError) return;
                         note(reason_text(ws.errorString().toStdString(), auth));
                     });
    QObject::connect(&ws, &QWebSocket::disconnected, &ws, finish);
    QObject::connect(&ws, &QWebSocket::stateChanged, &ws, [&](QAbstractSocket::SocketState s) {
        if (s == QAbstractSocket::UnconnectedState) finish();
    });
    QObject::connect(&ping_timer, &QTimer::timeout, &ws,
                     [&] { ws.sendTextMessage(QStringLiteral("PING")); });
    QObject::connect(&silence, &QTimer::timeout, &ws, [&] {
        note("no answer for " + one_decimal(silence_s) + " s");
        ws.abort();
        finish();
    });
    StopWatch stop_watch(
        ws, run,
        [&] {
            end.stopped = true;
            ping_timer.stop();
            silence.stop();
        },
        finish);

    stop_watch.start();
    ws.open(QUrl(QString::fromStdString(url)));
    if (!ended) loop.exec();

    stop_watch.halt();
    ping_timer.stop();
    silence.stop();
    if (close_frame && end.reason.empty()) {
        std::string reason =
            "closed by the server (code " + std::to_string(static_cast<int>(ws.closeCode())) + ")";
        const std::string said = ws.closeReason().toStdString();
        if (!said.empty()) reason += ": " + said;
        note(reason_text(reason, auth));
    }
    if (ws.state() != QAbstractSocket::UnconnectedState) ws.abort();
    if (end.reason.empty()) note(end.subscribed ? "connection lost" : "closed before subscribing");
    return end;
}

}  // namespace

void user_channel_thread(const core::RunFlag& run, UserChannelAuth auth) {
    if (auth.api_key.empty() || auth.secret.empty() || auth.passphrase.empty()) {
        core::post_log(core::log_stamp() + "CLOB WS: no API credentials - user channel off", true);
        return;
    }
    if (!QCoreApplication::instance()) {
        core::post_log(core::log_stamp() + "CLOB WS error: no application object, user channel off",
                       true);
        return;
    }
    ThreadState ts;
    ts.ticket = g_owner.claim();
    const std::string url = core::clob_ws();
    const double first = core::seconds(core::CLOB_WS_RECONNECT_FIRST);
    double step = first;
    while (core::is_running(run)) {
        ConnectionEnd end;
        try {
            end = run_connection(run, auth, url, ts);
        } catch (...) {
            // A failure while opening or running a connection ends that connection only.
            end.reason = "connection failed";
        }
        g_owner.set_connected(ts.ticket, false);
        if (ts.announced)
            core::user_channel_queue().push({core::UserChannelEvent::Kind::disconnected, {}, {}});
        ts.announced = false;
        if (end.stopped || !core::is_running(run)) break;
        core::post_log(core::log_stamp() + "CLOB WS dropped: " + end.reason, true);
        if (end.subscribed) step = first;
        const double wait = jittered(step);
        step = std::min(step * 2.0, core::seconds(core::CLOB_WS_RECONNECT_MAX));
        if (!core::sleep_while_running(run, wait)) break;
    }
    wipe(auth.secret);
    wipe(auth.passphrase);
}

}  // namespace echolyte::monitor
