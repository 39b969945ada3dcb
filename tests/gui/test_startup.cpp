// Start-up: the trading parameters of the settings, and the choice between the setup window
// and the main window.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <QStatusBar>
#include <QTextEdit>

#include "app/cli_modes.hpp"
#include "app/sandbox.hpp"
#include "app/window_start.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/run.hpp"
#include "gui_support.hpp"
#include "settings/paths.hpp"
#include "ui/desk_handle.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_window.hpp"
#include "ui/startup.hpp"

using namespace echolyte;
using echolyte::gui_test::GuiTestEnv;

namespace {

const QByteArray PK = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const QByteArray WALLET = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

// Runs the event loop until `done` holds (7) or `timeout_ms` passed (8); any other code means
// the application ended the loop itself.
int run_until(const std::function<bool()>& done, int timeout_ms) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) QCoreApplication::exit(7);
    });
    poll.start(20);
    QTimer::singleShot(timeout_ms, [] { QCoreApplication::exit(8); });
    return QApplication::exec();
}

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestEnv> m_env;

  private Q_SLOTS:
    // The variables are unset because load_startup_settings exports what it reads, as
    // settings_language_and_export checks through env_raw. Without this, a wallet or ratio from an
    // earlier row, or from the shell that started the test, could decide the result.
    void init() {
        m_env = std::make_unique<GuiTestEnv>();
        core::reset_params();
        for (const char* k : {"PRIVATE_KEY", "WALLET_ADDRESS", "ALCHEMY_KEY", "TARGET_WALLET",
                              "LANG", "BET_RATIO", "MIN_ORIG_BET", "MAX_HOURLY_PCT"})
            core::unset_env(k);
    }
    void cleanup() {
        m_env.reset();
        core::reset_params();
        // The language is one setting for the whole process. Left at pt by
        // settings_language_and_export, it would carry over into the tests that follow.
        settings::load_language("en");
    }

    void trading_parameters_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("min_bet");
        QTest::addColumn<double>("hourly");
        // An empty file shows the defaults: 0.01, 100 and 0.2. The rows below expect the same
        // numbers wherever a line can't be used.
        QTest::newRow("none") << QByteArray() << 0.01 << 100.0 << 0.2;
        QTest::newRow("all") << QByteArray(
                                    "BET_RATIO=0.02\nMIN_ORIG_BET=250.0\nMAX_HOURLY_PCT=0.3\n")
                             << 0.02 << 250.0 << 0.3;
        // A bad value falls back to its default without an error. That covers plain text, nothing
        // after the equals sign, and a decimal comma: 0,3 gives 0.2 and is not cut to 0.
        QTest::newRow("not numbers")
            << QByteArray("BET_RATIO=abc\nMIN_ORIG_BET=\nMAX_HOURLY_PCT=0,3\n") << 0.01 << 100.0
            << 0.2;
        // Number parsers commonly accept nan, inf and -0.5, so this row needs a check of the range
        // as well as of the syntax.
        QTest::newRow("not finite or negative")
            << QByteArray("BET_RATIO=nan\nMIN_ORIG_BET=inf\nMAX_HOURLY_PCT=-0.5\n") << 0.01 << 100.0
            << 0.2;
        // Quotes around a trading parameter make it unusable, so the ratio stays at 0.01 and does
        // not become 0.05. Spaces around the number do no harm: " 50 " is read as 50.
        // MAX_HOURLY_PCT is missing and keeps 0.2.
        QTest::newRow("quoted") << QByteArray("BET_RATIO=\"0.05\"\nMIN_ORIG_BET= 50 \n") << 0.01
                                << 50.0 << 0.2;
    }
    void trading_parameters() {
        QFETCH(QByteArray, file);
        QFETCH(double, ratio);
        QFETCH(double, min_bet);
        QFETCH(double, hourly);
        m_env->write_env(file);
        // This one call has to read the file and set the parameters, since the getters below are
        // asked straight afterwards.
        ui::load_startup_settings();
        QCOMPARE(core::bet_ratio(), ratio);
        QCOMPARE(core::min_orig_bet(), min_bet);
        QCOMPARE(core::max_hourly_pct(), hourly);
    }

    void settings_language_and_export() {
        m_env->write_catalogue("pt", {{"btn_settings", "Configurações"}});
        m_env->write_env("LANG=pt\nBET_RATIO=0.015\nMIN_ORIG_BET=250\nTARGET_WALLET=0xabc\n");
        const settings::Settings s = ui::load_startup_settings();
        QCOMPARE(s.size(), std::size_t{4});
        QCOMPARE(settings::current_language(), std::string("pt"));
        QCOMPARE(core::env_raw("TARGET_WALLET").value_or(""), std::string("0xabc"));
        QCOMPARE(core::env_raw("BET_RATIO").value_or(""), std::string("0.015"));
        // The main window opened now shows the stored parameters.
        ui::MainWindow w;
        QCOMPARE(gui_test::ratio_lbl(w)->text(), QStringLiteral("1.5%"));
        QCOMPARE(gui_test::minbet_lbl(w)->text(), QStringLiteral("$250"));
        QCOMPARE(gui_test::btn_settings(w)->text(), QStringLiteral("Configurações"));
    }

    void window_choice_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("setup");
        QTest::newRow("no settings file") << QByteArray() << true;
        QTest::newRow("no wallet") << "PRIVATE_KEY=" + PK + "\n" << true;
        // A wallet line with nothing after the equals sign counts the same as no line at all.
        QTest::newRow("empty wallet") << "PRIVATE_KEY=" + PK + "\nWALLET_ADDRESS=\n" << true;
        // TARGET_WALLET is not needed to get past the setup window; a key and a wallet are enough.
        QTest::newRow("key and wallet, no trader")
            << "PRIVATE_KEY=" + PK + "\nWALLET_ADDRESS=" + WALLET + "\n"
            << false;
    }
    void window_choice() {
        QFETCH(QByteArray, file);
        QFETCH(bool, setup);
        // Here an empty value stands for no settings file at all, whereas trading_parameters
        // writes a file that is empty.
        if (file.isEmpty())
            m_env->remove_env();
        else
            m_env->write_env(file);
        ui::AppShell shell({});
        shell.open_first_window(ui::load_startup_settings());
        // Exactly one of the two windows may exist after the choice, so both pointers are checked
        // against the same flag.
        QCOMPARE(shell.setup_window() != nullptr, setup);
        QCOMPARE(shell.main_window() != nullptr, !setup);
        if (setup) QVERIFY(shell.setup_window()->isVisible());
        if (!setup) {
            QVERIFY(shell.main_window()->isVisible());
            QVERIFY(!shell.main_window()->live_mode());
        }
    }

    // After a valid save of the start-up setup window the main window opens and the program
    // keeps running (closing the only window must not end it).
    void valid_setup_save_opens_the_main_window() {
        ui::AppShell shell({});
        shell.open_first_window(ui::load_startup_settings());
        QVERIFY(shell.setup_window());
        bool main_open_later = false;
        // The timer fires only once exec() below is running. The save must happen inside the event
        // loop, because only there can closing the last window end the program.
        QTimer::singleShot(0, [&] {
            ui::SetupWindow* s = shell.setup_window();
            s->inputs().at("PRIVATE_KEY")->setText(QString::fromLatin1(PK));
            s->inputs().at("WALLET_ADDRESS")->setText(QString::fromLatin1(WALLET));
            s->inputs().at("ALCHEMY_KEY")->setText("abcdefghij");
            s->inputs().at("TARGET_WALLET")->setText(QString::fromLatin1(WALLET));
            s->save();
        });
        // By 300 ms the save has been handled. The exit code 7 differs from the 0 of an ordinary
        // quit, so an early end of the loop shows up in the comparison below.
        QTimer::singleShot(300, [&] {
            main_open_later = shell.main_window() && shell.main_window()->isVisible();
            QCoreApplication::exit(7);
        });
        QCOMPARE(QApplication::exec(), 7);  // not ended early by the closed setup window
        QVERIFY(main_open_later);
        QVERIFY(!shell.setup_window()->isVisible());
        QVERIFY(!shell.main_window()->live_mode());
        QCOMPARE(core::env_raw("WALLET_ADDRESS").value_or(""), WALLET.toStdString());
    }

    // A newcomer without keys: the start-up setup window offers the simulated market, and the
    // link opens the main window on it exactly as --sandbox does.
    void try_without_keys_opens_the_sandbox() {
        core::export_env("ECHOLYTE_WARMUP_STEP_S", "0.05");
        {
            ui::AppShell shell(ui::copy_desk_factory(), {}, app::sandbox_hooks());
            shell.open_first_window(ui::load_startup_settings());
            QVERIFY(shell.setup_window());
            auto* link = shell.setup_window()->findChild<QPushButton*>("try-sandbox");
            QVERIFY(link);
            QCOMPARE(link->text(), QStringLiteral("setup_try_sandbox"));
            link->click();

            QVERIFY(app::sandbox_active());
            ui::MainWindow* w = shell.main_window();
            QVERIFY(w && w->isVisible());
            QVERIFY(!shell.setup_window()->isVisible());
            QVERIFY(w->windowTitle().endsWith(QString::fromUtf8(app::SANDBOX_TITLE_SUFFIX)));
            QVERIFY(gui_test::status_bar(*w)->findChild<QLabel*>("sandbox-badge"));
            QVERIFY(!w->live_mode());
            // The run trades on the simulated market with its throwaway keys.
            QTRY_VERIFY_WITH_TIMEOUT(
                gui_test::log_text(*w)->toPlainText().contains("✓ Ready — watching for new trades"),
                20000);
            QTRY_VERIFY_WITH_TIMEOUT(gui_test::log_text(*w)->toPlainText().contains(" Tarvik "),
                                     20000);
            w->close();
        }
        QVERIFY(ui::finish_parked_workers(5000));
        app::stop_windowed_sandbox();
        QVERIFY(!app::sandbox_active());
        core::unset_env("ECHOLYTE_WARMUP_STEP_S");
    }

    // Closing the simulated market's window brings the setup window back as it was left, on the
    // user's own settings; the program goes on, and the link works again.
    void closing_the_sandbox_returns_to_the_setup_window() {
        core::export_env("ECHOLYTE_WARMUP_STEP_S", "0.05");
        m_env->write_catalogue("ru", {{"setup_btn", "Сохранить"}});
        const std::filesystem::path own_dir = settings::to_path(m_env->data_dir());
        ui::AppShell shell(ui::copy_desk_factory(), {}, app::sandbox_hooks());
        shell.open_first_window(ui::load_startup_settings());
        ui::SetupWindow* setup = shell.setup_window();
        QVERIFY(setup);
        setup->lang_combo()->setCurrentIndex(1);  // Русский
        setup->inputs().at("TARGET_WALLET")->setText(QString::fromLatin1(WALLET));
        setup->sig_combo()->setCurrentIndex(1);
        for (int round = 0; round < 2; ++round) {
            setup->findChild<QPushButton*>("try-sandbox")->click();
            QVERIFY(app::sandbox_active());
            QVERIFY(settings::app_data_dir() != own_dir);
            ui::MainWindow* w = shell.main_window();
            QVERIFY(w && w->isVisible());
            QVERIFY(!setup->isVisible());
            QCOMPARE(settings::current_language(), std::string("ru"));  // the window's language
            // A run that trades is going when the window closes.
            QTRY_VERIFY_WITH_TIMEOUT(gui_test::log_text(*w)->toPlainText().contains(" Tarvik "),
                                     20000);

            QTimer::singleShot(0, w, [w] { w->close(); });
            const int rc = run_until(
                [&] { return setup->isVisible() && shell.main_window() == nullptr; }, 15000);
            QCOMPARE(rc, 7);  // not ended when the last visible window closed
            QCOMPARE(shell.setup_window(), setup);
            QVERIFY(!app::sandbox_active());
            QCOMPARE(settings::app_data_dir(), own_dir);
            // The throwaway settings are gone: nothing of them in the form or the environment.
            QVERIFY(!core::env_raw("PRIVATE_KEY"));
            QVERIFY(!core::env_raw("ALCHEMY_KEY"));
            QVERIFY(setup->inputs().at("PRIVATE_KEY")->text().isEmpty());
            QVERIFY(setup->inputs().at("WALLET_ADDRESS")->text().isEmpty());
            QVERIFY(settings::needs_setup());
            // What was typed and chosen stays, in the language picked.
            QCOMPARE(setup->inputs().at("TARGET_WALLET")->text(), QString::fromLatin1(WALLET));
            QCOMPARE(setup->sig_combo()->currentData().toInt(), 1);
            QCOMPARE(settings::current_language(), std::string("ru"));
            QVERIFY(setup->findChild<QPushButton*>("try-sandbox"));
            QVERIFY(ui::finish_parked_workers(5000));
        }
        QVERIFY(QApplication::quitOnLastWindowClosed());
        core::unset_env("ECHOLYTE_WARMUP_STEP_S");
    }

    // Opened from the main window (or without a simulated market to offer), there is no link.
    void no_link_without_a_sandbox() {
        ui::AppShell shell({});
        shell.open_first_window(ui::load_startup_settings());
        QVERIFY(shell.setup_window());
        QVERIFY(!shell.setup_window()->findChild<QPushButton*>("try-sandbox"));
    }
};

// A Q_OBJECT class declared in a .cpp file needs its generated moc code included after the class,
// or the program does not link.
ECHOLYTE_GUI_TEST_MAIN(TestStartup)
#include "test_startup.moc"
