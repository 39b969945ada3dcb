/*
 * Checks the .env settings layer inside the test process, from parsing and formatting text to
 * merging saves, atomic owner-only writes, the data directory rule and the export to the
 * environment. The file tests seed a file in a test directory, call the load or save functions,
 * and compare either the ordered entries or the exact bytes on disk. Several tests change state
 * that belongs to the whole process, such as the directory override, the commit hook, environment
 * variables and the numeric locale, so the order of setting and restoring matters there.
 */
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QProcess>
#include <QStandardPaths>

#include "core/env.hpp"
#include "test_support.hpp"

namespace echolyte::settings::test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Returns 0 when the path cannot be read, which fails a comparison with a real mode. The mask
// includes the set-id and sticky bits, so a match with 0600 means that those are clear as well.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777U;
}

// ---- file format -------------------------------------------------------------------------

struct ParseCase {
    // Printed when the case fails, since the texts themselves are hard to tell apart.
    const char* name;
    std::string text;
    Entries expected;
};

TEST(EnvFormat, ParsesLinesAsTheFileFormatSays) {
    const std::vector<ParseCase> cases = {
        {"trimmed key and value", "  KEY = value  ", {{"KEY", "value"}}},
        {"split at the first =", "KEY=a=b", {{"KEY", "a=b"}}},
        {"empty value", "KEY=", {{"KEY", ""}}},
        {"comment", "# note", {}},
        {"indented comment", "   # A=1", {}},
        {"no =", "just some words", {}},
        {"empty key", "=value", {{"", "value"}}},
        {"tabs", "\tK\t=\t v \t", {{"K", "v"}}},
        {"quotes kept", "A=\"quoted\"\nB='x'", {{"A", "\"quoted\""}, {"B", "'x'"}}},
        {"LF, CR LF and CR endings",
         "A=1\r\nB=2\rC=3\nD=4",
         {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}},
        {"empty lines", "\n\r\n\rA=1\n\n", {{"A", "1"}}},
        {"later value, first place", "B=1\nA=2\nB=3", {{"B", "3"}, {"A", "2"}}},
        {"UTF-8 value", "NAME=Türkçe 中文", {{"NAME", "Türkçe 中文"}}},
    };
    // Entries is a vector, so the order is compared too: "B=1, A=2, B=3" must give B with 3 and
    // then A, not A first.
    for (const auto& c : cases) {
        EXPECT_EQ(entries(parse_env_text(c.text)), c.expected) << c.name;
    }
}

TEST(EnvFormat, DropsLinesThatCannotBeDecoded) {
    // Ten MiB of plain letters is valid text, yet C is absent from the expected result: length
    // alone is enough for a line to be dropped.
    const std::string huge_line = "C=" + std::string(10 * 1024 * 1024, 'x') + "\n";
    // The explicit length of 12 keeps the bytes after the zero, where a plain literal would end. E
    // holds an overlong form and F an encoded surrogate, both invalid in UTF-8. A and D around
    // them show that a bad line does not take its neighbours with it.
    const std::string text = std::string("A=1\n") + "B=\xff\xfe bad\n" + huge_line +
                             std::string("G=\0\x01garbage\n", 12) + "E=\xc0\xaf\n" +
                             "F=\xed\xa0\x80\n" + "D=2\r\n";
    EXPECT_EQ(entries(parse_env_text(text)), (Entries{{"A", "1"}, {"D", "2"}}));
}

TEST(EnvFormat, WritesOneLinePerEntryAndALoneLfForNone) {
    Settings s;
    // No entries still give one line break, not an empty text.
    EXPECT_EQ(format_env(s), "\n");
    s.set("A", "1");
    // An empty key is a legal entry and is written as "=x", the form the parser reads back.
    s.set("", "x");
    s.set("B", "\"q\"");
    EXPECT_EQ(format_env(s), "A=1\n=x\nB=\"q\"\n");
}

// ---- load and save -----------------------------------------------------------------------

class SettingsFile : public DataDirTest {};

TEST_F(SettingsFile, MissingFileReadsAsEmptySettings) {
    // A missing file is no error, and settings without a key and an address count as not set up.
    EXPECT_TRUE(load_env().empty());
    EXPECT_TRUE(needs_setup());
}

