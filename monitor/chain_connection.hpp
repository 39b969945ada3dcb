#pragma once

#include <QAbstractSocket>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWebSocket>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/run_data.hpp"
#include "monitor/account_feed.hpp"
#include "monitor/ws_connection.hpp"

namespace echolyte::monitor {

class ChainFeed;
class ChainBackfill;

/// What one connection of the chain subscription shares with the next ones of its thread.
/// Blocks before the newest one seen that a connection made after the followed traders changed
/// reads back: a new trader's fill may land in a block that came while the old connection was
/// still open.
inline constexpr std::uint64_t RESUBSCRIBE_REWIND_BLOCKS = 5;

struct ChainFeedParts {
    std::shared_ptr<ChainFeed> feed;
    std::shared_ptr<ChainBackfill> backfill;
};

/// Where a chain connection is in its life. The last four are how it ended. Qt reports a
/// socket as closing for a close handshake (the node's or ours) and for our own abort alike.
enum class ChainConnectionState {
    connecting,    ///< the socket is opening
    open,          ///< connected: requests sent, pings and the head watch running
    closing,       ///< the open socket is closing: a close handshake or our abort
    never_opened,  ///< ended before it was connected: no end line
    dropped,       ///< ended after it was open, the node or the network cutting it off
    closed,        ///< ended after it was closing: the end line names the close code
    stalled,       ///< given up: no new block for CHAIN_HEAD_SILENCE
    resubscribe,   ///< given up for a new subscription: the followed traders changed
};

/// One WebSocket connection of the chain subscription, from open to end: sends the
/// subscription requests, hands each message to the feed, pings the node, watches the heads
/// and reads back the blocks missed before it. When the registry of the feed's runs changes
/// from `generation` (a trader added or removed), it ends so that the next connection subscribes
/// with the new list. Lives and runs on the subscription's thread.
class ChainConnection : public QObject {
    Q_OBJECT

  public:
    /// `owner` and `ticket` decide whether this connection may set bc_connected; `key` is the
    /// node key, kept out of error texts. `owner` and `requests` outlive the connection; the
    /// feed's runs are the account feed of `feed.feed`.
    /// `rewind` more blocks before the newest one seen are read back once it is subscribed.
    ChainConnection(const ConnectionOwner& owner, std::uint64_t ticket,
                    const std::vector<std::string>& requests, std::string key, ChainFeedParts feed,
                    std::uint64_t generation, std::uint64_t rewind = 0);
    ~ChainConnection() override;
    ChainConnection(const ChainConnection&) = delete;
    ChainConnection& operator=(const ChainConnection&) = delete;

    /// Opens the connection to `url` and returns once it has ended, with how it ended.
    [[nodiscard]] ChainConnectionState run(const QString& url);
    /// An earlier connection of the subscription was open: this one's open line says the
    /// subscription is back ("BC: connected again").
    void follows_open_connection() { m_reconnect = true; }

  private Q_SLOTS:
    void on_connected();
    void on_text(const QString& text);
    void on_head_silence();
    void on_about_to_close();
    void on_socket_error(QAbstractSocket::SocketError err);
    void on_socket_state(QAbstractSocket::SocketState s);
    void on_ping_due();
    void on_pong_overdue();
    void on_flush_due();
    void on_roster_check();

  private:
    void connect_signals();
    void stop_watch_timers();
    void log_error(const std::string& text);
    void ask_backfill();
    /// Ends the event loop, the state telling how the connection ended.
    void finish();
    void wind_down();
    [[nodiscard]] bool ended() const;

    const ConnectionOwner& m_owner;
    const std::uint64_t m_ticket;
    const std::vector<std::string>& m_requests;
    const std::string m_key;
    const ChainFeedParts m_feed;
    const AccountFeedRef m_scope;
    const std::uint64_t m_generation;
    const int m_head_silence_ms;
    /// Blocks from the newest one seen before this connection are read back once its
    /// subscriptions are in place: its log subscriptions cover what follows. The newest block
    /// itself is read again, since a drop can come between two of its logs.
    const std::uint64_t m_resume_from;

    ChainConnectionState m_state = ChainConnectionState::connecting;
    bool m_backfill_asked = false;  // the back-fill is asked for once per connection
    bool m_error_logged = false;    // one error line per connection
    bool m_reconnect = false;       // an earlier connection was open

    QEventLoop m_loop;
    QWebSocket m_ws;
    QTimer m_ping_timer;
    QTimer m_pong_timer;
    QTimer m_head_timer;  // restarted by every new block; firing means the connection is stale
    /// Fires once the messages that arrived together have all been handled: the fills they
    /// carried are queued then, all of a transaction at once.
    QTimer m_flush_timer;
    QTimer m_roster_timer;  // looks for a change of the followed traders
    StopWatch m_stop_watch;
};

}  // namespace echolyte::monitor
