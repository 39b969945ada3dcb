#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/run.hpp"
#include "core/state.hpp"
#include "trading/clob_client.hpp"
#include "trading/order_tracker.hpp"
#include "trading/result.hpp"

namespace echolyte::trading {

/// The result message of an operation whose run was over before it could post or book: the
/// caller says so in one line ("… dropped: the run was stopped") and nothing else.
inline constexpr std::string_view RUN_STOPPED = "__skip:run_stopped__";
/// The end of that line.
inline constexpr std::string_view RUN_STOPPED_SUFFIX = " dropped: the run was stopped";

/// What every task of a run carries: the run's stop flag, the run's own state record and the
/// run's order client. Copies share the client. A task whose run is over neither posts an order
/// nor books anything; a task never reaches for the process-wide record or client mid-way, so a
/// settings save (new record, new key) cannot make an old task trade or book for the new ones.
class RunScope {
  public:
    /// The run that starts now: its flag, the current state record, and the order client of the
    /// settings in force now (created on first use, never from settings saved later).
    [[nodiscard]] static RunScope begin(core::RunFlag flag);
    /// No run: the current record and the shared client at every use, always active (the
    /// command-line tool, and callers that are not a run's task).
    [[nodiscard]] static RunScope process();

    /// True while the run goes on.
    [[nodiscard]] bool active() const;
    /// Sleeps up to `seconds`, waking early when the run stops; false when it did.
    bool wait(double seconds) const;
    /// The run's state record (the current one without a run).
    [[nodiscard]] std::shared_ptr<core::State> state() const;
    /// The run's order client: the one the run started with, else created now from the settings
    /// of the run. Fails when the run is over or the settings were saved since the run began.
    [[nodiscard]] Result<std::shared_ptr<ClobClient>> client() const;
    /// The run's client when it has one (no creation).
    [[nodiscard]] std::shared_ptr<ClobClient> current_client() const;
    /// The run's copy orders and what they booked (null without a run: orders are then not
    /// followed).
    [[nodiscard]] const std::shared_ptr<OrderTracker>& tracker() const { return m_tracker; }
    /// The run's stop flag (null without a run).
    [[nodiscard]] const core::RunFlag& flag() const { return m_flag; }

  private:
    struct ClientSlot {
        std::mutex create;  // one creation at a time (it talks to the network)
        std::mutex slot;    // guards `client` only, so readers never wait for a creation
        std::shared_ptr<ClobClient> client;
        std::uint64_t generation = 0;  // of the shared client when the run began
    };

    core::RunFlag m_flag;                  // null: no run
    std::shared_ptr<core::State> m_state;  // null: the current record
    std::shared_ptr<ClientSlot> m_client;  // null: the shared client
    std::shared_ptr<OrderTracker> m_tracker;
};

}  // namespace echolyte::trading
