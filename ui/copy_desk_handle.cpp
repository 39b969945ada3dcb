// The program's desk handle: an engine::CopyDesk, whose events reach the main window.
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "engine/copy_desk.hpp"
#include "ui/desk_handle.hpp"
#include "ui/main_window.hpp"

namespace echolyte::ui {

namespace {

// Desks dropped while workers of theirs still ran: kept, so that those workers can be waited
// for before the process ends. GUI thread only.
std::vector<std::unique_ptr<engine::CopyDesk>>& parked() {
    // Created on first use and shared by the handle's destructor, which adds to it, and
    // finish_parked_workers(), which empties it.
    static std::vector<std::unique_ptr<engine::CopyDesk>> list;
    return list;
}

// Owns one desk and forwards each call to it unchanged. The pointer is null only after the
// destructor has parked the desk, so the other methods use it unchecked.
class CopyDeskHandle final : public DeskHandle {
  public:
    CopyDeskHandle() : m_desk(std::make_unique<engine::CopyDesk>()) {}
    ~CopyDeskHandle() override {
        // Told to stop, never waited for here: the window waited when it closed. A desk whose
        // workers still run stays until they have ended.
        (void)m_desk->stop(0);
        // A wait of 0 only asks whether the workers have let go. If they have, the desk is
        // destroyed with this handle; otherwise ownership moves to the list and the desk outlives
        // it.
        if (!m_desk->wait_for_let_go(0)) parked().push_back(std::move(m_desk));
    }
    CopyDeskHandle(const CopyDeskHandle&) = delete;
    CopyDeskHandle& operator=(const CopyDeskHandle&) = delete;

    void connect_to(MainWindow& window) override {
        QObject::connect(m_desk.get(), &engine::CopyDesk::trader_event, &window,
                         &MainWindow::on_trader_event);
        QObject::connect(m_desk.get(), &engine::CopyDesk::total_changed, &window,
                         &MainWindow::on_total);
        // The window is also the connection's context object, so Qt drops the connection when the
        // window is destroyed and the captured reference is not used after that.
        QObject::connect(m_desk.get(), &engine::CopyDesk::trader_left, &window,
                         [&window](const std::string& wallet) { window.on_trader_left(wallet); });
    }
    bool start(const std::vector<core::TraderConfig>& traders, bool live) override {
        return m_desk->start(traders, live);
    }
    bool stop(int wait_ms) override { return m_desk->stop(wait_ms); }
    [[nodiscard]] bool running() const override { return m_desk->running(); }
    std::optional<std::string> add(const core::TraderConfig& config) override {
        return m_desk->add(config);
    }
    bool edit(const core::TraderConfig& config) override { return m_desk->edit(config); }
    bool set_paused(const std::string& wallet, bool paused) override {
        return m_desk->set_paused(wallet, paused);
    }
    bool remove(const std::string& wallet, engine::RemoveMode mode) override {
        return m_desk->remove(wallet, mode);
    }
    [[nodiscard]] std::vector<engine::TraderStatus> traders() const override {
        return m_desk->traders();
    }
    [[nodiscard]] engine::StatsSnapshot total() const override { return m_desk->total(); }
    [[nodiscard]] std::vector<engine::PositionRow> positions() const override {
        return m_desk->positions();
    }
    [[nodiscard]] core::RunRef run_of(const std::string& wallet) const override {
        return m_desk->run_of(wallet);
    }
    [[nodiscard]] std::shared_ptr<core::State> record_of(const std::string& wallet) const override {
        return m_desk->record_of(wallet);
    }
    [[nodiscard]] std::shared_ptr<core::Account> account() const override {
        return m_desk->account();
    }
    void reset() override { m_desk->reset(); }

  private:
    std::unique_ptr<engine::CopyDesk> m_desk;
};

}  // namespace

DeskFactory copy_desk_factory() {
    // Done here, before the returned factory can create a desk whose signals connect_to() would
    // link.
    engine::register_desk_types();
    return []() -> std::unique_ptr<DeskHandle> { return std::make_unique<CopyDeskHandle>(); };
}

bool finish_parked_workers(int ms) {
    // One deadline for all desks, on a clock that ignores changes of the system time. With 5000
    // ms, a first desk that takes 3000 leaves the second at most 2000.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto& list = parked();
    bool all_done = true;
    for (auto& desk : list) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once the time is used up the remainder is negative and is raised to 0, so later desks
        // are still asked and deleted if they have ended.
        if (desk->wait_for_let_go(static_cast<int>(std::max<long long>(0, left.count()))))
            desk.reset();
        else
            all_done = false;
    }
    // The loop only empties the pointers, since erasing there would invalidate its iteration.
    // Desks still running stay listed, so a later call can wait for them again.
    std::erase_if(list, [](const auto& desk) { return !desk; });
    return all_done;
}

}  // namespace echolyte::ui
