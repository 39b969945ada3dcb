#include "app/window_start.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/cli_modes.hpp"
#include "app/sandbox.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/region.hpp"
#include "core/run.hpp"
#include "settings/credential_store.hpp"
#include "settings/settings.hpp"
#include "settings/translation.hpp"
#include "ui/desk_handle.hpp"

namespace echolyte::app {

namespace {

/// How long the end of a sandbox waits for the run of its closed window to finish.
constexpr int RUN_END_WAIT_MS = 3000;

/// Where the settings lived before the sandbox moved them: the sandbox's own end puts back the
/// platform's defaults, which are not the user's with --data-dir.
struct SettingsPlace {
    std::filesystem::path data_dir;
    std::string service;
    bool store_disabled = false;
};

SettingsPlace settings_place() {
    return {settings::app_data_dir(), settings::credential_service(),
            settings::credential_store_disabled()};
}

void restore(const SettingsPlace& place) {
    settings::set_app_data_dir_override(place.data_dir);
    settings::set_credential_service(place.service);
    settings::set_credential_store_disabled(place.store_disabled);
}

/// The place before the windowed sandbox started (GUI thread only).
std::optional<SettingsPlace> g_before_sandbox;

// The closed window's run stops its threads; they end on their own within moments. The market
// they talk to and the settings they read stay until then.
void wait_for_the_run_to_end() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_END_WAIT_MS);
    (void)ui::finish_parked_workers(RUN_END_WAIT_MS);
    while (core::live_threads() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

ui::WindowBadge sandbox_badge() {
    return {QString::fromUtf8(SANDBOX_TITLE_SUFFIX), QString::fromUtf8(SANDBOX_STATUS_TEXT)};
}

std::optional<ui::WindowBadge> start_sandbox_for_window(std::string& error) {
    const bool running = sandbox_active();
    if (!running) g_before_sandbox = settings_place();
    if (!open_windowed_sandbox(error)) {
        if (!running) restore(*g_before_sandbox);  // a session that failed half-way undid its part
        return std::nullopt;
    }
    const std::string language = settings::current_language();
    (void)ui::load_startup_settings();
    settings::load_language(language);
    return sandbox_badge();
}

void end_sandbox_for_window() {
    wait_for_the_run_to_end();
    // Everything the sandbox put into the environment: its settings file (with the secrets it
    // keeps in memory) and, through stop, its market's endpoints.
    const settings::Settings throwaway = settings::load_env();
    const std::string language = settings::current_language();
    stop_windowed_sandbox();
    if (g_before_sandbox) restore(*g_before_sandbox);
    g_before_sandbox.reset();
    for (const auto& [key, value] : throwaway) core::unset_env(key);
    // Back to the state of start-up, with the user's settings: nothing of the simulated market
    // (copy parameters changed there, its region answer) reaches a real run.
    core::reset_params();
    core::set_region_status({});
    (void)ui::load_startup_settings();
    settings::load_language(language);
}

ui::SandboxHooks sandbox_hooks() {
    return {start_sandbox_for_window, end_sandbox_for_window};
}

}  // namespace echolyte::app
