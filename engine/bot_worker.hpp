#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QString>
#include <QThread>

#include "core/run_data.hpp"
#include "engine/run_events.hpp"
#include "engine/snapshots.hpp"
#include "trading/run_scope.hpp"

namespace echolyte::journal {
struct Restored;
}  // namespace echolyte::journal

namespace echolyte::engine {

class CopyDecisions;
class OrderFollower;
class RunJournal;
struct RunContext;

/// The one route of a run's events to the window or the headless printer. The worker and every
/// thread it starts (buys, auto-sell) send through it; it stays alive (shared ownership) until
/// the last of them is done, so the window connects to it (queued) and may drop a stopped worker
/// without losing late results or crashing.
class SignalEmitter : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    /// Sends one event of the run.
    void send(const RunEvent& ev) { Q_EMIT run_event(ev); }

  Q_SIGNALS:
    void run_event(const echolyte::engine::RunEvent& ev);
};

/// The copy engine: one worker per run, in dry-run or live mode with a copy ratio. It talks to
/// the window only through its emitter's signals (delivered through queued connections).
class BotWorker : public QThread {
    Q_OBJECT
  public:
    /// Constructs the worker (not started) of a new run with the settings' copy parameters and
    /// this ratio; `_running` is true.
    BotWorker(bool live_mode, double ratio, QObject* parent = nullptr);
    /// Constructs the worker (not started) of the given run; what the run was not given (the
    /// trader, the node key) comes from the settings when it starts.
    BotWorker(bool live_mode, core::RunRef run, QObject* parent = nullptr);
    /// Constructs the worker of one trader run of a session, with the session's order client.
    BotWorker(bool live_mode, core::RunRef run, trading::RunScope::SharedClient client,
              QObject* parent = nullptr);
    ~BotWorker() override;

    /// True: orders are really placed; false: copies are only booked.
    /// Live mode; a live run whose region the exchange blocks turns to dry-run at its start.
    [[nodiscard]] bool live_mode() const { return m_live_mode.load(); }
    /// Copy ratio, a fraction of the copied trade; the window may change it while running.
    [[nodiscard]] double ratio() const { return m_scope.data().bet_ratio(); }
    void set_ratio(double r) { m_scope.data().set_bet_ratio(r); }
    /// The run's data: its record, queues and copy parameters (the dialogs change them here).
    [[nodiscard]] const core::RunRef& run_data() const { return m_scope.data_ref(); }

    /// Clears the worker's flag and the state record's `running`, and returns at once.
    void stop();
    /// True until stop() is called.
    [[nodiscard]] bool is_active() const { return m_running.load(); }

    /// The object that carries this worker's signals for threads it starts; it outlives the
    /// worker until the last of them is done.
    [[nodiscard]] std::shared_ptr<SignalEmitter> emitter() const { return m_emitter; }
    /// The run's copy orders (for observers of a long run: what it still follows).
    [[nodiscard]] std::shared_ptr<trading::OrderTracker> tracker() const {
        return m_scope.tracker();
    }

  protected:
    void run() override;

  private:
    /// A live run asks whether orders may go out from this region (once for every run of its
    /// session); a blocked one turns the run to dry-run.
    void check_region();
    /// The run's journal (null when the program keeps none or it could not be opened); what its
    /// book held goes into `restored`.
    std::shared_ptr<RunJournal> open_journal(std::optional<journal::Restored>& restored);
    /// Live: creates the run's order client and sets the collateral allowances (once for every
    /// run of its session).
    void start_client();
    /// Iterates until the run is stopped, waiting for the next event between iterations.
    void main_loop(const RunContext& ctx, CopyDecisions& decisions, OrderFollower& follower);
    /// The start of a run with a trader to copy: the monitor, the history and the warm-up.
    /// False when the run was stopped during the warm-up.
    bool watch_trader(const RunContext& ctx);
    /// Lets the rest of a transaction's fills arrive before the next drain.
    void settle_fills();
    /// One iteration of the main loop.
    void iterate(const RunContext& ctx, CopyDecisions& decisions,
                 std::set<std::string>& prefetched);

    std::atomic<bool> m_live_mode;
    std::atomic<bool> m_running{true};
    // The run's data (flag, record, queues, parameters) and order client, for every task of
    // the run; threads of the run that outlive the worker keep their own reference.
    trading::RunScope m_scope;
    std::shared_ptr<SignalEmitter> m_emitter;
};

/// Registers the snapshot types with Qt's meta-type system (once, before any connection).
void register_meta_types();

}  // namespace echolyte::engine
