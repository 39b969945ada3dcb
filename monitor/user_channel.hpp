#pragma once

#include <string>

#include "core/run_data.hpp"

namespace echolyte::monitor {

/// The L2 API credentials the user channel subscribes with. The secret and the passphrase are
/// credentials: never logged, never part of an error text.
struct UserChannelAuth {
    std::string api_key, secret, passphrase;
};

/// Thread body of the order book's user channel of the run's account: keeps one WebSocket
/// connection to core::clob_ws() open while the run's session lasts and subscribes to every
/// market of the account; each update is queued on every run of the session.
/// A connection counts as subscribed once the server answers anything after the subscription
/// (a server that refuses the credentials drops the socket instead); from then on
/// clob_ws_connected is true, a `connected` event is queued first and a `disconnected` event
/// last, with every decoded trade and order update in between (trades with a status the
/// exchange does not define are logged once per status and left out). A text PING goes out
/// every CLOB_WS_PING; a connection without any frame for CLOB_WS_SILENCE is given up. After a
/// connection ends the next opens after a back-off of CLOB_WS_RECONNECT_FIRST doubling (with
/// jitter) up to CLOB_WS_RECONNECT_MAX, back to the first step after a subscribed connection.
/// A stop of the run closes the connection at once. Needs a QCoreApplication in the process.
void user_channel_thread(const core::RunRef& run, UserChannelAuth auth);

}  // namespace echolyte::monitor
