/*
 * Opens the sandbox on a window's request, loads the start-up settings again and hands back the
 * badge for the main window.
 */
#include "app/window_start.hpp"

#include "app/cli_modes.hpp"
#include "app/sandbox.hpp"
#include "settings/translation.hpp"
#include "ui/startup.hpp"

namespace echolyte::app {

ui::WindowBadge sandbox_badge() {
    return {QString::fromUtf8(SANDBOX_TITLE_SUFFIX), QString::fromUtf8(SANDBOX_STATUS_TEXT)};
}

std::optional<ui::WindowBadge> start_sandbox_for_window(std::string& error) {
    if (!open_windowed_sandbox(error)) return std::nullopt;
    // Read before the settings load, so the language in use can be put back afterwards.
    const std::string language = settings::current_language();
    (void)ui::load_startup_settings();
    settings::load_language(language);
    return sandbox_badge();
}

}  // namespace echolyte::app