TEST_F(SettingsFile, LoadsTheFileInOrderOfFirstAppearance) {
    write_env("BET_RATIO=0.01\nA=1\nBET_RATIO=0.02\n");
    EXPECT_EQ(entries(load_env()), (Entries{{"BET_RATIO", "0.02"}, {"A", "1"}}));
}

TEST_F(SettingsFile, UndecodableFileReadsAsItsReadableLines) {
    std::string text = "WALLET_ADDRESS=0xabc\n";
    // A line of zero bytes, one of invalid bytes and one of ten MiB lie between two good lines,
    // and reading must go on past all three.
    text += std::string(4096, '\0') + "\n\xff\xfe\xfd=\x80\n" + std::string(10 * 1024 * 1024, 'z');
    text += "\nLANG=ru";
    write_env(text);
    EXPECT_EQ(entries(load_env()), (Entries{{"WALLET_ADDRESS", "0xabc"}, {"LANG", "ru"}}));
}

TEST_F(SettingsFile, SaveMergesInPlaceAndDropsCommentsAndBlankLines) {
    write_env("# note\nA=1\n\nBET_RATIO=0.01\nB=2\n");
    // The changed key keeps its place between A and B. Since no secret is involved, nothing is
    // reported as held in memory only.
    const SaveResult r = save_env({{"BET_RATIO", "0.02"}});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.secrets_in_memory_only);
    EXPECT_EQ(read_text(file()), "A=1\nBET_RATIO=0.02\nB=2\n");
}

TEST_F(SettingsFile, SaveAppendsNewKeysInTheGivenOrderAndWritesDuplicatesOnce) {
    write_env("M=0\r\nK=1\r\nM=2\r\n");
    // M occurs twice and is written once, at its first place with its last value, 2. K is changed
    // in place, then Z and A follow as given, not sorted. The CR LF endings become LF.
    ASSERT_TRUE(save_env({{"Z", "1"}, {"A", "2"}, {"K", "3"}}).ok);
    EXPECT_EQ(read_text(file()), "M=2\nK=3\nZ=1\nA=2\n");
}

TEST_F(SettingsFile, EmptySaveWritesALoneLf) {
    ASSERT_TRUE(save_env({}).ok);  // no file yet: the directory is created too
    EXPECT_EQ(read_text(file()), "\n");
    // An existing empty file must give the same result as no file at all.
    write_env("");
    ASSERT_TRUE(save_env({}).ok);
    EXPECT_EQ(read_text(file()), "\n");
}

TEST_F(SettingsFile, EmptyKeyIsWrittenBackAndSkippedByTheExport) {
    write_env("=value\nECHOLYTE_TEST_AFTER_EMPTY=1\n");
    ASSERT_TRUE(save_env({}).ok);
    EXPECT_EQ(read_text(file()), "=value\nECHOLYTE_TEST_AFTER_EMPTY=1\n");
    const Settings s = load_env();
    ASSERT_TRUE(s.contains(""));
    export_settings(s);
    // This variable stands after the empty key in the file, so finding it shows that the export
    // passes over that entry and does not stop there.
    EXPECT_EQ(core::env_raw("ECHOLYTE_TEST_AFTER_EMPTY"), "1");
    EXPECT_EQ(core::env_raw(""), std::nullopt);
}

TEST_F(SettingsFile, QuotesStayInTheMapAndTheReadersStripThem) {
    write_env("ECHOLYTE_TEST_QUOTED=\"0xAbC\"\nECHOLYTE_TEST_MIXED='\"x\"'\n");
    const Settings s = load_env();
    EXPECT_EQ(*s.find("ECHOLYTE_TEST_QUOTED"), "\"0xAbC\"");
    export_settings(s);
    EXPECT_EQ(core::env_raw("ECHOLYTE_TEST_QUOTED"), "\"0xAbC\"");
    // Quotes are taken off only when the value is read: env_raw still shows them after the export.
    // In the mixed case both layers go, so '"x"' becomes x.
    EXPECT_EQ(core::env_value("ECHOLYTE_TEST_QUOTED"), "0xAbC");
    EXPECT_EQ(core::env_or_empty("ECHOLYTE_TEST_MIXED"), "x");
}

