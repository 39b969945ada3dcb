#pragma once

#include <functional>
#include <memory>

#include "core/run_data.hpp"

namespace echolyte::ui {

class MainWindow;

/// The main window's hold on one copy run. The program's handle wraps engine::BotWorker
/// (bot_worker_factory()); the window knows only this, so its widgets can be built and
/// exercised without the engine.
class WorkerHandle {
  public:
    virtual ~WorkerHandle() = default;
    /// Connects the run's signals to the window's slots, queued.
    virtual void connect_to(MainWindow& window) = 0;
    /// Starts the worker thread.
    virtual void start() = 0;
    /// Asks the worker to stop; returns at once.
    virtual void stop() = 0;
    /// Waits up to `ms` milliseconds for the thread to finish; true when it did.
    virtual bool wait(int ms) = 0;
    [[nodiscard]] virtual bool is_running() const = 0;
    /// The run's copy ratio (fraction of the copied trade).
    [[nodiscard]] virtual double ratio() const = 0;
    virtual void set_ratio(double ratio) = 0;
};

/// Creates the worker of a new run, live or dry-run, for the run's data (its record, queues and
/// copy parameters, the ratio among them). An empty factory means the window runs no engine.
using WorkerFactory = std::function<std::unique_ptr<WorkerHandle>(bool live, core::RunRef run)>;

/// The program's factory: a BotWorker per run. Dropping a handle stops its worker; one whose
/// thread still runs is kept alive until the thread finishes.
[[nodiscard]] WorkerFactory bot_worker_factory();

/// Waits up to `ms` in total for workers whose handles were dropped while they still ran, and
/// deletes those that finished. True when none is left running. Called before the process ends.
bool finish_parked_workers(int ms);

}  // namespace echolyte::ui
