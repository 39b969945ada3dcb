#pragma once

#include <memory>

#include "app/settings.hpp"
#include "ui/worker_handle.hpp"

namespace echolyte::ui {

class MainWindow;
class SetupWindow;

/// Reads the settings, loads their language ("en" without LANG), applies the three trading
/// parameters and exports the settings into the environment. Returns the settings read.
app::Settings load_startup_settings();

/// The windows of the process: the start-up setup window or the main window, kept for the
/// life of the process.
class AppShell {
  public:
    explicit AppShell(WorkerFactory factory);
    ~AppShell();
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    /// Opens the setup window when the settings lack the private key or the wallet address
    /// (a save then opens the main window), else the main window.
    void open_first_window(const app::Settings& settings);
    /// Creates and shows the main window.
    void launch_main();

    [[nodiscard]] MainWindow* main_window() const { return m_main.get(); }
    [[nodiscard]] SetupWindow* setup_window() const { return m_setup.get(); }

  private:
    WorkerFactory m_factory;
    std::unique_ptr<SetupWindow> m_setup;
    std::unique_ptr<MainWindow> m_main;
};

}  // namespace echolyte::ui
