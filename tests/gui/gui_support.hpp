#pragma once

// Shared set-up of the GUI tests: a private settings directory and catalogue folder, no
// credential store, fixed language, and a way to answer modal dialogs.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include "core/env.hpp"
#include "engine/run_events.hpp"
#include "settings/credential_store.hpp"
#include "settings/paths.hpp"
#include "settings/settings.hpp"
#include "settings/translation.hpp"
#include "ui/charts_view.hpp"
#include "ui/theme.hpp"

namespace echolyte::gui_test {

class GuiTestEnv {
  public:
    GuiTestEnv() {
        settings::set_credential_store_disabled(true);
        settings::forget_memory_secrets();
        settings::set_app_data_dir_override(settings::to_path(m_data.path()));
        settings::set_translations_dir(m_catalogues.path().toStdString());
        ui::set_install_dir(m_catalogues.path());  // no assets/: the drawn icon
        settings::load_language("en");             // no catalogue file: keys show as themselves
    }
    ~GuiTestEnv() {
        settings::set_app_data_dir_override(std::nullopt);
        settings::set_translations_dir("");
        ui::set_install_dir(QString());
        settings::forget_memory_secrets();
    }
    GuiTestEnv(const GuiTestEnv&) = delete;
    GuiTestEnv& operator=(const GuiTestEnv&) = delete;

    /// Writes translations/{code}.json with these texts.
    void write_catalogue(const QString& code, const std::map<QString, QString>& texts) const {
        QJsonObject obj;
        for (const auto& [k, v] : texts) obj.insert(k, v);
        QFile f(m_catalogues.filePath(code + QStringLiteral(".json")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(obj).toJson());
    }
    /// Removes every catalogue file.
    void clear_catalogues() const {
        for (const auto& lang : settings::languages())
            QFile::remove(m_catalogues.filePath(QString::fromStdString(lang.code) + ".json"));
    }
    /// The settings file's path and text.
    [[nodiscard]] QString env_file() const { return m_data.filePath(QStringLiteral(".env")); }
    [[nodiscard]] QString env_text() const {
        QFile f(env_file());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll());
    }
    void write_env(const QByteArray& text) const {
        QFile f(env_file());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    void remove_env() const { QFile::remove(env_file()); }
    [[nodiscard]] QString data_dir() const { return m_data.path(); }

  private:
    QTemporaryDir m_data;
    QTemporaryDir m_catalogues;
};

/// Runs `act` on the next modal widget of type W once it is open (polled on the event loop).
template <class W>
void on_modal(std::function<void(W*)> act, int tries = 200) {
    QTimer::singleShot(10, [act = std::move(act), tries] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
            act(w);
        } else if (tries > 0) {
            on_modal<W>(act, tries - 1);
        }
    });
}

/// Polls `pred` on the event loop until it holds or `ms` milliseconds have passed.
template <class P>
bool wait_until(P pred, int ms = 15000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (pred()) return true;
        QTest::qWait(10);
    }
    return pred();
}

/// Points every service at a closed loopback port: a run started by a test reaches nothing.
inline void use_closed_endpoints() {
    const char* closed = "http://127.0.0.1:1";
    core::export_env("ECHOLYTE_DATA_API", closed);
    core::export_env("ECHOLYTE_CLOB_HOST", closed);
    core::export_env("ECHOLYTE_GEOBLOCK_URL", closed);
    core::export_env("ECHOLYTE_NODE_HTTP", "http://127.0.0.1:1/v2/");
    core::export_env("ECHOLYTE_NODE_WS", "ws://127.0.0.1:1/v2/");
    core::export_env("ECHOLYTE_WARMUP_STEP_S", "0.01");
    core::export_env("ECHOLYTE_WS_RECONNECT_S", "0.2");
}

/// One run of text of a rich-text line with its colour and weight.
struct Fragment {
    QString text;
    QString color;
    bool bold;
};

/// The runs of the last line of a text pane.
inline std::vector<Fragment> last_line(QTextEdit* edit) {
    std::vector<Fragment> out;
    const QTextBlock block = edit->document()->lastBlock();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        out.push_back({f.text(), f.charFormat().foreground().color().name(),
                       f.charFormat().fontWeight() >= QFont::Bold});
    }
    return out;
}

/// The plain text of the last line of a text pane.
inline QString last_text(QTextEdit* edit) {
    return edit->document()->lastBlock().text();
}

/// The colour a widget paints at a point (to see which style rule took effect).
inline QColor painted_color(QWidget* w, QPoint at) {
    return w->grab().toImage().pixelColor(at);
}

// --- The main window's widgets, found by their object names ---

/// The widgets of type W under `root` whose object name is `name` (direct children only when
/// `direct`).
template <class W>
QList<W*> all_named(const QObject* root, const QString& name, bool direct = false) {
    return root->findChildren<W*>(
        name, direct ? Qt::FindDirectChildrenOnly : Qt::FindChildrenRecursively);
}

