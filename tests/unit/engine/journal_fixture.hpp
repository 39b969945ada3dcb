#pragma once

// Worker tests whose runs keep a journal in a directory of the test's own: where it is, the
// file, stopping a run as a closed program does and starting the next one as after a restart.
#include <QTemporaryDir>

#include <filesystem>
#include <optional>

#include "engine/journal_hooks.hpp"
#include "journal/journal_file.hpp"
#include "worker_fixture.hpp"

namespace echolyte::test {

class JournalWorkerTest : public WorkerTest {
  protected:
    void SetUp() override {
        WorkerTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        const std::filesystem::path dir = m_dir.path().toStdString();
        engine::set_journal_location(
            [dir]() -> std::optional<std::filesystem::path> { return dir; });
    }
    void TearDown() override {
        WorkerTest::TearDown();
        engine::set_journal_location(nullptr);
    }
    /// The journal file the runs write.
    [[nodiscard]] std::filesystem::path file() const {
        return std::filesystem::path(m_dir.path().toStdString()) / journal::JOURNAL_FILE_NAME;
    }
    /// Stops the run and waits for every thread of it, as a program that is closed does.
    void stop_run() {
        m_worker->stop();
        ASSERT_TRUE(m_worker->wait(5000));
        ASSERT_TRUE(wait_for([] { return core::live_threads() == 0; }, 10000));
        m_worker.reset();
        m_rec.reset();
    }
    /// A new run as after a restart: a fresh state record, account and order client.
    void restart(bool live) {
        m_record = std::make_shared<core::State>();
        m_account = std::make_shared<core::Account>();
        trading::reset_clob_client();
        start(live);
    }

    QTemporaryDir m_dir;
};

}  // namespace echolyte::test
