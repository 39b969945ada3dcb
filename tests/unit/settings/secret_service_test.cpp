// The credential store against a real Secret Service: gnome-keyring in a private D-Bus session
// that the fixture starts and stops. The settings operations run in child processes
// (echolyte_settings_probe) attached to that session, so what persists between runs is checked the
// way a restart of the program would see it.

#include <sys/stat.h>
#if defined(__linux__)
#include <sys/prctl.h>

#include <csignal>
#endif

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "test_support.hpp"

namespace echolyte::settings::test {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// Nothing here defines the macro: the build has to supply it as a string literal with the path of
// the probe executable.
constexpr const char* PROBE = ECHOLYTE_SETTINGS_PROBE;

/// Output of one probe run: its "name=value" lines in order.
struct ProbeOutput {
    // Repeated names are kept, for example when a run has two "read" commands.
    Lines lines;
    std::string error;  // empty when the probe ran and exited with 0

    // Returns the first match. A name that was not printed gives "<missing save.ok>" or the like,
    // which differs from a printed empty value and names the absent line when an expectation
    // fails.
    [[nodiscard]] std::string get(const std::string& name) const {
        for (const auto& [k, v] : lines) {
            if (k == name) return v;
        }
        return "<missing " + name + ">";
    }
    // Cuts the five characters of "load.", so "load.LANG" becomes "LANG". The printed order is
    // kept because the tests compare the order of the entries as well.
    [[nodiscard]] Lines loaded() const {
        Lines out;
        for (const auto& [k, v] : lines) {
            if (k.rfind("load.", 0) == 0) out.emplace_back(k.substr(5), v);
        }
        return out;
    }
};

// Blocks until the probe ends and reports trouble through the error field instead of a test
// assertion, so start() can call it repeatedly while the keyring is still coming up.
ProbeOutput run_probe(const QProcessEnvironment& env, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString::fromLatin1(PROBE), args);
    ProbeOutput out;
    // A missing executable fails the first wait and a hung probe the second. The wait after kill()
    // lets the process end before p is destroyed.
    if (!p.waitForStarted(10'000) || !p.waitForFinished(60'000)) {
        p.kill();
        p.waitForFinished(5'000);
        out.error = "probe did not finish";
        return out;
    }
    // The lines printed before a failing command are still parsed below, so a caller can get both
    // an error and part of the output.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        out.error = "probe failed: " + p.readAllStandardError().toStdString();
    }
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        // The piece after the last line break is empty and has no '=', so it is skipped. Cutting
        // at the first '=' keeps any later ones in the value.
        const auto eq = line.indexOf('=');
        if (eq < 0) continue;
        out.lines.emplace_back(line.left(eq).toStdString(), line.mid(eq + 1).toStdString());
    }
    return out;
}

