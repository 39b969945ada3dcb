// Echolyte: start-up and window flow.
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QMessageBox>
#include <QStyleFactory>

#include "app/cli_modes.hpp"
#include "app/instance_lock.hpp"
#include "app/sandbox.hpp"
#include "app/window_start.hpp"
#include "core/env.hpp"
#include "core/memory.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "settings/settings.hpp"
#include "settings/translation.hpp"
#include "ui/desk_handle.hpp"
#include "ui/startup.hpp"
#include "ui/theme.hpp"

namespace {

constexpr double THREAD_SHUTDOWN_S = 3.0;
constexpr int WORKER_SHUTDOWN_MS = 3000;

// Before the application object exists: default language and the settings directory. The copy
// parameters start at their initial values; there is no loader for stray .env files, so that
// step is skipped.
void prepare() {
    using namespace echolyte;
    settings::load_language("en");
    settings::ensure_app_data_dir();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace echolyte;
    core::tune_allocator();
    core::seal_process_env();  // the settings reach the program's threads through the snapshot
    // --headless runs here and returns; --sandbox switches the settings to a throwaway
    // directory before anything reads them.
    bool handled = false;
    const int cli_rc = app::run_cli_modes(argc, argv, handled);
    if (handled) return cli_rc;
    prepare();

    QApplication qt_app(argc, argv);
    // The application object sets the C library's locale from the environment; numbers are
    // always written with a point.
    settings::use_c_numeric_locale();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(ui::make_icon());
    // One copy of the program per data directory: two would copy every trade twice.
    auto lock = app::InstanceLock::take(settings::app_data_dir());
    if (!lock.lock) {
        std::string text = lock.error;
        if (lock.held_elsewhere) {
            // In the language the user chose.
            const settings::Settings saved = settings::load_env();
            if (const std::string* lang = saved.find("LANG")) settings::load_language(*lang);
            text = settings::t("dlg_already_running");
            if (auto at = text.find("%1"); at != std::string::npos)
                text.replace(at, 2, std::to_string(lock.holder_pid));
        }
        std::fprintf(stderr, "echolyte: %s\n", lock.error.c_str());
        QMessageBox::critical(nullptr, QStringLiteral("Echolyte"), QString::fromStdString(text));
        return lock.held_elsewhere ? app::EXIT_ALREADY_RUNNING : 1;
    }
    if (!app::start_windowed_sandbox()) return 1;

    int rc = 0;
    {
        const settings::Settings stored = ui::load_startup_settings();
        ui::WindowBadge badge;
        if (app::sandbox_active()) badge = app::sandbox_badge();
        ui::AppShell shell(ui::copy_desk_factory(), badge, app::sandbox_hooks());
        shell.open_first_window(stored);
        rc = QApplication::exec();
    }  // the windows are gone; the main window stopped its worker when it closed

    // Background threads and workers end before the objects they use go away.
    core::shutdown_threads(THREAD_SHUTDOWN_S);
    if (!ui::finish_parked_workers(WORKER_SHUTDOWN_MS)) {
        // A worker still inside a network call: leave without tearing down what it uses.
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    // The lock goes before a sandbox's temporary directory, which holds its file.
    lock.lock.reset();
    app::stop_windowed_sandbox();
    return rc;
}
