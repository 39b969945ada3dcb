#pragma once

#include <filesystem>

#include <QString>

namespace echolyte::settings {

/// The directory that holds the running executable (and, beside it, translations/ and assets/).
/// Falls back to Qt's application directory, then to the working directory, when the platform
/// cannot tell.
[[nodiscard]] std::filesystem::path executable_dir();

/// A filesystem path as a QString, without a round trip through the local 8-bit encoding.
[[nodiscard]] QString to_qstring(const std::filesystem::path& path);
/// A QString as a filesystem path.
[[nodiscard]] std::filesystem::path to_path(const QString& text);

}  // namespace echolyte::settings
