/*
 * Runs one user channel socket on an event loop of its own. run() opens the socket and blocks;
 * from then on Qt signals, two timers and the stop watch drive the state, and finish() moves it to
 * an ended state and quits the loop. Incoming text restarts the silence timer, marks the
 * subscription as taken on the first frame, and is decoded and queued on the feed's runs.
 * wind_down() then stops the timers and settles the reason, of which the first one noted wins.
 */
#include "monitor/user_channel_connection.hpp"

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/registries.hpp"
#include "core/text.hpp"
#include "core/user_updates.hpp"

namespace echolyte::monitor {

namespace {

/// Length of the reason in "CLOB WS dropped: ..." lines.
constexpr std::size_t REASON_LEN = 100;

std::string one_decimal(double seconds) {
    // to_string() writes six decimals, so the text is cut one digit after the point: 12.34 rounds
    // to 12.3, prints as "12.300000" and becomes "12.3".
    std::string text = std::to_string(std::round(seconds * 10.0) / 10.0);
    return text.substr(0, text.find('.') + 2);
}

/// A reason fit for the log: none of the credentials, no long hex runs, cut short.
std::string reason_text(std::string text, const UserChannelAuth& auth) {
    for (const std::string* secret : {&auth.secret, &auth.passphrase, &auth.api_key}) {
        // An empty credential would match at every position and a very short one inside ordinary
        // words, so these are passed over.
        if (secret->size() < 4) continue;
        for (auto pos = text.find(*secret); pos != std::string::npos;
             pos = text.find(*secret, pos + 3))
            text.replace(pos, secret->size(), "***");
    }
    // Cutting comes last: a credential cut in half beforehand would no longer match the searches
    // above.
    return core::cut(core::scrub_secrets(core::trim(text)), REASON_LEN);
}

/// The subscription frame: the L2 credentials and no market filter (the whole account).
std::string subscribe_frame(const UserChannelAuth& auth) {
    nlohmann::ordered_json frame;
    // The JSON library turns a list of pairs that each start with a string into an object, not an
    // array.
    frame["auth"] = {
        {"apiKey", auth.api_key}, {"secret", auth.secret}, {"passphrase", auth.passphrase}};
    frame["markets"] = nlohmann::json::array();
    frame["type"] = "user";
    return frame.dump();
}

}  // namespace

void wipe_text(std::string& s) {
    // clear() only resets the length, so the characters are overwritten first.
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

void to_every_run(const AccountFeed& feed, const core::UserChannelEvent& ev) {
    for (const auto& run : feed.runs()) run->user_updates().push(ev);
}

UserChannelConnection::UserChannelConnection(const AccountFeedRef& feed,
                                             const UserChannelAuth& auth,
                                             const ConnectionOwner& owner,
                                             UserChannelThreadState& thread)
    : m_feed(feed),
      m_auth(auth),
      m_owner(owner),
      m_thread(thread),
      m_silence_s(core::seconds(core::CLOB_WS_SILENCE)),
      m_stop_watch(
          m_ws, feed->flag(), [this] { on_run_stopped(); }, [this] { finish(); }) {
    // Each text or binary frame restarts this timer, so it fires only after a whole
    // CLOB_WS_SILENCE without one.
    m_silence.setSingleShot(true);
    connect_signals();
}

UserChannelConnection::~UserChannelConnection() {
    // Nothing the socket still says while it is torn down reaches this half-destroyed object.
    m_ws.disconnect(this);
}

void UserChannelConnection::connect_signals() {
    connect(&m_ws, &QWebSocket::connected, this, &UserChannelConnection::on_connected);
    connect(&m_ws, &QWebSocket::textMessageReceived, this, &UserChannelConnection::on_text);
    connect(&m_ws, &QWebSocket::binaryMessageReceived, this, &UserChannelConnection::on_binary);
    connect(&m_ws, &QWebSocket::aboutToClose, this, &UserChannelConnection::on_about_to_close);
    connect(&m_ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &UserChannelConnection::on_socket_error);
    connect(&m_ws, &QWebSocket::disconnected, this, &UserChannelConnection::finish);
    // The end of a socket can be reported here and by `disconnected`; finish() ignores whichever
    // comes second.
    connect(&m_ws, &QWebSocket::stateChanged, this, &UserChannelConnection::on_socket_state);
    connect(&m_ping_timer, &QTimer::timeout, this, &UserChannelConnection::on_ping_due);
    connect(&m_silence, &QTimer::timeout, this, &UserChannelConnection::on_silence);
}

UserChannelEnd UserChannelConnection::run(const QString& url) {
    m_stop_watch.start();
    m_ws.open(QUrl(url));
    // quit() has no effect on a loop that is not running yet, so entering the loop after an early
    // end would block with nothing left to wake it.
    if (!ended()) m_loop.exec();
    wind_down();
    // Copied after wind_down(), whose abort can still change the state.
    m_end.state = m_state;
    return m_end;
}

bool UserChannelConnection::ended() const {
    return m_state == UserChannelState::dropped || m_state == UserChannelState::closed;
}

void UserChannelConnection::finish() {
    // Whether on_about_to_close() came first decides the outcome: without it the connection was
    // dropped, after it closed.
    switch (m_state) {
        case UserChannelState::connecting:
        case UserChannelState::open:
            m_state = UserChannelState::dropped;
            break;
        case UserChannelState::closing:
            m_state = UserChannelState::closed;
            break;
        default:
            return;  // already ended
    }
    m_loop.quit();
}

void UserChannelConnection::note(const std::string& reason) {
    if (m_end.reason.empty()) m_end.reason = reason;
}

void UserChannelConnection::on_run_stopped() {
    m_end.stopped = true;
    // No PING and no silence time-out may interfere while the stop closes the socket. The loop
    // keeps running until finish() is called.
    m_ping_timer.stop();
    m_silence.stop();
}

void UserChannelConnection::on_connected() {
    m_state = UserChannelState::open;
    std::string frame = subscribe_frame(m_auth);
    QString text = QString::fromStdString(frame);
    // Both the frame and its QString hold the credentials, so each is blanked once it has been
    // handed on.
    wipe_text(frame);
    m_ws.sendTextMessage(text);
    text.fill(QChar(u' '));
    // The first answer to this PING tells that the subscription was taken.
    m_ws.sendTextMessage(QStringLiteral("PING"));
    m_ping_timer.start(cadence_ms(core::CLOB_WS_PING));
    m_silence.start(cadence_ms(core::CLOB_WS_SILENCE));
}

void UserChannelConnection::on_text(const QString& text) {
    m_silence.start(cadence_ms(core::CLOB_WS_SILENCE));
    // Nothing more is queued once the run has stopped.
    if (!m_feed->active()) return;
    // Any text counts as the first answer, whatever it says. `connected` is queued before
    // deliver() runs, so updates in this same frame come after it.
    if (!m_end.subscribed) {
        m_end.subscribed = true;
        m_owner.set_connected(m_thread.ticket, true);
        m_feed->log(core::log_stamp() + (m_thread.subscribed_before
                                             ? "CLOB WS: connected again (user channel)"
                                             : "CLOB WS: connected (user channel)"));
        m_thread.subscribed_before = true;
        to_every_run(*m_feed, {core::UserChannelEvent::Kind::connected, {}, {}});
        m_thread.announced = true;
    }
    deliver(text);
}

/// Hands the decoded updates of one frame to the worker.
void UserChannelConnection::deliver(const QString& text) {
    const std::string frame = text.toStdString();
    for (auto& ev : core::parse_user_frame(frame)) {
        if (ev.kind == core::UserChannelEvent::Kind::trade &&
            !core::is_known_trade_status(ev.trade.status)) {
            const std::string status = core::cut(ev.trade.status, 40);
            // insert() reports true only for a new status. The set belongs to the thread, so a
            // reconnect does not log the same status again.
            if (m_thread.unknown_statuses.insert(status).second)
                m_feed->log(core::log_stamp() + "CLOB WS: trade status \"" + status +
                            "\" is not known - its updates are ignored");
            continue;
        }
        // Every run's follower takes the updates of its own orders and passes over the rest.
        to_every_run(*m_feed, ev);
    }
}

void UserChannelConnection::on_binary(const QByteArray& /*data*/) {
    // Binary frames are not decoded and do not mark the channel as subscribed; they only show that
    // the server is alive.
    m_silence.start(cadence_ms(core::CLOB_WS_SILENCE));
}

void UserChannelConnection::on_about_to_close() {
    // Qt says this for a close handshake and for an abort of the socket, also for the abort
    // that tears down a socket left open after the end.
    m_state = ended() ? UserChannelState::closed : UserChannelState::closing;
}

void UserChannelConnection::on_socket_error(QAbstractSocket::SocketError err) {
    const bool was_closing =
        m_state == UserChannelState::closing || m_state == UserChannelState::closed;
    // The server ending the stream after a close handshake is the close.
    if (was_closing && err == QAbstractSocket::RemoteHostClosedError) return;
    // The first error is kept, so the general texts in wind_down() serve only when no error was
    // noted.
    note(reason_text(m_ws.errorString().toStdString(), m_auth));
}

void UserChannelConnection::on_socket_state(QAbstractSocket::SocketState s) {
    // Also ends the loop for an attempt that failed before it ever connected.
    if (s == QAbstractSocket::UnconnectedState) finish();
}

void UserChannelConnection::on_ping_due() {
    m_ws.sendTextMessage(QStringLiteral("PING"));
}

void UserChannelConnection::on_silence() {
    // Noted before the abort, since signals raised by the abort could otherwise supply the reason
    // first.
    note("no answer for " + one_decimal(m_silence_s) + " s");
    m_ws.abort();
    // Does nothing if the abort has already led here through the socket's signals.
    finish();
}

void UserChannelConnection::wind_down() {
    m_stop_watch.halt();
    m_ping_timer.stop();
    m_silence.stop();
    // Checked before the abort below, which can turn a dropped state into closed. Code 1000 with
    // the text "bye" gives "closed by the server (code 1000): bye". After a stop the thread leaves
    // its loop without logging this.
    if (m_state == UserChannelState::closed && m_end.reason.empty()) {
        std::string reason = "closed by the server (code " +
                             std::to_string(static_cast<int>(m_ws.closeCode())) + ")";
        const std::string said = m_ws.closeReason().toStdString();
        if (!said.empty()) reason += ": " + said;
        note(reason_text(reason, m_auth));
    }
    // The loop can end while the socket is still open or closing, so what is left of it is torn
    // down here.
    if (m_ws.state() != QAbstractSocket::UnconnectedState) m_ws.abort();
    if (m_end.reason.empty())
        note(m_end.subscribed ? "connection lost" : "closed before subscribing");
}

}  // namespace echolyte::monitor
