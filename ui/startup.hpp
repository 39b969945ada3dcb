#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "settings/settings.hpp"
#include "ui/main_window.hpp"
#include "ui/worker_handle.hpp"

namespace echolyte::ui {

class SetupWindow;

/// Reads the settings, loads their language ("en" without LANG), applies the three trading
/// parameters and exports the settings into the environment. Returns the settings read.
settings::Settings load_startup_settings();

/// Starts the simulated market with throwaway keys and settings for someone who has no keys
/// yet: the badge of the main window that trades on it, or nullopt with the reason.
using SandboxStarter = std::function<std::optional<WindowBadge>(std::string& error)>;

/// The windows of the process: the start-up setup window or the main window, kept for the
/// life of the process.
class AppShell {
  public:
    /// `badge` marks the main window when the process trades on a simulated market. With
    /// `sandbox`, the start-up setup window offers "Try it without keys".
    explicit AppShell(WorkerFactory factory, WindowBadge badge = {}, SandboxStarter sandbox = {});
    ~AppShell();
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    /// Opens the setup window when the settings lack the private key or the wallet address
    /// (a save then opens the main window), else the main window.
    void open_first_window(const settings::Settings& stored);
    /// Creates and shows the main window.
    void launch_main();

    [[nodiscard]] MainWindow* main_window() const { return m_main.get(); }
    [[nodiscard]] SetupWindow* setup_window() const { return m_setup.get(); }

  private:
    /// "Try it without keys": the simulated market, then the main window on it.
    void try_sandbox();

    WorkerFactory m_factory;
    WindowBadge m_badge;
    SandboxStarter m_sandbox;
    std::unique_ptr<SetupWindow> m_setup;
    std::unique_ptr<MainWindow> m_main;
};

}  // namespace echolyte::ui
