// The shipped catalogues: complete, consistent with the keys the interface code uses, and real
// translations.

#include <algorithm>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <QString>
#include <nlohmann/json.hpp>

#include "settings/paths.hpp"
#include "test_support.hpp"

namespace echolyte::settings::test {
namespace {

using Catalogue = std::map<std::string, std::string>;

// Checks the translation files in the source tree against each other, against the keys found in
// the interface code, and against the texts the program returns once a language is loaded.
// load_catalogue() turns one JSON file into a sorted map, and all_catalogues() does so for each
// listed language. keys_used_in_code() scans the sources with a regular expression to find the
// keys that should exist. The last test switches the language of the whole process and sets it
// back to English.
const fs::path SOURCE_DIR = ECHOLYTE_SOURCE_DIR;

Catalogue load_catalogue(const std::string& code) {
    // With exceptions turned off, broken JSON gives a discarded value that is no object, so it
    // ends as a reported failure and an empty catalogue.
    const auto doc = nlohmann::json::parse(
        read_text(SOURCE_DIR / "translations" / (code + ".json")), nullptr, false);
    EXPECT_TRUE(doc.is_object()) << code << ".json is not a JSON object";
    Catalogue out;
    if (!doc.is_object()) return out;
    for (const auto& [key, value] : doc.items()) {
        EXPECT_TRUE(value.is_string()) << code << ": " << key;
        // A value that is not a string is left out, because get() would throw on it; its key is
        // then missing from the comparison as well.
        if (value.is_string()) out[key] = value.get<std::string>();
    }
    return out;
}

std::map<std::string, Catalogue> all_catalogues() {
    std::map<std::string, Catalogue> out;
    for (const auto& lang : languages()) out[lang.code] = load_catalogue(lang.code);
    return out;
}

// Drops the texts, so that two languages can be compared by their keys alone.
std::set<std::string> keys_of(const Catalogue& c) {
    std::set<std::string> keys;
    for (const auto& entry : c) keys.insert(entry.first);
    return keys;
}

// The translation keys named in the interface code: string literals with one of the key
// areas' prefixes, and the three connection keys. A literal with a Qt placeholder
// ("field_%1_label") is a template that stands for every key it matches.
struct CodeKeys {
    std::set<std::string> keys;
    std::vector<std::pair<std::string, std::regex>> templates;

    [[nodiscard]] bool empty() const { return keys.empty() && templates.empty(); }
    [[nodiscard]] bool uses(const std::string& key) const {
        // Literal keys are looked up first; templates are tried after that and must match the
        // whole key.
        if (keys.count(key) != 0) return true;
        return std::any_of(templates.begin(), templates.end(),
                           [&](const auto& t) { return std::regex_match(key, t.second); });
    }
};

CodeKeys keys_used_in_code() {
    // The quotes are part of the pattern, so a key counts only as a complete string literal. Group
    // 1 holds it without them.
    static const std::regex literal(
        R"re("((?:mode|btn|col|dlg|field|menu|panel|setup|stat|tip)_[a-z0-9_%]+|connecting|connected|disconnected)")re");
    static const std::regex placeholder("%[0-9]");
    CodeKeys out;
    for (const char* folder : {"ui", "app", "settings"}) {
        const fs::path dir = SOURCE_DIR / folder;
        // A missing folder is skipped. If no folder yields a key, the test that uses the result is
        // skipped rather than failed.
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".hpp") continue;
            // Needs a name of its own: the regex iterators below point into this string and must
            // not outlive it.
            const std::string text = read_text(entry.path());
            for (auto it = std::sregex_iterator(text.begin(), text.end(), literal);
                 it != std::sregex_iterator(); ++it) {
                const std::string key = (*it)[1].str();
                if (key.find('%') == std::string::npos) {
                    out.keys.insert(key);
                } else {
                    // "field_%1_label" becomes field_[a-z0-9]+_label, which matches
                    // field_port_label but not field_a_b_label, as a placeholder does not cover an
                    // underscore.
                    out.templates.emplace_back(
                        key, std::regex(std::regex_replace(key, placeholder, "[a-z0-9]+")));
                }
            }
        }
    }
    return out;
}

