#pragma once

#include <optional>
#include <string>

#include "ui/main_window.hpp"
#include "ui/startup.hpp"

namespace echolyte::app {

/// The main window's marks while it trades on the simulated market.
[[nodiscard]] ui::WindowBadge sandbox_badge();

/// "Try it without keys" in the start-up setup window: what --sandbox does (the simulated
/// market, throwaway keys and settings), started now, with the settings applied as at start-up
/// while the language picked in the setup window stays. The badge of the main window to open,
/// or nullopt with the reason.
[[nodiscard]] std::optional<ui::WindowBadge> start_sandbox_for_window(std::string& error);

/// Ends what start_sandbox_for_window() started, once its main window has closed: waits (a
/// few seconds at most) for that window's run to end, stops the market, drops the throwaway
/// settings from the environment and applies the user's own settings again as at start-up,
/// keeping the current language.
void end_sandbox_for_window();

/// Both of the above, for the start-up setup window.
[[nodiscard]] ui::SandboxHooks sandbox_hooks();

}  // namespace echolyte::app
