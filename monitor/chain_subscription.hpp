#pragma once

#include "core/run_data.hpp"

namespace echolyte::monitor {

/// Thread body of the chain fill subscription: keeps one WebSocket connection to the node
/// open while the run lasts, subscribes to the copied trader's fills and to new blocks, queues
/// decoded fills (each transaction hash and log index once) and starts neg-risk lookups. A
/// connection that brings no new block for CHAIN_HEAD_SILENCE is given up as stalled; after a
/// connection ends the next one opens 3 s ± 1 s later and the blocks missed meanwhile are read
/// back over HTTP. A fill that leaves the chain after it was queued is named in a warning and
/// never queued again. A stop of the run closes an open connection at once and ends the
/// thread without reconnecting. Without a node key the subscription is skipped with one log
/// line. Needs a QCoreApplication in the process.
void blockchain_ws_thread(const core::RunRef& run);

}  // namespace echolyte::monitor
