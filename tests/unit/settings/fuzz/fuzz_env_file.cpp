// libFuzzer target: arbitrary bytes through the settings file's parser. It may not crash, hang
// or trip a sanitizer, and what it keeps must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/env_file.hpp"

using echolyte::settings::format_env;
using echolyte::settings::parse_env_text;

namespace {
std::vector<std::pair<std::string, std::string>> entries(
    const echolyte::core::OrderedMap<std::string>& map) {
    return {map.begin(), map.end()};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto first = parse_env_text(text);
    const auto again = parse_env_text(format_env(first));
    if (entries(first) != entries(again)) __builtin_trap();
    return 0;
}
