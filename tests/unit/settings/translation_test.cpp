/*
 * Checks text lookup against small JSON catalogues that each test writes into a temporary folder.
 * Loading a language selects its code and replaces the whole catalogue, and a key without a usable
 * text is shown as itself. The folder, the code and the catalogue are process-wide, so the fixture
 * sets the folder first and resets everything afterwards.
 */
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace echolyte::settings::test {
namespace {

class Translation : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        m_dir = fs::path(m_tmp.path().toStdString()) / "translations";
        fs::create_directories(m_dir);
        set_translations_dir(m_dir.string());
    }
    void TearDown() override {
        // The folder is changed before the load; in the other order, "en" would be read from this
        // test's own files again.
        set_translations_dir("");
        load_language("en");
    }
    void put(const std::string& code, const std::string& json) {
        write_text(m_dir / (code + ".json"), json);
    }

    QTemporaryDir m_tmp;
    fs::path m_dir;
};

TEST_F(Translation, LooksUpTextsAndShowsMissingKeysAsThemselves) {
    put("ru", R"({"setup_btn": "Сохранить", "col_time": "Время"})");
    load_language("ru");
    EXPECT_EQ(current_language(), "ru");
    EXPECT_EQ(t("setup_btn"), "Сохранить");
    EXPECT_EQ(t("col_time"), "Время");
    EXPECT_EQ(t("btn_live_enable"), "btn_live_enable");
}

TEST_F(Translation, WithoutAnyCatalogueEveryKeyShowsItself) {
    set_translations_dir((m_dir / "missing").string());
    load_language("en");
    EXPECT_EQ(current_language(), "en");
    EXPECT_EQ(t("setup_btn"), "setup_btn");
}

TEST_F(Translation, MissingFileEmptiesTheCatalogueButKeepsTheCode) {
    put("en", R"({"setup_btn": "Save"})");
    load_language("en");
    // Proves that a text was loaded, so the later check shows it being emptied and not merely
    // never there.
    ASSERT_EQ(t("setup_btn"), "Save");
    load_language("ko");
    EXPECT_EQ(current_language(), "ko");
    EXPECT_EQ(t("setup_btn"), "setup_btn");
}

TEST_F(Translation, SecondLoadReplacesTheFirstCompletely) {
    put("en", R"({"only_in_en": "English only", "shared": "Shared"})");
    put("es", R"({"shared": "Compartido"})");
    load_language("en");
    ASSERT_EQ(t("only_in_en"), "English only");
    load_language("es");
    EXPECT_EQ(t("shared"), "Compartido");
    // The English entry must not show through: loads do not merge, and there is no fallback
    // language.
    EXPECT_EQ(t("only_in_en"), "only_in_en");
}

TEST_F(Translation, BrokenFilesGiveAnEmptyCatalogue) {
    put("en", R"({"setup_btn": "Save"})");
    // The UTF-8 case is an ordinary literal because a raw string would keep \xff as four
    // characters instead of one byte.
    const std::vector<std::pair<const char*, std::string>> broken = {
        {"invalid JSON", R"({"setup_btn": "Save",)"},
        {"not an object", R"(["setup_btn", "Save"])"},
        {"a bare string", R"("setup_btn")"},
        {"invalid UTF-8", "{\"setup_btn\": \"Sa\xff\xfe\"}"},
        {"empty file", ""},
    };
    for (const auto& [name, json] : broken) {
        // Reloading the good catalogue in each round means that every broken file has something to
        // clear.
        load_language("en");
        ASSERT_EQ(t("setup_btn"), "Save");
        put("xx", json);
        load_language("xx");
        EXPECT_EQ(current_language(), "xx") << name;
        EXPECT_EQ(t("setup_btn"), "setup_btn") << name;
    }
}

TEST_F(Translation, EntriesThatAreNotTextCountAsAbsent) {
    put("tr", R"({"a": "metin", "b": 5, "c": null, "d": {"x": "y"}, "e": ["z"], "f": true})");
    load_language("tr");
    EXPECT_EQ(t("a"), "metin");
    for (const char* key : {"b", "c", "d", "e", "f"}) EXPECT_EQ(t(key), key);
}

TEST_F(Translation, ACodeCannotPointOutsideTheCatalogueFolder) {
    // A settings file could hold any LANG; only a plain code names a catalogue file.
    write_text(m_dir.parent_path() / "evil.json", R"({"setup_btn": "pwned"})");
    // "../evil" would resolve to the file just written beside the folder, so its text would appear
    // if the code were joined to the path unchecked.
    for (const std::string code : {"../evil", "..", "/tmp/evil", "en/../../evil", ""}) {
        load_language(code);
        // The code is remembered as given even though no catalogue is loaded for it.
        EXPECT_EQ(current_language(), code);
        EXPECT_EQ(t("setup_btn"), "setup_btn") << code;
    }
}

TEST(Languages, TheEightInTheSetupWindowsOrder) {
    std::vector<std::string> shown;
    for (const auto& lang : languages()) shown.push_back(lang.name + "/" + lang.code);
    EXPECT_EQ(shown,
              (std::vector<std::string>{"English/en", "Русский/ru", "Українська/uk", "Español/es",
                                        "Português/pt", "Türkçe/tr", "한국어/ko", "中文/zh"}));
}

}  // namespace
}  // namespace echolyte::settings::test
