// The headless sandbox as its own process: exit codes, a clean stop on SIGTERM, nothing
// written to the user's home. Runs the echolyte program once its main() offers the
// command-line modes, else this test program in its stand-in mode (the same code).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <regex>

#include "process_support.hpp"
#include "sim/sandbox_market.hpp"
#include "support.hpp"

namespace e2e = echolyte::e2e;
namespace sim = echolyte::sim;

namespace {

// Runs the program as a child process with a temporary directory as its home and judges it from
// outside, by exit code, the text of its two output streams and the files in that home. SetUp
// prepares program and environment, a test adjusts the environment before start(), and finish()
// waits for the end and collects what is left of both streams. Output gathers in m_stdout and
// m_stderr across calls, so a test that starts the program more than once has to clear them in
// between.
class HeadlessProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        // A home of its own: a sandbox that wrote settings would leave them here.
        m_proc.setProcessEnvironment(e2e::process_env(m_home.path()));
        auto [program, prefix] = e2e::program_to_start();
        m_proc.setProgram(program);
        // Kept apart because setArguments() replaces the whole list: start() puts this prefix in
        // front of the arguments of every launch.
        m_args = prefix;
    }
    void TearDown() override {
        // Still running here means a test left early on a failed assertion; the child is killed so
        // that it does not outlive the test.
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    // Works on a copy of the environment and stores it back, so it reaches only a process started
    // afterwards, not one already running.
    void set_env(const std::string& key, const std::string& value) {
        auto env = m_proc.processEnvironment();
        env.insert(QString::fromStdString(key), QString::fromStdString(value));
        m_proc.setProcessEnvironment(env);
    }
    void start(const QStringList& args) {
        m_proc.setArguments(m_args + args);
        m_proc.start();
        // A failed ASSERT returns from this helper only. The calling test goes on, and its later
        // wait is what stops it.
        ASSERT_TRUE(m_proc.waitForStarted(10000));
    }
    /// Reads standard output until `part` shows (bounded).
    bool wait_for_output(const std::string& part, int ms) {
        return e2e::wait_for(
            [&] {
                // Waits in slices of 50 ms, so the condition is looked at again even while the
                // child prints nothing. What is read leaves the QProcess buffer, hence the
                // appending to m_stdout, which later checks search too.
                m_proc.waitForReadyRead(50);
                m_stdout += m_proc.readAllStandardOutput().toStdString();
                return m_stdout.find(part) != std::string::npos;
            },
            ms);
    }
    // False means a timeout, but also a process that had already ended before the call. The output
    // is collected in either case, so a failure message can show it.
    bool finish(int ms) {
        const bool done = m_proc.waitForFinished(ms);
        m_stdout += m_proc.readAllStandardOutput().toStdString();
        m_stderr += m_proc.readAllStandardError().toStdString();
        return done;
    }
    [[nodiscard]] bool home_untouched() const {
        std::error_code ec;
        // is_empty() runs first and fills ec; a directory that cannot be read counts as touched.
        return std::filesystem::is_empty(m_home.path().toStdString(), ec) && !ec;
    }

    // Declared before m_proc and so destroyed after it: the directory outlasts the process that
    // uses it as home.
    QTemporaryDir m_home;
    QProcess m_proc;
    QStringList m_args;
    std::string m_stdout;
    std::string m_stderr;
};

TEST_F(HeadlessProcess, DurationEndsTheRunWithExitCodeZero) {
    start({QStringLiteral("--headless"), QStringLiteral("--sandbox"), QStringLiteral("--duration"),
           QStringLiteral("7")});
    ASSERT_TRUE(finish(60000)) << m_stdout;
    SCOPED_TRACE(m_stdout + "\n--- stderr:\n" + m_stderr);
    EXPECT_EQ(m_proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_proc.exitCode(), 0);
    // Trader lines, copies, sells, a settlement and an auto-sale, as plain text.
    EXPECT_TRUE(std::regex_search(
        m_stdout,
        std::regex(R"((^|\n)INFO  \[\d\d:\d\d:\d\d\] ✓ Ready — watching for new trades\n)")));
    EXPECT_NE(m_stdout.find(" Tarvik "), std::string::npos);
    EXPECT_NE(m_stdout.find("] BUY "), std::string::npos);
    EXPECT_NE(m_stdout.find("] SELL "), std::string::npos);
    EXPECT_NE(m_stdout.find("] REDEEM "), std::string::npos);
    EXPECT_NE(m_stdout.find("] AUTO-SELL "), std::string::npos);
    EXPECT_NE(m_stdout.find("\nSTATS balance="), std::string::npos);
    EXPECT_NE(m_stdout.find("INFO  Stopping (duration reached)...\n"), std::string::npos);
    EXPECT_NE(m_stdout.find("INFO  Stopped.\n"), std::string::npos);
    // A clean end leaves nothing behind to complain about (the lock went before its directory).
    EXPECT_EQ(m_stderr, "");
    EXPECT_TRUE(home_untouched());
}

