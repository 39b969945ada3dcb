#include "settings/translation.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "settings/paths.hpp"

namespace echolyte::settings {

namespace fs = std::filesystem;

namespace {

using Catalogue = std::unordered_map<std::string, std::string>;

// Loaded and read on the GUI thread; the lock only keeps a stray call from another thread safe.
std::mutex g_mutex;
std::string g_lang = "en";  // _LANG
Catalogue g_catalogue;      // _T
std::optional<fs::path> g_dir_override;

// A language code becomes part of a file name; anything but a plain code (letters, digits,
// '-' and '_') would let a settings value point the loader at another file.
bool is_plain_code(const std::string& code) {
    if (code.empty() || code.size() > 16) return false;
    for (const char c : code) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

fs::path catalogue_dir() {
    std::lock_guard lock(g_mutex);
    if (g_dir_override) return *g_dir_override;
    return executable_dir() / "translations";
}

// The catalogue in a file: its members whose value is text. A file that cannot be read, is not
// valid JSON (invalid UTF-8 included) or whose top level is not an object gives nothing.
Catalogue read_catalogue(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return {};
    const auto doc = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return {};
    Catalogue out;
    for (const auto& [key, value] : doc.items()) {
        if (value.is_string()) out.emplace(key, value.get<std::string>());
    }
    return out;
}

}  // namespace

void load_language(const std::string& code) {
    Catalogue next;
    if (is_plain_code(code)) next = read_catalogue(catalogue_dir() / (code + ".json"));
    std::lock_guard lock(g_mutex);
    g_lang = code;
    g_catalogue = std::move(next);
}

std::string t(const std::string& key) {
    std::lock_guard lock(g_mutex);
    const auto it = g_catalogue.find(key);
    return it == g_catalogue.end() ? key : it->second;
}

std::string current_language() {
    std::lock_guard lock(g_mutex);
    return g_lang;
}

void set_translations_dir(const std::string& dir) {
    std::lock_guard lock(g_mutex);
    if (dir.empty()) {
        g_dir_override.reset();
    } else {
        g_dir_override = to_path(QString::fromStdString(dir));
    }
}

std::string translations_dir() {
    return to_qstring(catalogue_dir()).toStdString();
}

const std::vector<Language>& languages() {
    static const std::vector<Language> list = {
        {"English", "en"},   {"Русский", "ru"}, {"Українська", "uk"}, {"Español", "es"},
        {"Português", "pt"}, {"Türkçe", "tr"},  {"한국어", "ko"},     {"中文", "zh"},
    };
    return list;
}

}  // namespace echolyte::settings
