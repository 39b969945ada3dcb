#include "ui/startup.hpp"

#include <cmath>

#include "app/translation.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_window.hpp"

namespace echolyte::ui {

app::Settings load_startup_settings() {
    app::Settings settings = app::load_env();
    const std::string* lang = settings.find("LANG");
    app::load_language(lang ? *lang : std::string("en"));
    app::apply_trading_params(settings);
    app::export_settings(settings);
    return settings;
}

AppShell::AppShell(WorkerFactory factory) : m_factory(std::move(factory)) {}

AppShell::~AppShell() = default;

void AppShell::open_first_window(const app::Settings& settings) {
    if (app::needs_setup(settings)) {
        m_setup = std::make_unique<SetupWindow>([this] { launch_main(); });
        m_setup->show();
    } else {
        launch_main();
    }
}

void AppShell::launch_main() {
    m_main = std::make_unique<MainWindow>(m_factory);
    m_main->show();
}

}  // namespace echolyte::ui
