/*
 * Ties an account's connected flag to its newest connection and winds a socket down when its run
 * stops. claim() takes a new ticket that set_connected() compares later, so a late call from an
 * older connection changes nothing. StopWatch polls the run and either closes the socket under a
 * grace timer or aborts it and calls finish at once.
 */
#include "monitor/ws_connection.hpp"

#include <QAbstractSocket>
#include <QWebSocket>

#include <algorithm>
#include <utility>

namespace echolyte::monitor {

int cadence_ms(const core::Cadence& c) {
    // The clamp works on the double, before the cast, so a huge cadence cannot overflow int: 0.25
    // s gives 250, 0 s gives 1.
    return static_cast<int>(std::clamp(core::seconds(c) * 1000.0, 1.0, 86'400'000.0));
}

std::uint64_t ConnectionOwner::claim() {
    return m_account->with([this](core::AccountData& d) { return d.*m_owner = ++d.last_ticket; });
}

void ConnectionOwner::set_connected(std::uint64_t ticket, bool connected) const {
    m_account->with([&](core::AccountData& d) {
        if (d.*m_owner == ticket) d.*m_flag = connected;
    });
}

StopWatch::StopWatch(QWebSocket& ws, const core::RunFlag& run, std::function<void()> on_stop,
                     std::function<void()> finish) {
    m_grace.setSingleShot(true);
    QObject::connect(&m_grace, &QTimer::timeout, &ws, [&ws, finish] {
        ws.abort();
        finish();
    });
    QObject::connect(&m_check, &QTimer::timeout, &ws,
                     [this, &ws, &run, on_stop = std::move(on_stop), finish = std::move(finish)] {
                         if (m_stopping || core::is_running(run)) return;
                         m_stopping = true;
                         m_check.stop();
                         on_stop();
                         if (ws.state() == QAbstractSocket::ConnectedState) {
                             ws.close(QWebSocketProtocol::CloseCodeNormal);
                             m_grace.start(WS_CLOSE_GRACE_MS);
                         } else {
                             ws.abort();
                             finish();
                         }
                     });
}

void StopWatch::halt() {
    m_check.stop();
    m_grace.stop();
}

}  // namespace echolyte::monitor
