#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "core/account.hpp"
#include "core/run_data.hpp"
#include "core/traders.hpp"
#include "engine/run_events.hpp"
#include "engine/snapshots.hpp"
#include "trading/run_scope.hpp"

namespace echolyte::engine {

class BotWorker;

/// Where a trader of the desk stands.
enum class TraderState {
    running,  ///< copies the trader's trades
    paused,   ///< no new copy buys; sales, redeems and auto-sells go on
    leaving,  ///< removed with its positions kept: paused until it holds nothing, then it ends
    stopped,  ///< not running (the desk is stopped)
};

/// What becomes of a removed trader's positions.
enum class RemoveMode {
    keep,    ///< they stay under the trader's name until sold
    manual,  ///< they become the account's own: no sale of any trader touches them
};

/// One trader as the desk shows it.
struct TraderStatus {
    core::TraderConfig config;
    TraderState state = TraderState::stopped;
    /// The trader's figures as its run last reported them.
    StatsSnapshot stats;
    /// "HH:MM:SS" of the trader's last trade the run announced; empty before the first.
    std::string last_trade;
};

/// An event of one trader run of the desk, tagged with its trader.
struct TraderEvent {
    std::string wallet;
    std::string label;
    RunEvent event;
};

/// A session of trader runs over one account: one run and worker per trader, all registered in
/// the account before any starts (so the shared feed subscribes once with the whole list), in
/// one mode, sharing one order client. Traders can be added, edited, paused and removed while
/// it runs. Each trader keeps its record across Stop and Start, and so does the account; reset()
/// starts both afresh (new settings). Lives on the thread that runs its event loop (the GUI
/// thread, the headless loop); every method is called there.
class CopyDesk : public QObject {
    Q_OBJECT
  public:
    explicit CopyDesk(QObject* parent = nullptr);
    ~CopyDesk() override;
    CopyDesk(const CopyDesk&) = delete;
    CopyDesk& operator=(const CopyDesk&) = delete;

    /// Starts the traders of `traders` with a wallet (a disabled one paused) in live or dry-run
    /// mode. False when the desk runs already or no trader has a wallet.
    [[nodiscard]] bool start(const std::vector<core::TraderConfig>& traders, bool live);
    /// Stops every run and waits up to `wait_ms` for the workers; true when all have ended (a
    /// worker that has not is kept until it does, and the process must not tear down then).
    bool stop(int wait_ms);
    /// Waits up to `wait_ms` for the workers that stop() or remove() let go of while their
    /// threads still ran, and deletes those that have ended. True when none is left running
    /// (the process may tear down then).
    bool wait_for_let_go(int wait_ms);
    /// True between start() and stop().
    [[nodiscard]] bool running() const { return m_running; }
    /// The mode of the current (or last) session.
    [[nodiscard]] bool live() const { return m_live; }

    /// Adds a trader (and starts its run while the desk runs). The reason when it cannot be
    /// followed (a malformed wallet, one followed already, a figure out of range).
    [[nodiscard]] std::optional<std::string> add(const core::TraderConfig& config);
    /// Takes the label, ratio, minimum, maximum, share and enabled state of the trader with
    /// `config.wallet` (a running trader through its run's setters). False for an unknown wallet
    /// or figures out of range.
    bool edit(const core::TraderConfig& config);
    /// Pauses or resumes a trader. False for an unknown wallet.
    bool set_paused(const std::string& wallet, bool paused);
    /// Removes a trader. `keep`: while the desk runs, its run goes on paused until it holds
    /// nothing; `manual`: its run ends now and its positions become the account's own. False for
    /// an unknown wallet.
    bool remove(const std::string& wallet, RemoveMode mode);

    /// The traders in order, with their state and figures.
    [[nodiscard]] std::vector<TraderStatus> traders() const;
    /// The total statistics: the account's figures and every trader's added up.
    [[nodiscard]] StatsSnapshot total() const;
    /// Every trader's positions under its label, then the account's own.
    [[nodiscard]] std::vector<PositionRow> positions() const;
    /// The account the traders trade in.
    [[nodiscard]] const std::shared_ptr<core::Account>& account() const { return m_account; }
    /// The current run of a trader (null when it has none).
    [[nodiscard]] core::RunRef run_of(const std::string& wallet) const;
    /// The record a trader's runs book into, kept across Stop and Start (null before its first
    /// run).
    [[nodiscard]] std::shared_ptr<core::State> record_of(const std::string& wallet) const;
    /// Forgets every trader's record and the account (a settings save): the next start begins
    /// afresh. Only while stopped.
    void reset();

  Q_SIGNALS:
    /// An event of a trader's run, in the order its run sent them.
    void trader_event(const echolyte::engine::TraderEvent& event);
    /// The total statistics after traders' statistics changed (at most every 100 ms).
    void total_changed(const echolyte::engine::StatsSnapshot& total);
    /// A trader's run ended for good (removed, or left after selling what it held).
    void trader_left(const std::string& wallet);

  private:
    struct Seat;

    [[nodiscard]] Seat* seat_of(const std::string& wallet);
    [[nodiscard]] const Seat* seat_of(const std::string& wallet) const;
    /// Makes the seat's run (registered in the session) and its worker; starts nothing.
    void make_run(Seat& seat);
    /// Connects the seat's worker to the desk's signals and starts it.
    void start_worker(Seat& seat);
    /// Stops the seat's worker and lets it go (kept alive until its thread ends).
    bool end_run(Seat& seat, int wait_ms);
    /// Ends the leaving traders that hold nothing any more.
    void check_leaving();
    /// Hands the seat's positions to the account (and its journal book) as the account's own.
    void hand_over(Seat& seat);
    [[nodiscard]] std::vector<core::RunRef> current_runs() const;

    std::vector<std::unique_ptr<Seat>> m_seats;
    /// Workers let go of while their threads still ran (each deletes itself once it ends).
    std::vector<QPointer<QThread>> m_let_go;
    std::map<std::string, std::shared_ptr<core::State>> m_records;  // by lower-case wallet
    std::shared_ptr<core::Account> m_account = std::make_shared<core::Account>();
    trading::RunScope::SharedClient m_client;
    bool m_running = false;
    bool m_live = false;
    QTimer m_leave_check;
    // The total is added up once per TOTAL_COALESCE_MS however many runs' statistics came.
    QTimer m_total_due;
};

/// Registers the desk's event types with Qt (once, before any queued connection).
void register_desk_types();

}  // namespace echolyte::engine

Q_DECLARE_METATYPE(echolyte::engine::TraderEvent)
