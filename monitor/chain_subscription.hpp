#pragma once

#include "core/run.hpp"

namespace echolyte::monitor {

/// Thread body of the chain fill subscription: keeps one WebSocket connection to the node
/// open while the run lasts, subscribes to the copied trader's fills, queues decoded fills and
/// starts neg-risk lookups; reconnects 3 s after a connection ends. A stop of the run closes
/// an open connection at once and ends the thread without reconnecting. Without a node key
/// the subscription is skipped with one log line. Needs a QCoreApplication in the process.
void blockchain_ws_thread(const core::RunFlag& run);

}  // namespace echolyte::monitor
