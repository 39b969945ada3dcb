#pragma once

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>

#include "support.hpp"

namespace echolyte::e2e {

/// The environment of the program started as a process of its own: `home` as its home, no
/// session bus, no display, the sandbox at the tests' pace and the tests' short cadences.
inline QProcessEnvironment process_env(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/echolyte-test-bus"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ECHOLYTE_SANDBOX_PACE"), QStringLiteral("8"));
    for (const auto& [k, v] : FAST_CADENCES)
        env.insert(QString::fromStdString(k), QString::fromStdString(v));
    return env;
}

/// The program to start and the arguments that go before its own: the echolyte program once
/// its main() offers the command-line modes, else this test program in its stand-in mode (the
/// same code).
inline std::pair<QString, QStringList> program_to_start() {
    const std::string program = ECHOLYTE_E2E_PROGRAM;
    if (program.empty())
        return {QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--cli")}};
    return {QString::fromStdString(program), QStringList{}};
}

}  // namespace echolyte::e2e
