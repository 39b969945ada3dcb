#pragma once

#include <QString>

#include "settings/translation.hpp"

namespace echolyte::ui {

/// The catalogue's text for a key (the key itself when the catalogue has none), as a QString.
[[nodiscard]] inline QString tx(const char* key) {
    return QString::fromStdString(settings::t(key));
}
[[nodiscard]] inline QString tx(const QString& key) {
    return QString::fromStdString(settings::t(key.toStdString()));
}

}  // namespace echolyte::ui
