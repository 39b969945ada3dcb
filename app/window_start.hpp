#pragma once

#include <optional>
#include <string>

#include "ui/main_window.hpp"

namespace echolyte::app {

/// The main window's marks while it trades on the simulated market.
[[nodiscard]] ui::WindowBadge sandbox_badge();

/// "Try it without keys" in the start-up setup window: what --sandbox does (the simulated
/// market, throwaway keys and settings), started now, with the settings applied as at start-up
/// while the language picked in the setup window stays. The badge of the main window to open,
/// or nullopt with the reason.
[[nodiscard]] std::optional<ui::WindowBadge> start_sandbox_for_window(std::string& error);

}  // namespace echolyte::app