TEST_F(HeadlessProcess, SigtermStopsCleanly) {
    // No --duration here, so the signal is what has to end the run.
    start({QStringLiteral("--headless"), QStringLiteral("--sandbox")});
    ASSERT_TRUE(wait_for_output("✓ Ready — watching for new trades", 30000)) << m_stdout;
    m_proc.terminate();  // SIGTERM
    ASSERT_TRUE(finish(20000)) << m_stdout;
    SCOPED_TRACE(m_stdout + "\n--- stderr:\n" + m_stderr);
    EXPECT_EQ(m_proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_proc.exitCode(), 0);
    EXPECT_NE(m_stdout.find("INFO  Stopping (SIGTERM)...\n"), std::string::npos);
    EXPECT_NE(m_stdout.find("INFO  Stopped.\n"), std::string::npos);
    EXPECT_TRUE(home_untouched());
}

TEST_F(HeadlessProcess, WrongFlagsExitWithTwoAndTheUsage) {
    start({QStringLiteral("--headless"), QStringLiteral("--duration"), QStringLiteral("soon")});
    ASSERT_TRUE(finish(20000));
    EXPECT_EQ(m_proc.exitCode(), 2);
    EXPECT_NE(m_stderr.find("--duration needs a number of seconds above 0"), std::string::npos)
        << m_stderr;
    EXPECT_NE(m_stderr.find("Usage: echolyte"), std::string::npos);
    EXPECT_TRUE(m_stdout.empty());
}

TEST_F(HeadlessProcess, VersionIsPrintedWithoutADisplayOrSettings) {
    auto env = m_proc.processEnvironment();
    // process_env() sets the offscreen platform; without it and both display variables, a program
    // that set up its window system before looking at --version would fail here.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_proc.setProcessEnvironment(env);
    start({QStringLiteral("--version")});
    ASSERT_TRUE(finish(20000));
    EXPECT_EQ(m_proc.exitCode(), 0) << m_stderr;
    static const std::regex line(
        R"(^echolyte [0-9]+\.[0-9]+\.[0-9]+ \(commit ([0-9a-f]{12}(-modified)?|unknown)\)\n$)");
    EXPECT_TRUE(std::regex_match(m_stdout, line)) << m_stdout;
    EXPECT_TRUE(home_untouched());
}

TEST_F(HeadlessProcess, HeadlessWithoutSettingsSaysWhatIsMissing) {
    // Without --sandbox the settings are looked for in the home, which is empty. That gives exit
    // code 1, while malformed values give 2.
    start({QStringLiteral("--headless"), QStringLiteral("--duration"), QStringLiteral("5")});
    ASSERT_TRUE(finish(20000));
    EXPECT_EQ(m_proc.exitCode(), 1);
    EXPECT_NE(m_stderr.find("lack the private key or the wallet address"), std::string::npos)
        << m_stderr;
}