/// The one widget of type W named `name` under `root`. A name that is missing or not unique
/// ends the test program, naming it: every later check would read the wrong widget.
template <class W>
W* named(const QObject* root, const QString& name) {
    const auto found = all_named<W>(root, name);
    if (found.size() != 1) {
        std::fprintf(stderr, "FATAL: %lld widgets named \"%s\"\n",
                     static_cast<long long>(found.size()), qPrintable(name));
        std::abort();
    }
    return found.front();
}

/// The one direct child of type W of `container` whose name is one of `names` (state names).
template <class W>
W* stateful(const QObject* container, std::initializer_list<const char*> names) {
    W* found = nullptr;
    for (W* w : container->findChildren<W*>(QString(), Qt::FindDirectChildrenOnly)) {
        for (const char* n : names) {
            if (w->objectName() != QLatin1String(n)) continue;
            if (found) {
                std::fprintf(stderr, "FATAL: more than one %s\n", n);
                std::abort();
            }
            found = w;
        }
    }
    if (!found) {
        std::fprintf(stderr, "FATAL: no %s in %s\n", *names.begin(),
                     qPrintable(container->objectName()));
        std::abort();
    }
    return found;
}

inline QWidget* toolbar(const QWidget& w) {
    return named<QWidget>(&w, QStringLiteral("toolbar"));
}
inline QPushButton* btn_live(const QWidget& w) {
    return stateful<QPushButton>(toolbar(w), {"btn-live", "btn-live-on"});
}
inline QLabel* mode_lbl(const QWidget& w) {
    return stateful<QLabel>(toolbar(w), {"mode-sim", "mode-live"});
}
inline QPushButton* btn_ratio(const QWidget& w) {
    return named<QPushButton>(&w, QStringLiteral("btn-ratio"));
}
inline QPushButton* btn_minbet(const QWidget& w) {
    return named<QPushButton>(&w, QStringLiteral("btn-minbet"));
}
inline QPushButton* btn_hourly(const QWidget& w) {
    return named<QPushButton>(&w, QStringLiteral("btn-hourly"));
}
inline QPushButton* btn_settings(const QWidget& w) {
    return named<QPushButton>(&w, QStringLiteral("btn-settings"));
}
inline QPushButton* btn_export(const QWidget& w) {
    return named<QPushButton>(&w, QStringLiteral("btn-export"));
}

/// The connection labels sit in the statistics column: the chain's first, the user channel's
/// second (both carry the state names "connected" / "disconnected").
inline QLabel* column_label(const QWidget& w, int index) {
    const auto labels = named<QWidget>(&w, QStringLiteral("stats-column"))
                            ->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    if (labels.size() != 2) std::abort();
    return labels[index];
}
inline QLabel* conn_lbl(const QWidget& w) {
    return column_label(w, 0);
}
inline QLabel* orders_lbl(const QWidget& w) {
    return column_label(w, 1);
}
inline QWidget* pnl_card(const QWidget& w) {
    return named<QWidget>(&w, QStringLiteral("pnl-card"));
}
inline QLabel* pnl_title_lbl(const QWidget& w) {
    return named<QLabel>(pnl_card(w), QStringLiteral("stat-label"));
}
inline QLabel* pnl_lbl(const QWidget& w) {
    return stateful<QLabel>(pnl_card(w), {"pnl-pos", "pnl-neg"});
}

/// The eight tiles by translation key ("stat_ratio" is the tile "tile-ratio").
inline const std::vector<QString>& tile_keys() {
    static const std::vector<QString> keys{"stat_ratio",  "stat_copied",  "stat_minbet",
                                           "stat_hourly", "stat_balance", "stat_volume",
                                           "stat_uptime", "stat_srcbc"};
    return keys;
}
inline QWidget* tile(const QWidget& w, const QString& key) {
    return named<QWidget>(&w, QStringLiteral("tile-") + key.mid(5));
}
inline QLabel* tile_value(const QWidget& w, const QString& key) {
    return named<QLabel>(tile(w, key), QStringLiteral("stat-value"));
}
/// The tiles' header labels by translation key.
inline std::map<QString, QLabel*> stat_labels(const QWidget& w) {
    std::map<QString, QLabel*> out;
    for (const auto& key : tile_keys())
        out[key] = named<QLabel>(tile(w, key), QStringLiteral("stat-label"));
    return out;
}
inline QLabel* ratio_lbl(const QWidget& w) {
    return tile_value(w, "stat_ratio");
}
inline QLabel* copied_lbl(const QWidget& w) {
    return tile_value(w, "stat_copied");
}
inline QLabel* minbet_lbl(const QWidget& w) {
    return tile_value(w, "stat_minbet");
}
inline QLabel* hourly_lbl(const QWidget& w) {
    return tile_value(w, "stat_hourly");
}
inline QLabel* bal_lbl(const QWidget& w) {
    return tile_value(w, "stat_balance");
}
inline QLabel* vol_lbl(const QWidget& w) {
    return tile_value(w, "stat_volume");
}
inline QLabel* uptime_lbl(const QWidget& w) {
    return tile_value(w, "stat_uptime");
}
inline QLabel* srcbc_lbl(const QWidget& w) {
    return tile_value(w, "stat_srcbc");
}

