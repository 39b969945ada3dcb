#include "monitor/chain_subscription.hpp"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "monitor/chain_backfill.hpp"
#include "monitor/chain_feed.hpp"
#include "monitor/log_router.hpp"
#include "monitor/ws_connection.hpp"

namespace echolyte::monitor {

namespace {

/// Length of the error text in "BC error: ..." lines.
constexpr std::size_t ERROR_TEXT_LEN = 80;

/// The newest subscription thread owns bc_connected.
ConnectionOwner g_owner{&core::StateData::bc_connected};

/// An error text fit for the log: without the node key, without long hex runs, 80 characters.
std::string error_text(const QString& raw, const std::string& key) {
    std::string text = raw.toStdString();
    if (!key.empty()) {
        for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 3))
            text.replace(pos, key.size(), "***");
    }
    return core::cut(core::scrub_secrets(text), ERROR_TEXT_LEN);
}

/// The pause before a reconnect: the configured pause with a third of it as jitter either way
/// (3 s ± 1 s), so that many clients dropped at once do not return in step.
double reconnect_pause() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const double base = core::seconds(core::WS_RECONNECT_DELAY);
    std::uniform_real_distribution<double> jitter(-base / 3.0, base / 3.0);
    return base + jitter(rng);
}

/// What one connection shares with the next ones of its thread.
struct Feed {
    std::shared_ptr<ChainFeed> feed;
    std::shared_ptr<ChainBackfill> backfill;
};

