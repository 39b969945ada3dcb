// The program's worker handle: one engine::BotWorker per run.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <QDeadlineTimer>
#include <QPointer>

#include "engine/bot_worker.hpp"
#include "ui/main_window.hpp"
#include "ui/worker_handle.hpp"

namespace echolyte::ui {

namespace {

// Workers whose handle was dropped while their thread still ran. Each deletes itself once its
// thread has finished; the list lets the process wait for them before it ends. GUI thread only.
std::vector<QPointer<engine::BotWorker>>& parked() {
    static std::vector<QPointer<engine::BotWorker>> list;
    return list;
}

void dispose(engine::BotWorker* worker) {
    worker->stop();  // a dropped run is over; stopping twice is harmless
    if (!worker->isRunning()) {
        delete worker;
        return;
    }
    // Never destroyed while its thread runs: deleted on the GUI thread once it has finished.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (worker->isFinished()) worker->deleteLater();
    auto& list = parked();
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& p) { return p.isNull(); }),
               list.end());
    list.emplace_back(worker);
}

class BotWorkerHandle final : public WorkerHandle {
  public:
    BotWorkerHandle(bool live, core::RunRef run)
        : m_worker(new engine::BotWorker(live, std::move(run))) {}
    ~BotWorkerHandle() override { dispose(m_worker); }
    BotWorkerHandle(const BotWorkerHandle&) = delete;
    BotWorkerHandle& operator=(const BotWorkerHandle&) = delete;

    void connect_to(MainWindow& window) override {
        // The emitter outlives the worker while threads of the run still hold it, so late
        // results of a stopped run still arrive here.
        const std::shared_ptr<engine::SignalEmitter> em = m_worker->emitter();
        QObject::connect(em.get(), &engine::SignalEmitter::run_event, &window, &MainWindow::on_event,
                         Qt::QueuedConnection);
    }
    void start() override { m_worker->start(); }
    void stop() override { m_worker->stop(); }
    bool wait(int ms) override { return m_worker->wait(QDeadlineTimer(ms)); }
    [[nodiscard]] bool is_running() const override { return m_worker->isRunning(); }
    [[nodiscard]] double ratio() const override { return m_worker->ratio(); }
    void set_ratio(double ratio) override { m_worker->set_ratio(ratio); }

  private:
    engine::BotWorker* m_worker;
};

}  // namespace

WorkerFactory bot_worker_factory() {
    static std::once_flag registered;
    std::call_once(registered, [] { engine::register_meta_types(); });
    return [](bool live, core::RunRef run) -> std::unique_ptr<WorkerHandle> {
        return std::make_unique<BotWorkerHandle>(live, std::move(run));
    };
}

bool finish_parked_workers(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool all_done = true;
    auto& list = parked();
    for (auto& p : list) {
        if (p.isNull()) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (p->wait(QDeadlineTimer(std::max<qint64>(0, left.count())))) {
            delete p.data();  // its thread has ended; a pending deferred deletion goes with it
        } else {
            all_done = false;
        }
    }
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& p) { return p.isNull(); }),
               list.end());
    return all_done;
}

}  // namespace echolyte::ui
