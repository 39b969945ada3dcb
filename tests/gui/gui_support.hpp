#pragma once

// Shared set-up of the GUI tests: a private settings directory and catalogue folder, no
// credential store, fixed language, and a way to answer modal dialogs.

#include <functional>
#include <map>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include "settings/credential_store.hpp"
#include "settings/paths.hpp"
#include "settings/settings.hpp"
#include "settings/translation.hpp"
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
