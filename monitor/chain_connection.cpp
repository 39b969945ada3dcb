#include "monitor/chain_connection.hpp"

#include <QUrl>

#include <utility>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/text.hpp"
#include "monitor/chain_backfill.hpp"
#include "monitor/chain_feed.hpp"

namespace echolyte::monitor {

namespace {

/// Length of the error text in "BC error: ..." lines.
constexpr std::size_t ERROR_TEXT_LEN = 80;
/// How often a connection looks whether the followed traders changed (milliseconds).
constexpr int ROSTER_CHECK_MS = 100;

/// An error text fit for the log: without the node key, without long hex runs, 80 characters.
std::string error_text(const QString& raw, const std::string& key) {
    std::string text = raw.toStdString();
    if (!key.empty()) {
        // Masking must come before the cut, which could otherwise leave the first part of the key
        // in the log.
        for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 3))
            text.replace(pos, key.size(), "***");
    }
    return core::cut(core::scrub_secrets(text), ERROR_TEXT_LEN);
}

/// The block `rewind` blocks before `last` (at least block 1); 0 when no block was seen.
std::uint64_t rewound(std::uint64_t last, std::uint64_t rewind) {
    if (last == 0) return 0;
    return last > rewind ? last - rewind : 1;
}

}  // namespace

ChainConnection::ChainConnection(const ConnectionOwner& owner, std::uint64_t ticket,
                                 const std::vector<std::string>& requests, std::string key,
                                 ChainFeedParts feed, std::uint64_t generation,
                                 std::uint64_t rewind)
    : m_owner(owner),
      m_ticket(ticket),
      m_requests(requests),
      m_key(std::move(key)),
      m_feed(std::move(feed)),
      m_scope(m_feed.feed->account_feed()),
      m_generation(generation),
      m_head_silence_ms(cadence_ms(core::CHAIN_HEAD_SILENCE)),
      m_resume_from(rewound(m_feed.feed->ledger().last_block(), rewind)),
      m_stop_watch(
          m_ws, m_scope->flag(), [this] { stop_watch_timers(); }, [this] { finish(); }) {
    m_pong_timer.setSingleShot(true);
    m_head_timer.setSingleShot(true);
    m_flush_timer.setSingleShot(true);
    m_flush_timer.setInterval(0);
    connect_signals();
}

ChainConnection::~ChainConnection() {
    // Nothing the socket still says while it is torn down reaches this half-destroyed object.
    m_ws.disconnect(this);
}

void ChainConnection::connect_signals() {
    connect(&m_flush_timer, &QTimer::timeout, this, &ChainConnection::on_flush_due);
    connect(&m_ws, &QWebSocket::connected, this, &ChainConnection::on_connected);
    connect(&m_ws, &QWebSocket::textMessageReceived, this, &ChainConnection::on_text);
    connect(&m_head_timer, &QTimer::timeout, this, &ChainConnection::on_head_silence);
    connect(&m_ws, &QWebSocket::aboutToClose, this, &ChainConnection::on_about_to_close);
    connect(&m_ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &ChainConnection::on_socket_error);
    connect(&m_ws, &QWebSocket::disconnected, this, &ChainConnection::finish);
    connect(&m_ws, &QWebSocket::stateChanged, this, &ChainConnection::on_socket_state);
    connect(&m_ws, &QWebSocket::pong, &m_pong_timer, &QTimer::stop);
    connect(&m_ping_timer, &QTimer::timeout, this, &ChainConnection::on_ping_due);
    connect(&m_pong_timer, &QTimer::timeout, this, &ChainConnection::on_pong_overdue);
    connect(&m_roster_timer, &QTimer::timeout, this, &ChainConnection::on_roster_check);
}

ChainConnectionState ChainConnection::run(const QString& url) {
    m_stop_watch.start();
    m_roster_timer.start(ROSTER_CHECK_MS);
    m_ws.open(QUrl(url));
    if (!ended()) m_loop.exec();
    wind_down();
    return m_state;
}

// States not listed count as ended, stalled among them.
bool ChainConnection::ended() const {
    switch (m_state) {
        case ChainConnectionState::connecting:
        case ChainConnectionState::open:
        case ChainConnectionState::closing:
            return false;
        default:
            return true;
    }
}

// Turns the state at the moment of the end into the final one: connecting becomes never_opened,
// open becomes dropped, closing becomes closed. Several signals may report the same end, so later
// calls change nothing. A stalled connection also keeps its state here.
void ChainConnection::finish() {
    switch (m_state) {
        case ChainConnectionState::connecting:
            m_state = ChainConnectionState::never_opened;
            break;
        case ChainConnectionState::open:
            m_state = ChainConnectionState::dropped;
            break;
        case ChainConnectionState::closing:
            m_state = ChainConnectionState::closed;
            break;
        default:
            return;  // already ended
    }
    m_loop.quit();
}

void ChainConnection::on_roster_check() {
    if (m_stop_watch.stopping() || ended() || m_scope->generation() == m_generation) return;
    // Another list of traders: the next connection subscribes with it and reads back what came
    // meanwhile, so no fill is lost.
    m_state = ChainConnectionState::resubscribe;
    m_error_logged = true;  // the line below is the only one about this connection's end
    m_owner.set_connected(m_ticket, false);
    m_scope->log(core::log_stamp() + "BC: the followed traders changed - subscribing again");
    m_ws.abort();
    m_loop.quit();
}

