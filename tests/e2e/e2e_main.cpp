#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "app/cli_modes.hpp"
#include "engine/bot_worker.hpp"

// With "--cli" first, this program stands in for echolyte's modes without a window (the
// process-level tests run it so until the real program offers them); otherwise it runs the
// end-to-end tests.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--cli") == 0) {
        argv[1] = argv[0];
        --argc;
        ++argv;
        bool handled = false;
        const int rc = echolyte::app::run_cli_modes(argc, argv, handled);
        if (handled) return rc;
        std::fprintf(stderr, "only --headless runs here\n");
        return 2;
    }
    // Nothing in this process may reach the user's keyring: the session bus points nowhere.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/echolyte-test-bus", 1);
    QCoreApplication app(argc, argv);
    echolyte::engine::register_meta_types();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
