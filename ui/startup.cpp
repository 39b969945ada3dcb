#include "ui/startup.hpp"

#include <cmath>

#include <QLabel>

#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "settings/translation.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_window.hpp"

namespace echolyte::ui {

settings::Settings load_startup_settings() {
    settings::Settings stored = settings::load_env();
    const std::string* lang = stored.find("LANG");
    settings::load_language(lang ? *lang : std::string("en"));
    // A refused parameter is said in the run's log, where the user sees it.
    for (const auto& line : settings::apply_trading_params(stored))
        core::post_process_log(line, true);
    settings::export_settings(stored);
    return stored;
}

AppShell::AppShell(WorkerFactory factory, WindowBadge badge, SandboxStarter sandbox)
    : m_factory(std::move(factory)), m_badge(std::move(badge)), m_sandbox(std::move(sandbox)) {}

AppShell::~AppShell() = default;

void AppShell::open_first_window(const settings::Settings& stored) {
    if (settings::needs_setup(stored)) {
        m_setup = std::make_unique<SetupWindow>([this] { launch_main(); });
        if (m_sandbox) m_setup->offer_sandbox([this] { try_sandbox(); });
        m_setup->show();
    } else {
        launch_main();
    }
}

void AppShell::try_sandbox() {
    if (m_main || !m_sandbox) return;
    std::string error;
    const auto badge = m_sandbox(error);
    if (!badge) {
        if (m_setup)
            m_setup->error_label()->setText(QStringLiteral("⚠  ") + QString::fromStdString(error));
        return;
    }
    m_badge = *badge;
    launch_main();  // shown before the setup window goes, so the application stays open
    if (m_setup) m_setup->close();
}

void AppShell::launch_main() {
    m_main = std::make_unique<MainWindow>(m_factory, m_badge);
    m_main->show();
}

}  // namespace echolyte::ui
