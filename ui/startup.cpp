#include "ui/startup.hpp"

#include <cmath>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>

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

namespace {

/// Calls `closed` (queued) once a close of the watched window was let through: a window that
/// refused to close (a live run the user chose to keep) is still visible then.
class CloseWatch : public QObject {
  public:
    CloseWatch(QWidget* window, std::function<void()> closed)
        : m_window(window), m_closed(std::move(closed)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Close) {
            QTimer::singleShot(0, this, [this] {
                if (!m_window->isVisible() && m_closed) m_closed();
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget* m_window;
    std::function<void()> m_closed;
};

}  // namespace

AppShell::AppShell(DeskFactory factory, WindowBadge badge, SandboxHooks sandbox)
    : m_factory(std::move(factory)),
      m_badge(badge),
      m_badge_at_start(std::move(badge)),
      m_sandbox(std::move(sandbox)) {}

AppShell::~AppShell() {
    if (m_sandbox_watch) QApplication::setQuitOnLastWindowClosed(m_quit_on_last_window);
}

void AppShell::open_first_window(const settings::Settings& stored) {
    if (settings::needs_setup(stored)) {
        m_setup = std::make_unique<SetupWindow>([this] { launch_main(); });
        if (m_sandbox.start) m_setup->offer_sandbox([this] { try_sandbox(); });
        m_setup->show();
    } else {
        launch_main();
    }
}

void AppShell::try_sandbox() {
    if (m_main || !m_sandbox.start) return;
    std::string error;
    const auto badge = m_sandbox.start(error);
    if (!badge) {
        if (m_setup) m_setup->show_error(QStringLiteral("⚠  ") + QString::fromStdString(error));
        return;
    }
    m_badge = *badge;
    launch_main();
    if (!m_setup) return;
    // The setup window waits, hidden, with what was typed in it: closing the simulated
    // market's window brings it back instead of ending the program.
    m_quit_on_last_window = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    m_sandbox_watch = std::make_unique<CloseWatch>(m_main.get(), [this] { back_from_sandbox(); });
    m_setup->hide();
}

void AppShell::back_from_sandbox() {
    m_sandbox_watch.release()->deleteLater();  // it is calling us
    m_main.reset();                            // its run was stopped when it closed
    if (m_sandbox.end) m_sandbox.end();
    m_badge = m_badge_at_start;
    if (m_setup) m_setup->resume();
    QApplication::setQuitOnLastWindowClosed(m_quit_on_last_window);
}

void AppShell::launch_main() {
    m_main = std::make_unique<MainWindow>(m_factory, m_badge);
    m_main->show();
}

}  // namespace echolyte::ui
