#pragma once

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/account.hpp"
#include "core/config.hpp"
#include "core/run.hpp"

class QWebSocket;

namespace echolyte::monitor {

/// How often a connection checks whether its run has stopped (milliseconds).
inline constexpr int WS_STOP_CHECK_MS = 20;
/// How long a stopping connection waits for the peer's close reply before dropping it.
inline constexpr int WS_CLOSE_GRACE_MS = 500;

/// A cadence as a timer interval: at least 1 ms, at most a day.
[[nodiscard]] int cadence_ms(const core::Cadence& c);

/// Which connection of one kind may set its "connected" flag in an account: the newest, as the
/// account itself keeps it. A connection that is still winding down (a stopped session's, when
/// the account went on to the next one) must not mark its successor as down.
class ConnectionOwner {
  public:
    /// The account's flag this kind of connection sets, and the field that names its owner.
    ConnectionOwner(std::shared_ptr<core::Account> account, bool core::AccountData::*flag,
                    std::uint64_t core::AccountData::*owner)
        : m_account(std::move(account)), m_flag(flag), m_owner(owner) {}
    /// Makes the calling thread the owner; returns its ticket.
    [[nodiscard]] std::uint64_t claim();
    /// Sets the flag if the ticket is still the owner's.
    void set_connected(std::uint64_t ticket, bool connected) const;

  private:
    std::shared_ptr<core::Account> m_account;
    bool core::AccountData::*m_flag;
    std::uint64_t core::AccountData::*m_owner;
};

/// Ends a connection when its run stops: a normal close handshake with a grace period for the
/// peer's reply, or an abort when the socket is not connected. Lives on the connection's thread.
class StopWatch {
  public:
    /// on_stop runs once when the run is seen stopped (stop the connection's own timers there);
    /// finish ends the connection's event loop.
    StopWatch(QWebSocket& ws, const core::RunFlag& run, std::function<void()> on_stop,
              std::function<void()> finish);
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;
    /// Starts watching.
    void start() { m_check.start(WS_STOP_CHECK_MS); }
    /// Stops both timers (after the event loop has ended).
    void halt();
    /// True once the run was seen stopped.
    [[nodiscard]] bool stopping() const { return m_stopping; }

  private:
    QTimer m_check;
    QTimer m_grace;
    bool m_stopping = false;
};

}  // namespace echolyte::monitor