TEST_F(SettingsFile, ValuesThatWouldNotReadBackAreRefused) {
    write_env("A=1\n");
    // Each pair would read back as something else. A value "x\rB=2" would add a second setting
    // because CR ends a line, the key "A=B" would be cut at its first '=', and " #A" would turn
    // into a comment. The length of 3 keeps the zero byte inside the last value.
    for (const auto& [key, value] : Entries{{"A", "x\ny"},
                                            {"A", "x\rB=2"},
                                            {"A=B", "1"},
                                            {"K\n", "1"},
                                            {" #A", "1"},
                                            {"A", std::string("a\0b", 3)}}) {
        const SaveResult r = save_env({{key, value}});
        EXPECT_FALSE(r.ok) << key;
        EXPECT_FALSE(r.error.empty());
    }
    // A refused save must leave the file exactly as it was.
    EXPECT_EQ(read_text(file()), "A=1\n");
}

TEST_F(SettingsFile, NeedsSetupLooksAtTheKeyAndTheAddressAsStored) {
    struct Case {
        std::string file;
        bool needs;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"PRIVATE_KEY=k\n", true},
        {"WALLET_ADDRESS=0xw\n", true},
        {"PRIVATE_KEY=k\nWALLET_ADDRESS=\n", true},
        {"PRIVATE_KEY=\nWALLET_ADDRESS=0xw\n", true},
        {"PRIVATE_KEY=k\nWALLET_ADDRESS=0xw\n", false},
        {"PRIVATE_KEY=\"\"\nWALLET_ADDRESS=not-an-address\n", false},  // quotes count, form doesn't
    };
    for (const auto& c : cases) {
        write_env(c.file);
        EXPECT_EQ(needs_setup(), c.needs) << c.file;
        // The form without an argument and the one given loaded settings must agree in every case.
        EXPECT_EQ(needs_setup(load_env()), c.needs) << c.file;
    }
}

TEST_F(SettingsFile, UnreadableFileLoadsEmptyAndASaveReportsTheFailure) {
    // Unlike removed read permission, this also makes reading fail when the tests run as root.
    fs::create_directories(file());  // ".env" is a directory
    EXPECT_TRUE(load_env().empty());
    const SaveResult r = save_env({{"A", "1"}});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    // The failed save must not have removed the directory or put a file in its place.
    EXPECT_TRUE(fs::is_directory(file()));
}

// ---- atomic, owner-only writes -------------------------------------------------------------

TEST_F(SettingsFile, SaveInterruptedBeforeTheRenameLeavesTheOldFileIntact) {
    write_env("A=1\nB=2\n");
    bool hook_ran = false;
    // The hook is called during the save, before the new text replaces the old file, and its
    // return value decides whether the save goes on.
    set_before_commit_hook([&] {
        hook_ran = true;
        // The new text is complete in a private temporary file (unnamed where the system
        // supports it, else beside the old one); the old file is still untouched, so a crash
        // now loses nothing.
        EXPECT_EQ(read_text(file()), "A=1\nB=2\n");
        int temporaries = 0;
        // An unnamed temporary file does not show up in the listing, so finding none is as good as
        // finding one.
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            if (entry.path() == file()) continue;
            ++temporaries;
            EXPECT_EQ(read_text(entry.path()), "A=9\nB=2\n");
            EXPECT_EQ(mode_of(entry.path()), 0600U);
        }
        EXPECT_LE(temporaries, 1);
        return false;  // stop here, as a crash would
    });
    const SaveResult r = save_env({{"A", "9"}});
    // Without this the test could pass with none of the checks inside the hook having run.
    EXPECT_TRUE(hook_ran);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(read_text(file()), "A=1\nB=2\n");

    // An empty function removes the hook; otherwise the next save would be stopped as well.
    set_before_commit_hook({});
    ASSERT_TRUE(save_env({{"A", "9"}}).ok);
    EXPECT_EQ(read_text(file()), "A=9\nB=2\n");
    // Only the settings file remains, so neither the stopped save nor the finished one left a
    // temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(SettingsFile, FileIsOwnerOnlyAndTheNewDirectoryToo) {
    // The parents do not exist yet, so the call has to create the whole chain, not just the last
    // directory.
    const fs::path parent = m_dir.parent_path() / "deep" / "er";
    set_app_data_dir_override(parent / "Echolyte");
    ASSERT_TRUE(ensure_app_data_dir());
    EXPECT_EQ(mode_of(parent / "Echolyte"), 0700U);
    EXPECT_TRUE(ensure_app_data_dir());  // an existing directory is fine

    write_text(env_file(), "A=1\n");
    // Starts from a file others can read, to show that a save sets its own mode and does not carry
    // the old one over.
    fs::permissions(env_file(), fs::perms(0644));
    ASSERT_TRUE(save_env({{"B", "2"}}).ok);
    EXPECT_EQ(mode_of(env_file()), 0600U);
}

