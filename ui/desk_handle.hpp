#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/account.hpp"
#include "core/run_data.hpp"
#include "core/traders.hpp"
#include "engine/copy_desk.hpp"
#include "engine/snapshots.hpp"

namespace echolyte::ui {

class MainWindow;

/// The main window's hold on the copy desk: one run per followed trader over one account. The
/// program's handle wraps engine::CopyDesk (copy_desk_factory()); the window knows only this,
/// so its widgets can be built and exercised without the engine, or with a desk of set figures.
class DeskHandle {
  public:
    virtual ~DeskHandle() = default;
    /// Connects the desk's trader events, totals and departures to the window's slots.
    virtual void connect_to(MainWindow& window) = 0;
    /// Starts the traders of `traders` that have a wallet (a disabled one paused) in live or
    /// dry-run mode. False when it runs already or no trader has a wallet.
    [[nodiscard]] virtual bool start(const std::vector<core::TraderConfig>& traders, bool live) = 0;
    /// Stops every run, waiting up to `wait_ms` for them; true when all have ended.
    virtual bool stop(int wait_ms) = 0;
    /// True between start() and stop().
    [[nodiscard]] virtual bool running() const = 0;
    /// Adds a trader (started at once while the desk runs); the reason when it cannot be.
    [[nodiscard]] virtual std::optional<std::string> add(const core::TraderConfig& config) = 0;
    /// Takes the label, figures and enabled state of the trader with `config.wallet`.
    virtual bool edit(const core::TraderConfig& config) = 0;
    /// Pauses or resumes a trader.
    virtual bool set_paused(const std::string& wallet, bool paused) = 0;
    /// Removes a trader, its positions kept under its name until sold or handed to the account.
    virtual bool remove(const std::string& wallet, engine::RemoveMode mode) = 0;
    /// The traders in order, with their state and figures.
    [[nodiscard]] virtual std::vector<engine::TraderStatus> traders() const = 0;
    /// The account's figures with every trader's added up.
    [[nodiscard]] virtual engine::StatsSnapshot total() const = 0;
    /// Every trader's positions under its label, then the account's own.
    [[nodiscard]] virtual std::vector<engine::PositionRow> positions() const = 0;
    /// A trader's current run (null when it has none).
    [[nodiscard]] virtual core::RunRef run_of(const std::string& wallet) const = 0;
    /// The record a trader's runs book into (null before its first run).
    [[nodiscard]] virtual std::shared_ptr<core::State> record_of(
        const std::string& wallet) const = 0;
    /// The account the traders trade in.
    [[nodiscard]] virtual std::shared_ptr<core::Account> account() const = 0;
    /// Forgets every record and the account (new settings); only while stopped.
    virtual void reset() = 0;
};

/// Creates the window's desk. An empty factory means the window runs no engine.
using DeskFactory = std::function<std::unique_ptr<DeskHandle>()>;

/// The program's factory: an engine::CopyDesk. Dropping its handle stops the desk; a desk
/// whose workers still run is kept until they end.
[[nodiscard]] DeskFactory copy_desk_factory();

/// Waits up to `ms` in total for the workers of desks that were dropped while they still ran,
/// and deletes what has ended. True when none is left running. Called before the process ends.
bool finish_parked_workers(int ms);

}  // namespace echolyte::ui
