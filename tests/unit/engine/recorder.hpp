/*
 * Turns the event stream of one emitter into lists and counters that a test can read from its own
 * thread. The constructor hooks a handler to the emitter, which sorts each event by type into
 * rows, order updates, statistics or text lines. One mutex guards all of these, and the accessors
 * return copies, so a test can loop over a result while the run goes on sending. Tests usually
 * pass a condition built on these accessors to the bounded wait.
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
#include "engine/event_text.hpp"

namespace echolyte::test {

/// Collects what a run's emitter sends, from any thread.
class Recorder {
  public:
    // The direct connection runs take() in the emitting thread, so an event is stored by the time
    // the emit returns. The handler keeps a pointer to this object and the connection ends with
    // the emitter, so the recorder must outlive the last event.
    explicit Recorder(engine::SignalEmitter& e) {
        QObject::connect(
            &e, &engine::SignalEmitter::run_event, &e,
            [this](const engine::RunEvent& ev) { take(ev); }, Qt::DirectConnection);
    }
    struct Line {
        std::string text;
        bool error;
    };
    std::vector<Line> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<QStringList> rows() {
        std::lock_guard lock(m_mutex);
        return m_rows;
    }
    /// The state each row came with (ROW_BOOKED or empty), in the order of rows().
    std::vector<std::string> row_states() {
        std::lock_guard lock(m_mutex);
        return m_row_states;
    }
    // Counts the statistics events received, not their contents.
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
        // The condition runs without the mutex held, because the accessors it calls take that lock
        // themselves. Processing events between checks delivers what is queued for the calling
        // thread.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One last check after the deadline counts a condition met during the final sleep; with
        // `ms` at 0 it is the only check.
        return pred();
    }

  private:
    void take(const engine::RunEvent& ev) {
        const auto qs = [](const std::string& t) { return QString::fromStdString(t); };
        std::lock_guard lock(m_mutex);
        if (const auto* r = std::get_if<engine::TradeRow>(&ev)) {
            // The column order matters to tests that index into a row: the row key is last, at
            // index 8.
            m_rows.push_back({qs(r->time), qs(r->source), qs(r->action), qs(r->side), qs(r->market),
                              qs(r->price), qs(r->amount), qs(r->token_id), qs(r->row_key)});
            // Pushed under the same lock as the row, so both lists share their indexes.
            m_row_states.push_back(r->state);
        } else if (const auto* o = std::get_if<engine::OrderChanged>(&ev)) {
            m_updates.push_back({o->row_key, o->state, o->filled, o->size});
        } else if (const auto* st = std::get_if<engine::StatsChanged>(&ev)) {
            ++m_stats;
            m_last_ratio = st->stats.ratio;
            // Only events not matched above get here, and those without a log line are dropped.
            m_last_stats = st->stats;
        } else if (const auto line = engine::log_line(ev)) {
            m_lines.push_back({line->text, line->error});
        }
    }

    std::mutex m_mutex;
    std::vector<Line> m_lines;
    std::vector<QStringList> m_rows;
    std::vector<std::string> m_row_states;
    std::vector<Update> m_updates;
    int m_stats = 0;
    double m_last_ratio = 0.0;
    engine::StatsSnapshot m_last_stats;
};

}  // namespace echolyte::test
