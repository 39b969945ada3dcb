#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWebSocket>

#include <cstdint>
#include <set>
#include <string>

#include "core/run_data.hpp"
#include "monitor/account_feed.hpp"
#include "monitor/user_channel.hpp"
#include "monitor/ws_connection.hpp"

namespace echolyte::monitor {

/// Overwrites a text that held credentials before it is released.
void wipe_text(std::string& s);

/// Queues an update of the user channel on every active run of the feed.
void to_every_run(const AccountFeed& feed, const core::UserChannelEvent& ev);

/// What a user channel thread remembers across its connections.
struct UserChannelThreadState {
    std::uint64_t ticket = 0;        ///< the thread's claim on clob_ws_connected
    bool announced = false;          ///< a `connected` event went out for the current connection
    bool subscribed_before = false;  ///< an earlier connection of the thread was subscribed
    std::set<std::string> unknown_statuses;  ///< trade statuses logged once each
};

/// Where a user channel connection is in its life. The last two are how it ended. Qt reports a
/// socket as closing for a close handshake (the server's or ours) and for our own abort alike.
enum class UserChannelState {
    connecting,  ///< the socket is opening
    open,        ///< connected: the subscription and the first PING sent
    closing,     ///< the socket is closing: a close handshake or our abort
    dropped,     ///< ended without closing first: the server or the network cut it off
    closed,      ///< ended after it was closing
};

/// How one user channel connection ended.
struct UserChannelEnd {
    UserChannelState state = UserChannelState::dropped;
    bool subscribed = false;  ///< the server answered after the subscription
    bool stopped = false;     ///< the run stopped it
    std::string reason;       ///< why it ended, fit for the log
};

/// One WebSocket connection of the order book's user channel, from open to end: subscribes
/// with the credentials, sends a text PING at its cadence, hands every decoded update to every
/// run of the account's feed and gives up a server silent for CLOB_WS_SILENCE. Lives and runs on
/// the channel's thread.
class UserChannelConnection : public QObject {
    Q_OBJECT

  public:
    /// `owner` and the thread's ticket decide whether this connection may set
    /// clob_ws_connected. `auth`, `owner` and `thread` outlive the connection.
    UserChannelConnection(const AccountFeedRef& feed, const UserChannelAuth& auth,
                          const ConnectionOwner& owner, UserChannelThreadState& thread);
    ~UserChannelConnection() override;
    UserChannelConnection(const UserChannelConnection&) = delete;
    UserChannelConnection& operator=(const UserChannelConnection&) = delete;

    /// Opens the connection to `url` and returns once it has ended, with how it ended.
    [[nodiscard]] UserChannelEnd run(const QString& url);

  private Q_SLOTS:
    void on_connected();
    void on_text(const QString& text);
    void on_binary(const QByteArray& data);
    void on_about_to_close();
    void on_socket_error(QAbstractSocket::SocketError err);
    void on_socket_state(QAbstractSocket::SocketState s);
    void on_ping_due();
    void on_silence();

  private:
    void connect_signals();
    void on_run_stopped();
    /// Keeps the first reason given.
    void note(const std::string& reason);
    void deliver(const QString& text);
    /// Ends the event loop, the state telling how the connection ended.
    void finish();
    void wind_down();
    [[nodiscard]] bool ended() const;

    const AccountFeedRef m_feed;
    const UserChannelAuth& m_auth;
    const ConnectionOwner& m_owner;
    UserChannelThreadState& m_thread;
    const double m_silence_s;

    UserChannelState m_state = UserChannelState::connecting;
    UserChannelEnd m_end;

    QEventLoop m_loop;
    QWebSocket m_ws;
    QTimer m_ping_timer;
    QTimer m_silence;
    StopWatch m_stop_watch;
};

}  // namespace echolyte::monitor