inline QGroupBox* stats_box(const QWidget& w) {
    return named<QGroupBox>(&w, QStringLiteral("stats-box"));
}
inline QGroupBox* trades_box(const QWidget& w) {
    return named<QGroupBox>(&w, QStringLiteral("trades-box"));
}
inline QGroupBox* log_box(const QWidget& w) {
    return named<QGroupBox>(&w, QStringLiteral("log-box"));
}
inline QGroupBox* pos_box(const QWidget& w) {
    return named<QGroupBox>(&w, QStringLiteral("positions-box"));
}
inline QGroupBox* err_box(const QWidget& w) {
    return named<QGroupBox>(&w, QStringLiteral("errors-box"));
}
inline QTableWidget* trades_table(const QWidget& w) {
    return named<QTableWidget>(&w, QStringLiteral("trades-table"));
}
inline QTableWidget* pos_table(const QWidget& w) {
    return named<QTableWidget>(&w, QStringLiteral("positions-table"));
}
inline QTextEdit* log_text(const QWidget& w) {
    return named<QTextEdit>(&w, QStringLiteral("log-text"));
}
/// True when the activity log holds `part`.
inline bool log_has(const QWidget& w, const QString& part) {
    return log_text(w)->toPlainText().contains(part);
}
inline QTextEdit* err_text(const QWidget& w) {
    return named<QTextEdit>(&w, QStringLiteral("errors-text"));
}
inline QLabel* unrealized_lbl(const QWidget& w) {
    const auto labels = pos_box(w)->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    if (labels.size() != 1) std::abort();
    return labels.front();
}
inline QStatusBar* status_bar(const QWidget& w) {
    return named<QStatusBar>(&w, QString());
}
inline QLabel* network_lbl(const QWidget& w) {
    return named<QLabel>(&w, QStringLiteral("network-status"));
}
inline QTabWidget* tabs(const QWidget& w) {
    return named<QTabWidget>(&w, QStringLiteral("main-tabs"));
}
inline ui::ChartsView* charts(const QWidget& w) {
    return named<ui::ChartsView>(&w, QStringLiteral("charts-tab"));
}
inline QSplitter* columns_splitter(const QWidget& w) {
    return named<QSplitter>(&w, QStringLiteral("columns-splitter"));
}
inline QAction* action(const QWidget& w, const char* name) {
    return named<QAction>(&w, QString::fromLatin1(name));
}

// --- Fixtures of the run views ---

/// A statistics snapshot of a fresh dry run: no balance, the default ratio and minimum bet.
inline engine::StatsSnapshot snapshot() {
    engine::StatsSnapshot s;
    s.balance = -1.0;
    s.ratio = 0.01;
    s.min_bet = 100.0;
    s.uptime = "0m 1s";
    return s;
}

/// A copy's position row.
inline engine::PositionRow pos(std::string title, std::string outcome, double cost, double price,
                               double pnl) {
    return {std::move(title), std::move(outcome), cost, price, pnl, false};
}

/// A table cell's text ("<none>" without a cell) and text colour.
inline QString cell(QTableWidget* t, int r, int c) {
    return t->item(r, c) ? t->item(r, c)->text() : "<none>";
}
inline QString fg(QTableWidget* t, int r, int c) {
    return t->item(r, c)->foreground().color().name();
}

// --- Events of a run, as the window receives them ---

template <class Window>
void feed_log(Window& w, const QString& msg, bool error) {
    w.on_event(engine::LogNote{msg.toStdString(), error});
}
template <class Window>
void feed_trade(Window& w, const QString& time, const QString& src, const QString& action,
                const QString& side, const QString& market, const QString& price,
                const QString& amount, const QString& token, const QString& row_key = QString(),
                const QString& state = QString()) {
    w.on_event(engine::TradeRow{time.toStdString(), src.toStdString(), action.toStdString(),
                                side.toStdString(), market.toStdString(), price.toStdString(),
                                amount.toStdString(), token.toStdString(), row_key.toStdString(),
                                state.toStdString()});
}
template <class Window>
void feed_order(Window& w, const QString& key, const QString& state, double filled, double size) {
    w.on_event(engine::OrderChanged{key.toStdString(), state.toStdString(), filled, size});
}
template <class Window>
void feed_stats(Window& w, const engine::StatsSnapshot& s) {
    w.on_event(engine::StatsChanged{s});
}
template <class Window>
void feed_positions(Window& w, const std::vector<engine::PositionRow>& rows) {
    w.on_event(engine::PositionsChanged{rows});
}

}  // namespace echolyte::gui_test

/// A main() for a QtTest class that runs headless unless told otherwise.
#define ECHOLYTE_GUI_TEST_MAIN(TestClass)                   \
    int main(int argc, char** argv) {                       \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) \
            qputenv("QT_QPA_PLATFORM", "offscreen");        \
        QApplication qt_app(argc, argv);                    \
        QApplication::setStyle(QStringLiteral("Fusion"));   \
        echolyte::settings::use_c_numeric_locale();         \
        TestClass tc;                                       \
        return QTest::qExec(&tc, argc, argv);               \
    }
