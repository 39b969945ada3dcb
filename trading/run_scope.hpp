#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/run.hpp"
#include "core/run_data.hpp"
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

/// What every task of a run carries: the run's data (stop flag, state record, queues, log,
/// copy parameters) and the run's order client. Copies share both. A task whose run is over
/// neither posts an order nor books anything; a task never reaches for another run's record or
/// client, so a settings save (new key) or a second run cannot make it trade or book for them.
class RunScope {
    struct ClientSlot;

  public:
    /// An order client the trader runs of one session share (one account: one signer, one
    /// back-off for every order), created by the first of them that needs it.
    using SharedClient = std::shared_ptr<ClientSlot>;
    /// A slot for a session's shared client, tied to the settings in force now.
    [[nodiscard]] static SharedClient share_client();

    /// The run that starts now with `data`: it creates its own order client from the settings
    /// in force now (on first use, never from settings saved later), or uses `shared` (the
    /// session's), and follows its orders.
    [[nodiscard]] static RunScope begin(core::RunRef data, SharedClient shared = nullptr);
    /// A caller that is no window run (the command-line tool, one operation on its own): the
    /// given data (a fresh one by default), the process's shared order client, no order tracker.
    [[nodiscard]] static RunScope standalone(core::RunRef data = core::make_run());

    /// True while the run goes on.
    [[nodiscard]] bool active() const { return m_data->active(); }
    /// Sleeps up to `seconds`, waking early when the run stops; false when it did.
    bool wait(double seconds) const { return m_data->wait(seconds); }
    /// The run's data.
    [[nodiscard]] core::RunData& data() const { return *m_data; }
    /// The run's data, shared (for threads that keep it).
    [[nodiscard]] const core::RunRef& data_ref() const { return m_data; }
    /// The run's state record.
    [[nodiscard]] const std::shared_ptr<core::State>& state() const { return m_data->state(); }
    /// Queues a line on the run's log.
    void log(std::string msg, bool error = false) const { m_data->log(std::move(msg), error); }
    /// The run's order client: the one the run started with, else created now from the settings
    /// of the run. Fails when the run is over or the settings were saved since the run began.
    [[nodiscard]] Result<std::shared_ptr<ClobClient>> client() const;
    /// The run's client when it has one (no creation).
    [[nodiscard]] std::shared_ptr<ClobClient> current_client() const;
    /// The run's copy orders and what they booked (null without a window run: orders are then
    /// not followed).
    [[nodiscard]] const std::shared_ptr<OrderTracker>& tracker() const { return m_tracker; }
    /// The run's stop flag.
    [[nodiscard]] const core::RunFlag& flag() const { return m_data->flag(); }

  private:
    struct ClientSlot {
        std::mutex create;  // one creation at a time (it talks to the network)
        std::mutex slot;    // guards `client` only, so readers never wait for a creation
        std::shared_ptr<ClobClient> client;
        std::uint64_t generation = 0;  // of the settings when the run began
    };

    core::RunRef m_data = core::make_run();
    std::shared_ptr<ClientSlot> m_client;  // null: the process's shared client
    std::shared_ptr<OrderTracker> m_tracker;
};

}  // namespace echolyte::trading