TEST_F(HeadlessProcess, MalformedKeyOrAddressExitsWithTwo) {
    // The setup window's rules: a run never starts on a key or an address it cannot use.
    const std::string key = "0x" + std::string(64, 'a');
    const std::string wallet = "0x" + std::string(40, '1');
    const std::string trader = "0x" + std::string(40, '2');
    struct Case {
        const char* name;
        std::string key, wallet, trader;
    };
    // Each row spoils one value and keeps the other two well formed, so the message must name that
    // one: a key of 63 digits instead of 64, a key with the prefix 0X, an address of 41 digits
    // instead of 40, and one ending in g, which is no hex digit.
    const Case cases[] = {
        {"PRIVATE_KEY", key.substr(0, 65), wallet, trader},
        {"PRIVATE_KEY", "0X" + key.substr(2), wallet, trader},
        {"WALLET_ADDRESS", key, wallet + "1", trader},
        {"TARGET_WALLET", key, wallet, "0x" + std::string(39, '2') + "g"},
    };
    const std::filesystem::path dir = m_home.path().toStdString() + "/.echolyte";
    std::filesystem::create_directories(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream truncates the file of the previous case and closes it at the end of
        // the statement, before the program starts.
        std::ofstream(dir / ".env")
            << "WALLET_ADDRESS=" << c.wallet << "\nTARGET_WALLET=" << c.trader << "\n";
        set_env("PRIVATE_KEY", c.key);
        // Two cases in a row expect the same PRIVATE_KEY message; without clearing, the second
        // could pass on the text of the first.
        m_stdout.clear();
        m_stderr.clear();
        start({QStringLiteral("--headless"), QStringLiteral("--duration"), QStringLiteral("5")});
        ASSERT_TRUE(finish(20000));
        EXPECT_EQ(m_proc.exitCode(), 2);
        EXPECT_NE(m_stderr.find(std::string(c.name) + " is not well formed"), std::string::npos)
            << m_stderr;
        // Looks for the first 40 digits after the prefix, so a message that shows the key
        // shortened is caught as well.
        EXPECT_EQ(m_stderr.find(c.key.substr(2, 40)), std::string::npos);  // never the key
        EXPECT_EQ(m_stdout.find("Running"), std::string::npos);
    }
}

TEST_F(HeadlessProcess, SavedSettingsWithSecretsFromTheEnvironment) {
    // A server without a credential store: the settings file names the wallets, the secrets
    // come from the environment. The market is the simulated one, in this process.
    sim::SandboxConfig config = e2e::fast_script(21);
    sim::SandboxMarket market(config);
    ASSERT_TRUE(market.start());
    const auto& id = market.identity();
    const std::filesystem::path dir = m_home.path().toStdString() + "/.echolyte";
    std::filesystem::create_directories(dir);
    const std::string saved = "WALLET_ADDRESS=" + id.funder + "\nTARGET_WALLET=" + id.trader +
                              "\nSIGNATURE_TYPE=2\nBET_RATIO=0.02\n";
    std::ofstream(dir / ".env") << saved;
    set_env("PRIVATE_KEY", id.private_key);
    set_env("ALCHEMY_KEY", id.node_key);
    // Points the child at the market in this process, which therefore has to keep running until
    // the child has ended.
    for (const auto& [k, v] : market.endpoint_env()) set_env(k, v);
    market.start_script();

    start({QStringLiteral("--headless"), QStringLiteral("--duration"), QStringLiteral("6")});
    const bool done = e2e::wait_for([&] { return m_proc.waitForFinished(20); }, 60000);
    // Comes before the assertion, so the market is stopped after a timeout too; TearDown then
    // kills the child.
    market.stop();
    ASSERT_TRUE(done);
    // The process has already ended, so the result says nothing; the call is there to collect the
    // output.
    finish(1000);
    SCOPED_TRACE(m_stdout + "\n--- stderr:\n" + m_stderr);
    EXPECT_EQ(m_proc.exitCode(), 0);
    // BET_RATIO=0.02 from the file shows as 2.0%, proof that the saved settings were read.
    EXPECT_NE(m_stdout.find("dry-run, copies are only booked, ratio 2.0%, copying " + id.trader),
              std::string::npos);
    EXPECT_EQ(m_stdout.find("Sandbox"), std::string::npos);
    EXPECT_NE(m_stdout.find(" Tarvik "), std::string::npos);
    EXPECT_NE(m_stdout.find("] BUY "), std::string::npos);
    // Nothing was written: the file is as it was, and no secret reached it.
    std::ifstream file(dir / ".env");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text, saved);
    // Searched without its 0x prefix, so the key is found in either form.
    EXPECT_EQ(m_stdout.find(id.private_key.substr(2)), std::string::npos);
}

}  // namespace
