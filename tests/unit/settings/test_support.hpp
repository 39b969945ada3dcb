/*
 * Gives the settings tests whole-file text access and a fixture that moves the application data
 * directory into a temporary folder. The override, the in-memory secrets and the commit hook are
 * process-wide, so SetUp and TearDown both reset them and a test neither inherits nor leaves any.
 * Write_env puts the settings text where file() points.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "settings/env_file.hpp"
#include "settings/settings.hpp"
#include "settings/translation.hpp"

namespace echolyte::settings::test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& file) {
    // A file that cannot be opened reads as empty text.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<std::pair<std::string, std::string>> entries(const Settings& s) {
    return {s.begin(), s.end()};
}

/// A fresh data directory per test, no memory secrets, no hooks.
class DataDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        // SetUp only names this subfolder; write_env creates it when first needed.
        m_dir = fs::path(m_tmp.path().toStdString()) / "echolyte";
        set_app_data_dir_override(m_dir);
        forget_memory_secrets();
        set_before_commit_hook({});
    }
    void TearDown() override {
        set_before_commit_hook({});
        forget_memory_secrets();
        set_app_data_dir_override(std::nullopt);
    }

    [[nodiscard]] fs::path file() const { return m_dir / ".env"; }
    void write_env(const std::string& text) {
        fs::create_directories(m_dir);
        write_text(file(), text);
    }

    QTemporaryDir m_tmp;
    fs::path m_dir;
};

}  // namespace echolyte::settings::test