// ---- location ------------------------------------------------------------------------------

TEST(DataDir, FollowsThePlatformRule) {
    const fs::path home = "/home/u";
    // The function works only from the values passed in, so the rules of each platform can be
    // checked on one machine.
    EXPECT_EQ(app_data_dir_for({Platform::windows, fs::path("C:/Users/u/AppData/Roaming"), home}),
              fs::path("C:/Users/u/AppData/Roaming") / "Echolyte");
    // Without an application data path the Windows rule falls back to the home directory, with no
    // leading dot in the name.
    EXPECT_EQ(app_data_dir_for({Platform::windows, std::nullopt, home}), home / "Echolyte");
    EXPECT_EQ(app_data_dir_for({Platform::macos, std::nullopt, home}),
              home / "Library" / "Application Support" / "Echolyte");
    // Here a given application data path has no effect; only the home directory counts.
    EXPECT_EQ(app_data_dir_for({Platform::other, fs::path("/ignored"), home}), home / ".echolyte");
}

TEST(DataDir, DefaultsToTheHomeDirectoryHere) {
    // Clears any override first, because it would otherwise decide the result of app_data_dir().
    set_app_data_dir_override(std::nullopt);
    const PlatformEnv env = current_platform_env();
    // Holds only where the build counts as neither Windows nor macOS, which the paths below rely
    // on too.
    EXPECT_EQ(env.platform, Platform::other);
    EXPECT_FALSE(env.home.empty());
    EXPECT_EQ(app_data_dir(), env.home / ".echolyte");
    EXPECT_EQ(env_file(), env.home / ".echolyte" / ".env");
}

// ---- numbers stay locale-independent ---------------------------------------------------------

std::string format_half() {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    return text;
}

// A locale whose decimal separator is a comma: an installed one, else one compiled for the test.
std::string comma_locale(const QTemporaryDir& scratch) {
    for (const char* name : {"ru_RU.UTF-8", "tr_TR.UTF-8", "uk_UA.UTF-8", "de_DE.UTF-8"}) {
        // A successful call also switches the process to that locale, so the caller has to set it
        // back.
        if (std::setlocale(LC_NUMERIC, name) != nullptr) return name;
    }
    const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
    if (localedef.isEmpty() || !scratch.isValid()) return {};
    QProcess p;
    // Compiles the locale into the scratch directory, where LOCPATH then makes the C library look.
    // The directory must therefore exist as long as the locale is in use, which is why the caller
    // owns it.
    p.start(localedef, {QStringLiteral("-i"), QStringLiteral("ru_RU"), QStringLiteral("-f"),
                        QStringLiteral("UTF-8"), scratch.filePath(QStringLiteral("ru_RU.UTF-8"))});
    if (!p.waitForFinished(60'000) || p.exitCode() != 0) return {};
    ::setenv("LOCPATH", scratch.path().toLocal8Bit().constData(), 1);
    return std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr ? "ru_RU.UTF-8" : "";
}

TEST(NumericLocale, ExportKeepsDecimalPoints) {
    // The application object takes the desktop's locale (Russian here); the start-up export,
    // which also carries LANG, must leave numbers written with a point.
    QTemporaryDir scratch;
    const std::string locale = comma_locale(scratch);
    if (locale.empty()) GTEST_SKIP() << "no locale with a decimal comma is available";
    std::setlocale(LC_NUMERIC, locale.c_str());
    // Proves that the comma is in effect; without it the check after the export could pass even if
    // the export did nothing about the locale.
    ASSERT_EQ(format_half(), "0,5");
    Settings s;
    s.set("LANG", "ru");
    export_settings(s);
    // The export itself must have brought the point back, although the settings it carries name
    // Russian as the language.
    EXPECT_EQ(format_half(), "0.5");
    // The locale belongs to the whole process, so it is put back for the tests that run later.
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
}

}  // namespace
}  // namespace echolyte::settings::test