/// A private session bus with an unlocked login keyring; stops both daemons when destroyed.
class SecretServiceSession {
  public:
    /// Empty when the session is up; else why not.
    std::string start() {
        // Neither path is checked here: the fixture calls missing_tools() first, and an empty path
        // would show up as a daemon that did not start.
        const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring =
            QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (!m_dir.isValid()) return "no temporary directory";
        const QDir root(m_dir.path());
        // Each directory replaces one of the user's own in the environment built below, so the
        // keyring files end up in the temporary directory and vanish with it.
        for (const char* sub : {"run", "data", "config", "cache", "home"}) root.mkpath(sub);
        // The runtime directory is expected to be accessible to its owner only, and mkpath gives
        // no such promise.
        QFile::setPermissions(root.filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // No service directories: nothing is activated behind the test's back, and a keyring
        // prompt (which needs an activated prompter) fails at once instead of waiting.
        QFile conf(root.filePath("bus.conf"));
        if (!conf.open(QIODevice::WriteOnly)) return "cannot write the bus configuration";
        conf.write(
            QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                "<auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                .arg(root.filePath("bus"))
                .toUtf8());
        // Closing flushes the buffered text; the daemon must find the complete configuration when
        // it starts.
        conf.close();

        // The modifier is applied when the child is launched, so it has to be set before start().
        die_with_parent(m_bus);
        die_with_parent(m_keyring);
        // With --nofork the daemon stays the direct child of m_bus, which lets the destructor stop
        // it. The 1 is the file descriptor the address goes to, standard output.
        m_bus.start(bus, {QStringLiteral("--config-file=") + conf.fileName(),
                          QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(10'000)) return "dbus-daemon did not start";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits for a whole line, not just for some bytes, so a half-written address is never
        // taken. The daemon gets about ten seconds for it.
        while (!m_bus.canReadLine() && std::chrono::steady_clock::now() < deadline) {
            m_bus.waitForReadyRead(500);
        }
        const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
        if (address.isEmpty()) {
            return "dbus-daemon printed no address: " + m_bus.readAllStandardError().toStdString();
        }

        m_env = QProcessEnvironment::systemEnvironment();
        // These variables describe the desktop session the tests were started from. They are
        // removed so that the children do not act on it or reach its keyring.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                                 "KDE_FULL_SESSION", "GNOME_KEYRING_CONTROL"}) {
            m_env.remove(QString::fromLatin1(name));
        }
        // The probes and lock() use this same environment, which is what ties them to the private
        // bus.
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath("run"));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath("data"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath("config"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath("cache"));
        m_env.insert(QStringLiteral("HOME"), root.filePath("home"));

        // --unlock reads the password on standard input and creates (or unlocks) the login
        // keyring with it, which becomes the default collection.
        m_keyring.setProcessEnvironment(m_env);
        // With --foreground the daemon remains the child of m_keyring, so state() and terminate()
        // act on the real process.
        m_keyring.start(keyring, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                  QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(10'000)) return "gnome-keyring-daemon did not start";
        std::random_device rd;
        // Two draws make one 64-bit number, sent as decimal digits. The cast applies before the
        // shift, so the upper half is not lost. The password is not kept, so after lock() nothing
        // here can unlock the keyring again.
        m_keyring.write(QByteArray::number(static_cast<qulonglong>(rd()) << 32 | rd()));
        m_keyring.waitForBytesWritten(5'000);  // no event loop runs here to flush it
        // End of input tells the daemon that the password is complete.
        m_keyring.closeWriteChannel();

        // A started process does not yet mean that the service answers, so readiness is asked
        // through the probe, the same way the tests will use it. The limit is checked between
        // attempts, so the last one may run past it.
        const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string last;
        while (std::chrono::steady_clock::now() < ready_by) {
            // Ends the wait at once with the daemon's own message instead of using up the twenty
            // seconds.
            if (m_keyring.state() == QProcess::NotRunning) {
                return "gnome-keyring-daemon exited: " +
                       m_keyring.readAllStandardError().toStdString();
            }
            const ProbeOutput out = run_probe(m_env, {QStringLiteral("available")});
            // A failed probe yields "<missing available>" here, which counts as not ready and
            // leads to another attempt.
            if (out.get("available") == "1") return {};
            last = out.error;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return "the keyring never answered on the private bus " + last + " " +
               m_keyring.readAllStandardError().toStdString();
    }

    // The keyring goes first because it is a client of the bus. Each daemon gets five seconds to
    // end by itself before it is killed. One that was never started is skipped, so this also works
    // after start() gave up early.
    ~SecretServiceSession() {
        for (QProcess* p : {&m_keyring, &m_bus}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5'000)) {
                p->kill();
                p->waitForFinished(5'000);
            }
        }
    }

    // Empty until start() has read the bus address, so it is of use only after a successful start.
    [[nodiscard]] const QProcessEnvironment& env() const { return m_env; }

    /// Locks the login keyring, as the desktop does after a time-out or on screen lock.
    bool lock() {
        // With --print-reply the tool waits for the answer and exits with a non-zero code on an
        // error reply, so true means that the service accepted the call.
        QProcess send;
        send.setProcessEnvironment(m_env);
        send.start(QStandardPaths::findExecutable(QStringLiteral("dbus-send")),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.freedesktop.secrets"),
                    QStringLiteral("/org/freedesktop/secrets"),
                    QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                    QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
        return send.waitForFinished(10'000) && send.exitCode() == 0;
    }

  private:
    // A crashed or killed test run must not leave daemons behind.
    static void die_with_parent(QProcess& p) {
#if defined(__linux__)
        // Runs in the child between fork and exec, where only simple system calls are allowed; the
        // setting survives the exec. The kernel ties it to the thread that launched the child, so
        // start() must be called from a thread that outlives the session.
        p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#else
        (void)p;
#endif
    }

    // Declared first and so destroyed last: the daemons' files are removed only after both
    // processes have been stopped.
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QProcessEnvironment m_env;
};

// Returns the name of the first tool not found, or an empty string when all three are there. The
// fixture uses a non-empty result as the reason to skip.
std::string missing_tools() {
    for (const char* tool : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            return std::string(tool) + " is not installed";
        }
    }
    return {};
}

// One keyring session serves the whole suite because starting it is slow. Tests stay apart through
// a fresh data directory and a service name of their own.
class SecretService : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        // The results are only stored here; each SetUp turns them into a skip or a failure, so
        // every test reports the reason itself.
        s_missing = missing_tools();
        if (!s_missing.empty()) return;
        s_session = std::make_unique<SecretServiceSession>();
        s_error = s_session->start();
    }
    // Stops the daemons when the suite ends rather than during static destruction. After a skipped
    // suite the pointer is null and nothing happens.
    static void TearDownTestSuite() { s_session.reset(); }

  protected:
    void SetUp() override {
        if (!s_missing.empty()) GTEST_SKIP() << s_missing;
        // The packages are there, so a keyring that does not come up is a real failure.
        ASSERT_TRUE(s_error.empty()) << s_error;
        ASSERT_TRUE(m_tmp.isValid());
        m_dir = fs::path(m_tmp.path().toStdString());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name makes the service unique, for example
        // "EcholyteTest.AnOldFilesSecretMovesToTheStoreWithTheNextSave", so entries left in the
        // shared keyring cannot affect another test.
        m_service = std::string("EcholyteTest.") + info->name();
    }

    /// Runs the probe on this test's data directory and credential service.
    ProbeOutput probe(QStringList commands, bool real_service_name = false,
                      const SecretServiceSession* session = nullptr) {
        // The options must precede the commands, because the probe stops looking for options at
        // the first command.
        QStringList args = {QStringLiteral("--data-dir"), QString::fromStdString(m_dir.string()),
                            QStringLiteral("--timeout-ms"), QStringLiteral("20000")};
        // Without --service the probe keeps the store's default name, which is what the caller
        // asks for with real_service_name.
        if (!real_service_name)
            args << QStringLiteral("--service") << QString::fromStdString(m_service);
        args += commands;
        ProbeOutput out = run_probe((session != nullptr ? session : s_session.get())->env(), args);
        // An ASSERT macro cannot be used in a function that returns a value, so the test goes on
        // and its later expectations may fail too.
        EXPECT_TRUE(out.error.empty()) << out.error;
        return out;
    }

    [[nodiscard]] fs::path file() const { return m_dir / ".env"; }

    // Shared by all tests of the suite and written once in SetUpTestSuite; the members after these
    // are new for each test.
    static inline std::string s_missing;
    static inline std::string s_error;
    static inline std::unique_ptr<SecretServiceSession> s_session;
    QTemporaryDir m_tmp;
    fs::path m_dir;
    std::string m_service;
};

TEST_F(SecretService, SecretsLiveInTheStoreAndSurviveTheProcess) {
    // The production service name: this keyring is private to the test.
    ProbeOutput out = probe({"save", "WALLET_ADDRESS=0xw", "PRIVATE_KEY=0xpk-1",
                             "ALCHEMY_KEY=alchemy_key-1", "LANG=ko"},
                            true);
    // The four values cover both kinds: two are kept in the store and two go to the file, in the
    // order they were given.
    EXPECT_EQ(out.get("save.ok"), "1") << out.get("save.error");
    EXPECT_EQ(out.get("save.memory_only"), "0");
    EXPECT_EQ(read_text(file()), "WALLET_ADDRESS=0xw\nLANG=ko\n");
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask leaves the nine permission bits: read and write for the owner, nothing for the
    // others.
    EXPECT_EQ(st.st_mode & 0777U, 0600U);

    out = probe({"load", "needs-setup", "read", "PRIVATE_KEY"}, true);
    // A new process joins both sources: the file's keys come first in file order, then the
    // secrets.
    EXPECT_EQ(out.loaded(), (Lines{{"WALLET_ADDRESS", "0xw"},
                                   {"LANG", "ko"},
                                   {"PRIVATE_KEY", "0xpk-1"},
                                   {"ALCHEMY_KEY", "alchemy_key-1"}}));
    EXPECT_EQ(out.get("needs_setup"), "0");
    EXPECT_EQ(out.get("read.value"), "0xpk-1");

    // Another service does not see these entries.
    EXPECT_EQ(probe({"read", "PRIVATE_KEY"}).get("read.status"), "not_found");

    // A new value replaces the stored one.
    out = probe({"save", "PRIVATE_KEY=0xpk-2", "load"}, true);
    EXPECT_EQ(out.get("save.ok"), "1");
    // Read in another process, so the answer must come from the keyring and not from the memory of
    // the run that saved it.
    EXPECT_EQ(probe({"read", "PRIVATE_KEY"}, true).get("read.value"), "0xpk-2");
    EXPECT_EQ(read_text(file()), "WALLET_ADDRESS=0xw\nLANG=ko\n");
}

TEST_F(SecretService, AnOldFilesSecretMovesToTheStoreWithTheNextSave) {
    write_text(file(), "# note\nPRIVATE_KEY=0xlegacy\nA=1\nALCHEMY_KEY=old-alchemy\n");
    // Before any save the secrets are read from the file and keep their places between the other
    // keys.
    ProbeOutput out = probe({"load"});
    EXPECT_EQ(out.loaded(),
              (Lines{{"PRIVATE_KEY", "0xlegacy"}, {"A", "1"}, {"ALCHEMY_KEY", "old-alchemy"}}));

    // This save names no secret, yet it moves both old ones to the store. Their lines and the
    // comment disappear from the file, and only A and the new key remain.
    out = probe({"save", "BET_RATIO=0.02"});
    EXPECT_EQ(out.get("save.ok"), "1") << out.get("save.error");
    EXPECT_EQ(out.get("save.memory_only"), "0");
    EXPECT_EQ(read_text(file()), "A=1\nBET_RATIO=0.02\n");

    out = probe({"read", "PRIVATE_KEY", "load"});
    EXPECT_EQ(out.get("read.value"), "0xlegacy");
    // The secrets now follow the file's keys, whereas PRIVATE_KEY came first while it was still in
    // the file.
    EXPECT_EQ(out.loaded(), (Lines{{"A", "1"},
                                   {"BET_RATIO", "0.02"},
                                   {"PRIVATE_KEY", "0xlegacy"},
                                   {"ALCHEMY_KEY", "old-alchemy"}}));
}

TEST_F(SecretService, AStoredValueReplacesTheFilesButAnEmptyOneDoesNot) {
    ASSERT_EQ(probe({"save", "PRIVATE_KEY=0xstored"}).get("save.ok"), "1");
    // Writing the file directly puts a second, different value beside the stored one, which a
    // normal save would not leave behind.
    write_text(file(), "WALLET_ADDRESS=0xw\nPRIVATE_KEY=0xin-file\n");
    EXPECT_EQ(probe({"load"}).loaded(),
              (Lines{{"WALLET_ADDRESS", "0xw"}, {"PRIVATE_KEY", "0xstored"}}));

    ASSERT_EQ(probe({"save", "PRIVATE_KEY="}).get("save.ok"), "1");
    // Only the value is checked, not the status, so an empty entry and a removed one would both
    // satisfy this line.
    EXPECT_EQ(probe({"read", "PRIVATE_KEY"}).get("read.value"), "");
    write_text(file(), "PRIVATE_KEY=0xin-file\nWALLET_ADDRESS=0xw\n");
    const ProbeOutput out = probe({"load", "needs-setup"});
    // The file's value counts again because the store has nothing to put in its place, and it is
    // enough for setup to be complete.
    EXPECT_EQ(out.loaded(), (Lines{{"PRIVATE_KEY", "0xin-file"}, {"WALLET_ADDRESS", "0xw"}}));
    EXPECT_EQ(out.get("needs_setup"), "0");
}

TEST_F(SecretService, LockedKeyringWriteIsReportedAndNothingLeaksToTheFile) {
    SecretServiceSession locked;  // a keyring of its own, so the others stay unlocked
    ASSERT_EQ(locked.start(), "");
    ASSERT_TRUE(locked.lock());
    // Save and load share one run on purpose, since the secret is held only in the memory of that
    // process.
    const ProbeOutput out =
        probe({"save", "WALLET_ADDRESS=0xw", "PRIVATE_KEY=0xsecret", "load", "needs-setup"}, false,
              &locked);
    EXPECT_EQ(out.get("save.ok"), "0");
    EXPECT_NE(out.get("save.error"), "");
    // The message may reach a user or a log, so it must not contain the value that could not be
    // stored.
    EXPECT_EQ(out.get("save.error").find("0xsecret"), std::string::npos);
    EXPECT_EQ(out.get("save.memory_only"), "1");
    // Usable for the rest of this run, never written in the clear.
    EXPECT_EQ(out.get("load.PRIVATE_KEY"), "0xsecret");
    EXPECT_EQ(out.get("needs_setup"), "0");
    // The plain setting is written even though the save as a whole reported a failure.
    EXPECT_EQ(read_text(file()), "WALLET_ADDRESS=0xw\n");
    // The next start asks for it again.
    EXPECT_EQ(probe({"needs-setup"}, false, &locked).get("needs_setup"), "1");
}

// Stands outside the fixture because it needs none of the daemons, so it also runs where the
// keyring tools are not installed.
TEST(NoSecretService, SecretsAreGoneAfterARestartAndNeverInTheFile) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A path with no socket behind it makes the connection fail, even if the machine running the
    // tests has a working keyring.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/echolyte-no-bus"));
    env.remove(QStringLiteral("DISPLAY"));
    const QStringList base = {QStringLiteral("--data-dir"), tmp.path()};

    // Within this run the secret is found in memory, so needs-setup answers 0 although the file
    // holds only the address.
    ProbeOutput out = run_probe(env, base + QStringList{"available", "save", "PRIVATE_KEY=0xpk",
                                                        "WALLET_ADDRESS=0xw", "needs-setup"});
    ASSERT_TRUE(out.error.empty()) << out.error;
    EXPECT_EQ(out.get("available"), "0");
    EXPECT_EQ(out.get("save.ok"), "1") << out.get("save.error");
    EXPECT_EQ(out.get("save.memory_only"), "1");
    EXPECT_EQ(out.get("needs_setup"), "0");
    EXPECT_EQ(read_text(fs::path(tmp.path().toStdString()) / ".env"), "WALLET_ADDRESS=0xw\n");

    // The same directory in a new process: the address is read from the file, the key is gone, and
    // setup is needed again.
    out = run_probe(env, base + QStringList{"needs-setup"});
    EXPECT_EQ(out.get("needs_setup"), "1");
}

}  // namespace
}  // namespace echolyte::settings::test
