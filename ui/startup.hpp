#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "settings/settings.hpp"
#include "ui/desk_handle.hpp"
#include "ui/main_window.hpp"

namespace echolyte::ui {

class SetupWindow;

/// Reads the settings, loads their language ("en" without LANG), applies the three trading
/// parameters and exports the settings into the environment. Returns the settings read.
settings::Settings load_startup_settings();

/// Starts the simulated market with throwaway keys and settings for someone who has no keys
/// yet: the badge of the main window that trades on it, or nullopt with the reason.
using SandboxStarter = std::function<std::optional<WindowBadge>(std::string& error)>;

/// "Try it without keys": how the simulated market starts, and how it ends once its main window
/// has closed (the user's own settings in force again).
struct SandboxHooks {
    SandboxStarter start;
    std::function<void()> end;
};

/// The windows of the process: the start-up setup window or the main window, kept for the
/// life of the process.
class AppShell {
  public:
    /// `badge` marks the main window when the process trades on a simulated market. With
    /// `sandbox.start`, the start-up setup window offers "Try it without keys"; closing the
    /// main window of that simulated market ends it and shows the setup window again.
    explicit AppShell(DeskFactory factory, WindowBadge badge = {}, SandboxHooks sandbox = {});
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
    /// Once the simulated market's main window has closed: the market ends and the setup window
    /// shows again, as it was left.
    void back_from_sandbox();

    DeskFactory m_factory;
    WindowBadge m_badge;
    WindowBadge m_badge_at_start;
    SandboxHooks m_sandbox;
    std::unique_ptr<SetupWindow> m_setup;
    std::unique_ptr<MainWindow> m_main;
    /// Watches the simulated market's main window for its close (null otherwise).
    std::unique_ptr<QObject> m_sandbox_watch;
    bool m_quit_on_last_window = true;
};

}  // namespace echolyte::ui
