#include <cstdlib>

#include <gtest/gtest.h>
#include <QCoreApplication>

int main(int argc, char** argv) {
    // Nothing in this process may reach the user's real keyring: the session bus points at a
    // socket that does not exist, so the credential store is unreachable here, exactly as on a
    // machine without one. The Secret Service tests run their operations in child processes
    // attached to a private keyring.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/echolyte-test-bus", 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("KDE_FULL_SESSION");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
