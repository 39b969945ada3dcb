#include "ui/help_dialogs.hpp"

#include <QMessageBox>

#include "core/version.hpp"
#include "settings/paths.hpp"
#include "settings/settings.hpp"
#include "ui/i18n.hpp"
#include "ui/theme.hpp"

namespace echolyte::ui {

namespace {

/// The repository holds no licence: the program is not licensed to anyone.
constexpr const char* LICENCE_LINE = "All rights reserved";

QString view(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void show_box(QWidget* parent, const QString& name, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.setObjectName(name);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setIconPixmap(make_icon().pixmap(48, 48));
    // The window's theme: a dialog is a window of its own and would not inherit it.
    box.setStyleSheet(QString::fromUtf8(DARK_STYLE));
    box.exec();
}

}  // namespace

QString about_text() {
    // The version line is what `echolyte --version` prints.
    const QString version = QStringLiteral("echolyte %1 (commit %2)")
                                .arg(view(core::program_version()), view(core::build_commit()));
    return QStringLiteral("Echolyte\n") + tx("dlg_about_what") + QStringLiteral("\n\n") + version +
           QStringLiteral("\n") + QString::fromLatin1(LICENCE_LINE) + QStringLiteral("\n\n") +
           tx("dlg_about_data_dir") + QStringLiteral(":\n") +
           settings::to_qstring(settings::app_data_dir());
}

void show_about(QWidget* parent) {
    show_box(parent, QStringLiteral("about-box"), tx("dlg_about_title"), about_text());
}

void show_shortcuts(QWidget* parent, const std::vector<std::pair<QString, QString>>& shortcuts) {
    QString text;
    for (const auto& [command, keys] : shortcuts) {
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += keys + QStringLiteral("  —  ") + command;
    }
    show_box(parent, QStringLiteral("shortcuts-box"), tx("dlg_shortcuts_title"), text);
}

}  // namespace echolyte::ui
