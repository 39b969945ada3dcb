/*
 * Records four signals of a run's emitter so that a test can ask what the run has reported so far.
 * The slots run in whichever thread emits and append under one mutex; the getters copy the data
 * out under the same mutex. A test passes wait_for a condition built from those getters and is
 * held until the run has reported enough or the time is up.
 */
#pragma once

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/bot_worker.hpp"

namespace echolyte::test {

/// Collects what a run's emitter sends, from any thread.
class Recorder {
  public:
    // The emitter is also the context object, so the connections last as long as the emitter does.
    // The slots keep `this`: the recorder must outlive the last signal sent.
    explicit Recorder(engine::SignalEmitter& e) {
        QObject::connect(
            &e, &engine::SignalEmitter::log_msg, &e,
            [this](const QString& m, bool err) {
                std::lock_guard lock(m_mutex);
                m_lines.push_back({m.toStdString(), err});
            },
            Qt::DirectConnection);
        QObject::connect(
            &e, &engine::SignalEmitter::trade_row, &e,
            [this](const QString& a, const QString& b, const QString& c, const QString& d,
                   const QString& f, const QString& g, const QString& h, const QString& i,
                   const QString& key) {
                std::lock_guard lock(m_mutex);
                // The key goes last, so a test finds it at index 8 of a row.
                m_rows.push_back({a, b, c, d, f, g, h, i, key});
            },
            Qt::DirectConnection);
        QObject::connect(
            &e, &engine::SignalEmitter::order_update, &e,
            [this](const QString& key, const QString& state, double filled, double size) {
                std::lock_guard lock(m_mutex);
                m_updates.push_back({key.toStdString(), state.toStdString(), filled, size});
            },
            Qt::DirectConnection);
        QObject::connect(
            &e, &engine::SignalEmitter::stats_update, &e,
            [this](const engine::StatsSnapshot& st) {
                std::lock_guard lock(m_mutex);
                ++m_stats;
                m_last_ratio = st.ratio;
                m_last_stats = st;
            },
            Qt::DirectConnection);
    }
    struct Line {
        std::string text;
        bool error;
    };
    // Returns a copy, so a caller can loop over it while the run goes on adding lines.
    std::vector<Line> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<QStringList> rows() {
        std::lock_guard lock(m_mutex);
        return m_rows;
    }
    int stats() {
        std::lock_guard lock(m_mutex);
        return m_stats;
    }
    /// An order's update: its row key, state word, shares filled of its size.
    struct Update {
        std::string key, state;
        double filled, size;
    };
    std::vector<Update> updates() {
        std::lock_guard lock(m_mutex);
        return m_updates;
    }
    /// The latest statistics snapshot.
    engine::StatsSnapshot last_stats() {
        std::lock_guard lock(m_mutex);
        return m_last_stats;
    }
    /// The ratio of the latest statistics snapshot.
    double last_ratio() {
        std::lock_guard lock(m_mutex);
        return m_last_ratio;
    }
    /// Waits (bounded) until `pred` holds; true when it did.
    template <class P>
    bool wait_for(P pred, int ms = 5000) {
        // `pred` is called without the mutex held, because it usually calls getters that lock it.
        // Events of the calling thread are handled between tries.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One last look, for a condition that came true during the final sleep.
        return pred();
    }

  private:
    std::mutex m_mutex;
    std::vector<Line> m_lines;
    std::vector<QStringList> m_rows;
    std::vector<Update> m_updates;
    int m_stats = 0;
    double m_last_ratio = 0.0;
    // Holds default values until the first snapshot arrives; stats() > 0 tells the two apart.
    engine::StatsSnapshot m_last_stats;
};

}  // namespace echolyte::test
