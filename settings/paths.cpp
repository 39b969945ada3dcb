/*
 * Finds the directory of the running executable and converts paths between Qt and the standard
 * library. The platform's own query comes first, then Qt, then the working directory, so
 * executable_dir() returns some path even when the earlier sources fail. Conversions go through
 * UTF-16.
 */
#include "settings/paths.hpp"

#include <optional>
#include <string>
#include <system_error>

#include <QCoreApplication>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>
#endif

namespace echolyte::settings {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> platform_executable_path() {
#if defined(__linux__)
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) return exe;
#elif defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) break;
        // A result equal to the buffer size means the path was cut off, so the buffer doubles and
        // the call is repeated. Eight attempts go from 260 up to 33280 characters.
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
#elif defined(__APPLE__)
    std::uint32_t size = 0;
    // With a size of 0 this call fails on purpose and stores the needed size.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) == 0) {
        std::error_code ec;
        fs::path exe = fs::weakly_canonical(fs::path(buffer.data()), ec);
        if (!ec && !exe.empty()) return exe;
    }
#endif
    return std::nullopt;
}

}  // namespace

fs::path executable_dir() {
    if (auto exe = platform_executable_path()) return exe->parent_path();
    // applicationDirPath() needs an application object.
    if (QCoreApplication::instance() != nullptr) {
        return to_path(QCoreApplication::applicationDirPath());
    }
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd;
}

QString to_qstring(const fs::path& path) {
    return QString::fromStdU16String(path.u16string());
}

fs::path to_path(const QString& text) {
    return fs::path(text.toStdU16String());
}

}  // namespace echolyte::settings
