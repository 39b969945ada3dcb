#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QTemporaryDir;

namespace echolyte::sim {
class SandboxMarket;
struct SandboxConfig;
}  // namespace echolyte::sim

namespace echolyte::app {

/// Added to the main window's title while a sandbox session runs.
inline constexpr const char* SANDBOX_TITLE_SUFFIX = " — SANDBOX";
/// Shown permanently in the main window's status bar while a sandbox session runs.
inline constexpr const char* SANDBOX_STATUS_TEXT =
    "SANDBOX — simulated market on this computer, throwaway keys, no real orders";

/// True while a sandbox session is prepared or running in this process (the window says so
/// in its title and status bar).
[[nodiscard]] bool sandbox_active();

/// The sandbox market's settings from the environment: ECHOLYTE_SANDBOX_PACE (scripted events
/// per second, default 1) and ECHOLYTE_SANDBOX_SEED (default 1). The lead-in covers the copy
/// engine's warm-up at the configured step length.
[[nodiscard]] sim::SandboxConfig sandbox_config_from_env();

/// A sandbox session: a simulated market on loopback with throwaway keys, and settings in a
/// temporary directory. It never reads or writes the user's settings file or credential
/// store: the settings directory is overridden and the credential store switched off (the
/// secrets stay in memory) from prepare() until stop().
class SandboxSession {
  public:
    SandboxSession();
    /// A session that keeps its settings and journal in `data_dir` (made when missing) instead
    /// of a temporary directory: a later session on the same directory continues this one
    /// (the same wallet, and so the same book in the journal).
    explicit SandboxSession(std::filesystem::path data_dir);
    ~SandboxSession();
    SandboxSession(const SandboxSession&) = delete;
    SandboxSession& operator=(const SandboxSession&) = delete;

    /// Creates the temporary settings directory, points the settings at it and switches the
    /// credential store off. Needs no application object. False (with `error`) when the
    /// directory cannot be created.
    [[nodiscard]] bool prepare(std::string& error);
    /// Starts the market (a QCoreApplication must exist), stores its throwaway settings in
    /// the temporary directory and exports them with the endpoint variables. Prepares first
    /// when prepare() was not called. False (with `error`) when something failed.
    [[nodiscard]] bool start(const sim::SandboxConfig& config, std::string& error);
    /// Starts the market's scripted trader.
    void start_script();
    /// Stops the market, forgets the throwaway settings, removes the temporary directory and
    /// restores the settings directory and credential store. Also done by the destructor.
    void stop();

    /// The running market; null before start() and after stop().
    [[nodiscard]] sim::SandboxMarket* market();
    /// The settings directory (empty before prepare()).
    [[nodiscard]] std::filesystem::path settings_dir() const;

  private:
    /// Brings the wallet of an earlier session on the same directory, and what the books of
    /// the market's traders hold, into the new market.
    void continue_earlier(std::vector<std::pair<std::string, std::string>>& values);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::filesystem::path m_data_dir;  // kept; empty: a temporary directory
    std::unique_ptr<sim::SandboxMarket> m_market;
    bool m_prepared = false;
};

}  // namespace echolyte::app