/// One connection, from open to end. Returns when the connection has ended.
void run_connection(const core::RunFlag& run, std::uint64_t ticket,
                    const std::vector<std::string>& requests, const std::string& url,
                    const std::string& key, const Feed& feed) {
    QEventLoop loop;
    QWebSocket ws;
    QTimer ping_timer;
    QTimer pong_timer;
    QTimer head_timer;  // restarted by every new block; firing means the connection is stale
    // Fires once the messages that arrived together have all been handled: the fills they
    // carried are queued then, all of a transaction at once.
    QTimer flush_timer;
    pong_timer.setSingleShot(true);
    head_timer.setSingleShot(true);
    flush_timer.setSingleShot(true);
    flush_timer.setInterval(0);
    QObject::connect(&flush_timer, &QTimer::timeout, &ws, [&] {
        if (core::is_running(run)) (void)feed.feed->flush();
    });
    const int head_silence_ms = cadence_ms(core::CHAIN_HEAD_SILENCE);
    // Blocks from the newest one seen before this connection are read back once its
    // subscriptions are in place: the log subscriptions of the connection cover what follows.
    // The newest block itself is read again, since a drop can come between two of its logs.
    const std::uint64_t resume_from = feed.feed->ledger().last_block();
    bool backfill_asked = false;
    bool stalled = false;

    bool ended = false;
    bool opened = false;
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
        g_owner.set_connected(ticket, false);
        core::post_log(core::log_stamp() + "BC error: " + text, true);
    };
    StopWatch stop_watch(
        ws, run,
        [&] {
            ping_timer.stop();
            pong_timer.stop();
            head_timer.stop();
        },
        finish);

    QObject::connect(&ws, &QWebSocket::connected, &ws, [&] {
        opened = true;
        g_owner.set_connected(ticket, true);
        core::post_log(core::log_stamp() + "BC: connected");
        for (const auto& r : requests) ws.sendTextMessage(QString::fromStdString(r));
        ping_timer.start(cadence_ms(core::WS_PING_INTERVAL));
        head_timer.start(head_silence_ms);
    });
    auto ask_backfill = [&] {
        if (backfill_asked) return;
        backfill_asked = true;
        if (resume_from != 0) feed.backfill->request(resume_from);
    };
    QObject::connect(&ws, &QWebSocket::textMessageReceived, &ws, [&](const QString& text) {
        // Nothing more is queued once the run has stopped.
        if (!core::is_running(run)) return;
        switch (feed.feed->on_message(text.toStdString())) {
            case ChainAction::queued:
                if (!flush_timer.isActive()) flush_timer.start();
                break;
            case ChainAction::head:
                head_timer.start(head_silence_ms);
                ask_backfill();
                break;
            case ChainAction::heads_subscribed:
                ask_backfill();
                break;
            case ChainAction::heads_refused:
                // Without blocks a silent connection cannot be told from a quiet trader.
                head_timer.stop();
                core::post_log(core::log_stamp() +
                                   "BC error: the node refused the newHeads subscription - "
                                   "a stalled connection goes unnoticed",
                               true);
                ask_backfill();
                break;
            default:
                break;
        }
    });
    QObject::connect(&head_timer, &QTimer::timeout, &ws, [&] {
        if (stop_watch.stopping()) return;
        stalled = true;
        error_seen = true;  // this line is the only one about this connection's end
        g_owner.set_connected(ticket, false);
        const double silence_s = head_silence_ms / 1000.0;
        core::post_log(core::log_stamp() + "BC error: no new block for " +
                           core::format_fixed(silence_s, silence_s < 10 ? 1 : 0) +
                           " s - connection stalled, reconnecting",
                       true);
        ws.abort();
        finish();
    });
    QObject::connect(&ws, &QWebSocket::aboutToClose, &ws, [&] { close_frame = true; });
    QObject::connect(&ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &ws,
                     [&](QAbstractSocket::SocketError err) {
                         // The peer ending the TCP stream after a close handshake is the close
                         // itself.
                         if (stop_watch.stopping() ||
                             (close_frame && err == QAbstractSocket::RemoteHostClosedError))
                             return;
                         on_error(error_text(ws.errorString(), key));
                     });
    QObject::connect(&ws, &QWebSocket::disconnected, &ws, finish);
    QObject::connect(&ws, &QWebSocket::stateChanged, &ws, [&](QAbstractSocket::SocketState s) {
        if (s == QAbstractSocket::UnconnectedState) finish();
    });
    QObject::connect(&ws, &QWebSocket::pong, &ws, [&] { pong_timer.stop(); });
    QObject::connect(&ping_timer, &QTimer::timeout, &ws, [&] {
        ws.ping();
        if (!pong_timer.isActive()) pong_timer.start(cadence_ms(core::WS_PONG_TIMEOUT));
    });
    QObject::connect(&pong_timer, &QTimer::timeout, &ws, [&] {
        on_error("ping/pong timed out");
        ws.abort();
        finish();
    });
    stop_watch.start();
    ws.open(QUrl(QString::fromStdString(url)));
    if (!ended) loop.exec();

    stop_watch.halt();
    ping_timer.stop();
    pong_timer.stop();
    head_timer.stop();
    flush_timer.stop();
    if (core::is_running(run)) (void)feed.feed->flush();
    if (ws.state() != QAbstractSocket::UnconnectedState) ws.abort();

    g_owner.set_connected(ticket, false);
    if (opened && !stalled) {
        std::string code = close_frame ? std::to_string(static_cast<int>(ws.closeCode())) : "none";
        core::post_log(core::log_stamp() + "BC closed (code=" + code + ")");
    }
}

}  // namespace

void blockchain_ws_thread(const core::RunFlag& run) {
    const std::string key = core::alchemy_key();
    if (key.empty()) {
        core::post_log(core::log_stamp() +
                           "BC: no node API key set - chain subscription off, trades arrive "
                           "through activity polling only",
                       true);
        return;
    }
    if (!QCoreApplication::instance()) {
        core::post_log(
            core::log_stamp() + "BC error: no application object, chain subscription off", true);
        return;
    }
    const std::uint64_t ticket = g_owner.claim();
    std::vector<std::string> requests = subscribe_requests(core::maker_topic());
    Feed feed;
    feed.feed = std::make_shared<ChainFeed>();
    feed.backfill = std::make_shared<ChainBackfill>(run, feed.feed, backfill_filters(requests),
                                                    core::node_http_base() + key, key);
    requests.push_back(heads_request());
    while (core::is_running(run)) {
        try {
            run_connection(run, ticket, requests, core::alchemy_ws(), core::alchemy_key(), feed);
        } catch (...) {
            // A failure while opening or running a connection ends that connection only.
        }
        g_owner.set_connected(ticket, false);
        if (!core::sleep_while_running(run, reconnect_pause())) break;
    }
}

}  // namespace echolyte::monitor