void ChainConnection::stop_watch_timers() {
    m_roster_timer.stop();
    m_ping_timer.stop();
    m_pong_timer.stop();
    m_head_timer.stop();
}

void ChainConnection::log_error(const std::string& text) {
    if (m_error_logged) return;
    m_error_logged = true;
    m_owner.set_connected(m_ticket, false);
    m_scope->log(core::log_stamp() + "BC error: " + text, true);
}

// Asked at the first word about heads, not on connecting, so the pass reads its head after the
// node has begun to answer. Later heads find the flag set. A resume block of 0 means none was
// known, so there is no gap to read.
void ChainConnection::ask_backfill() {
    if (m_backfill_asked) return;
    m_backfill_asked = true;
    if (m_resume_from != 0) m_feed.backfill->request(m_resume_from);
}

void ChainConnection::on_connected() {
    m_state = ChainConnectionState::open;
    m_owner.set_connected(m_ticket, true);
    m_scope->log(core::log_stamp() + (m_reconnect ? "BC: connected again" : "BC: connected"));
    for (const auto& r : m_requests) m_ws.sendTextMessage(QString::fromStdString(r));
    m_ping_timer.start(cadence_ms(core::WS_PING_INTERVAL));
    m_head_timer.start(m_head_silence_ms);
}

void ChainConnection::on_text(const QString& text) {
    // Nothing more is queued once the run has stopped.
    if (!m_scope->active()) return;
    switch (m_feed.feed->on_message(text.toStdString())) {
        case ChainAction::queued:
            if (!m_flush_timer.isActive()) m_flush_timer.start();
            break;
        case ChainAction::head:
            m_head_timer.start(m_head_silence_ms);
            ask_backfill();
            break;
        case ChainAction::heads_subscribed:
            ask_backfill();
            break;
        case ChainAction::heads_refused:
            // Without blocks a silent connection cannot be told from a quiet trader.
            m_head_timer.stop();
            m_scope->log(core::log_stamp() +
                             "BC error: the node refused the newHeads subscription - "
                             "a stalled connection goes unnoticed",
                         true);
            ask_backfill();
            break;
        default:
            break;
    }
}

void ChainConnection::on_head_silence() {
    if (m_stop_watch.stopping()) return;
    m_state = ChainConnectionState::stalled;
    m_error_logged = true;  // this line is the only one about this connection's end
    m_owner.set_connected(m_ticket, false);
    const double silence_s = m_head_silence_ms / 1000.0;
    m_scope->log(core::log_stamp() + "BC error: no new block for " +
                     core::format_fixed(silence_s, silence_s < 10 ? 1 : 0) +
                     " s - connection stalled, reconnecting",
                 true);
    m_ws.abort();
    m_loop.quit();
}

void ChainConnection::on_about_to_close() {
    // Qt says this for a close handshake and for an abort of the socket, also for the abort
    // that tears down a socket left open after the end. A socket still opening has no end
    // line to change.
    if (m_state == ChainConnectionState::open) m_state = ChainConnectionState::closing;
    if (m_state == ChainConnectionState::dropped) m_state = ChainConnectionState::closed;
}

void ChainConnection::on_socket_error(QAbstractSocket::SocketError err) {
    const bool was_closing =
        m_state == ChainConnectionState::closing || m_state == ChainConnectionState::closed;
    // The peer ending the TCP stream after a close handshake is the close itself.
    if (m_stop_watch.stopping() || (was_closing && err == QAbstractSocket::RemoteHostClosedError))
        return;
    log_error(error_text(m_ws.errorString(), m_key));
}

// A second way to the end beside the disconnected signal; whichever comes later finds the state
// already final.
void ChainConnection::on_socket_state(QAbstractSocket::SocketState s) {
    if (s == QAbstractSocket::UnconnectedState) finish();
}

void ChainConnection::on_ping_due() {
    m_ws.ping();
    // The deadline runs from the first unanswered ping. Restarting it with each ping would push it
    // back for ever if pings came more often than the time-out.
    if (!m_pong_timer.isActive()) m_pong_timer.start(cadence_ms(core::WS_PONG_TIMEOUT));
}

void ChainConnection::on_pong_overdue() {
    // Logged before the abort, so this cause takes the connection's one error line and not an
    // error the abort may raise. The finish() below ends the loop even if the abort emits no
    // signal.
    log_error("ping/pong timed out");
    m_ws.abort();
    finish();
}

void ChainConnection::on_flush_due() {
    if (m_scope->active()) (void)m_feed.feed->flush();
}

void ChainConnection::wind_down() {
    m_stop_watch.halt();
    m_roster_timer.stop();
    m_ping_timer.stop();
    m_pong_timer.stop();
    m_head_timer.stop();
    m_flush_timer.stop();
    if (m_scope->active()) (void)m_feed.feed->flush();
    if (m_ws.state() != QAbstractSocket::UnconnectedState) m_ws.abort();

    m_owner.set_connected(m_ticket, false);
    if (m_state == ChainConnectionState::dropped || m_state == ChainConnectionState::closed) {
        const std::string code = m_state == ChainConnectionState::closed
                                     ? std::to_string(static_cast<int>(m_ws.closeCode()))
                                     : "none";
        m_scope->log(core::log_stamp() + "BC closed (code=" + code + ")");
    }
}

}  // namespace echolyte::monitor