TEST(Catalogues, EveryFileHoldsTheSameKeysWithNonEmptyTexts) {
    const auto catalogues = all_catalogues();
    // at() throws if English is not among the listed languages, which ends the test.
    const std::set<std::string> english = keys_of(catalogues.at("en"));
    EXPECT_FALSE(english.empty());
    for (const auto& [code, catalogue] : catalogues) {
        EXPECT_EQ(keys_of(catalogue), english) << code;
        for (const auto& [key, text] : catalogue) {
            // Trimmed as a QString, so a text made of nothing but Unicode white space counts as
            // empty too.
            EXPECT_FALSE(QString::fromStdString(text).trimmed().isEmpty()) << code << ": " << key;
        }
    }
}

TEST(Catalogues, HoldExactlyTheKeysTheInterfaceUses) {
    const CodeKeys used = keys_used_in_code();
    if (used.empty()) GTEST_SKIP() << "no interface sources to collect keys from";
    const std::set<std::string> english = keys_of(load_catalogue("en"));
    // Collected into strings, so that one failure names all the keys concerned.
    std::string missing;
    std::string unused;
    for (const auto& key : used.keys) {
        if (english.count(key) == 0) missing += key + " ";
    }
    for (const auto& [text, pattern] : used.templates) {
        // One matching English key is enough for a template; the keys it should produce are not
        // known here.
        if (std::none_of(english.begin(), english.end(),
                         [&](const std::string& k) { return std::regex_match(k, pattern); })) {
            missing += text + " ";
        }
    }
    for (const auto& key : english) {
        if (!used.uses(key)) unused += key + " ";
    }
    EXPECT_EQ(missing, "") << "used in code, missing from the catalogues";
    EXPECT_EQ(unused, "") << "in the catalogues, not used in code";
}

TEST(Catalogues, OtherLanguagesAreTranslationsNotCopies) {
    const auto catalogues = all_catalogues();
    // The share of a's texts that are identical in b under the same key. An empty catalogue gives
    // 1.0, so it fails both limits below instead of dividing by zero.
    const auto same_share = [](const Catalogue& a, const Catalogue& b) {
        int same = 0;
        for (const auto& [key, text] : a) {
            const auto it = b.find(key);
            if (it != b.end() && it->second == text) ++same;
        }
        return a.empty() ? 1.0 : static_cast<double>(same) / static_cast<double>(a.size());
    };
    for (const auto& [code, catalogue] : catalogues) {
        if (code == "en") continue;
        // With 200 texts, 20 equal to the English ones still pass and 21 fail.
        EXPECT_LE(same_share(catalogue, catalogues.at("en")), 0.1) << code << " copies English";
        for (const auto& [other, other_catalogue] : catalogues) {
            // Takes each pair once and skips a language paired with itself: "ko" is compared with
            // "ru", but not "ru" with "ko".
            if (other == "en" || other <= code) continue;
            EXPECT_LT(same_share(catalogue, other_catalogue), 0.5) << code << " vs " << other;
        }
    }
    // Languages with their own script are written in it.
    const std::map<std::string, QChar::Script> scripts = {{"ru", QChar::Script_Cyrillic},
                                                          {"uk", QChar::Script_Cyrillic},
                                                          {"ko", QChar::Script_Hangul},
                                                          {"zh", QChar::Script_Han}};
    for (const auto& [code, script] : scripts) {
        int in_script = 0;
        for (const auto& [key, text] : catalogues.at(code)) {
            const QString q = QString::fromStdString(text);
            // One character of the script is enough, so a text that mixes in Latin names or
            // placeholders still counts.
            if (std::any_of(q.begin(), q.end(), [&](QChar c) { return c.script() == script; })) {
                ++in_script;
            }
        }
        // Nine tenths in whole numbers: with 95 texts the right side is 855, so 86 pass (860) and
        // 85 do not (850). The rest may be texts without letters of that script.
        EXPECT_GE(in_script * 10, static_cast<int>(catalogues.at(code).size()) * 9) << code;
    }
}

TEST(Catalogues, AreInstalledBesideTheExecutable) {
    set_translations_dir("");
    EXPECT_EQ(fs::path(translations_dir()), executable_dir() / "translations");
    for (const auto& lang : languages()) {
        const Catalogue source = load_catalogue(lang.code);
        // Languages are loaded one after another in the same process, so texts left over from the
        // previous one would show up as differences.
        load_language(lang.code);
        EXPECT_EQ(current_language(), lang.code);
        // Compares the loaded texts with the source tree, which also catches an installed copy
        // that is out of date.
        for (const auto& [key, text] : source) EXPECT_EQ(t(key), text) << lang.code << ": " << key;
    }
    // The loaded language is shared by the process, so English is restored for the tests that
    // follow.
    load_language("en");
}

}  // namespace
}  // namespace echolyte::settings::test
