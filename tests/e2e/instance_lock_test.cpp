// One program per data directory: a second copy on the same directory is refused (exit code 3
// and who holds it), a lock left by a copy that died is free again, and separate directories
// (each temporary sandbox) do not meet.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/instance_lock.hpp"
#include "process_support.hpp"
#include "support.hpp"

namespace e2e = echolyte::e2e;
namespace app = echolyte::app;

namespace {

TEST(InstanceLock, ASecondHolderIsRefusedAndTheLockOfADeadOneIsFree) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path path = dir.path().toStdString();
    {
        auto first = app::InstanceLock::take(path);
        ASSERT_TRUE(first.lock) << first.error;
        auto second = app::InstanceLock::take(path);
        EXPECT_FALSE(second.lock);
        EXPECT_TRUE(second.held_elsewhere);
        EXPECT_EQ(second.holder_pid, static_cast<long long>(::getpid()));
        EXPECT_EQ(second.error, "Echolyte is already running with this data directory (pid " +
                                    std::to_string(::getpid()) + ")");
        // Another directory is another account's.
        QTemporaryDir other;
        EXPECT_TRUE(app::InstanceLock::take(other.path().toStdString()).lock);
    }
    // Released with its holder.
    EXPECT_TRUE(app::InstanceLock::take(path).lock);

    // A holder that dies without letting go (a crash) leaves a stale lock behind.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = app::InstanceLock::take(path);
        std::_Exit(held.lock ? 0 : 1);  // no destructor: the lock file stays
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(std::filesystem::exists(path / app::INSTANCE_LOCK_FILE));
    auto after_crash = app::InstanceLock::take(path);
    EXPECT_TRUE(after_crash.lock) << after_crash.error;
}

TEST(InstanceLock, ASecondHeadlessRunOnTheSameDataDirectoryExitsWithThree) {
    QTemporaryDir home;
    QTemporaryDir data;
    ASSERT_TRUE(home.isValid() && data.isValid());
    auto [program, prefix] = e2e::program_to_start();
    const QStringList args =
        prefix + QStringList{QStringLiteral("--headless"), QStringLiteral("--sandbox"),
                             QStringLiteral("--data-dir"), data.path()};
    QProcess first;
    first.setProcessEnvironment(e2e::process_env(home.path()));
    first.setProgram(program);
    first.setArguments(args);
    first.start();
    ASSERT_TRUE(first.waitForStarted(10000));
    std::string out;
    ASSERT_TRUE(e2e::wait_for(
        [&] {
            first.waitForReadyRead(50);
            out += first.readAllStandardOutput().toStdString();
            return out.find("✓ Ready — watching for new trades") != std::string::npos;
        },
        30000))
        << out;

    QProcess second;
    second.setProcessEnvironment(e2e::process_env(home.path()));
    second.setProgram(program);
    second.setArguments(args);
    second.start();
    ASSERT_TRUE(second.waitForFinished(20000));
    const std::string err = second.readAllStandardError().toStdString();
    const std::string second_out = second.readAllStandardOutput().toStdString();
    EXPECT_EQ(second.exitCode(), app::EXIT_ALREADY_RUNNING) << err << second_out;
    EXPECT_NE(err.find("Echolyte is already running with this data directory (pid " +
                       std::to_string(first.processId()) + ")"),
              std::string::npos)
        << err;
    EXPECT_EQ(second_out.find("Running"), std::string::npos);  // it never started a run

    // The first goes on undisturbed, and a run after it finds the directory free.
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
    QProcess third;
    third.setProcessEnvironment(e2e::process_env(home.path()));
    third.setProgram(program);
    third.setArguments(args + QStringList{QStringLiteral("--duration"), QStringLiteral("2")});
    third.start();
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitCode(), 0) << third.readAllStandardError().toStdString();
}

}  // namespace
