#pragma once

#include <QApplication>

namespace echolyte::bench {

/// One application object for the whole benchmark run (the window benchmarks need widgets),
/// headless unless told otherwise, in the Fusion style. Never destroyed: the process ends with
/// it.
inline void ensure_app() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "echolyte_bench";
    static char* argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
}

}  // namespace echolyte::bench
