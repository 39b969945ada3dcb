#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "journal/chart_data.hpp"

class QBarCategoryAxis;
class QBarSet;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QTimer;
class QValueAxis;

namespace echolyte::ui {

/// The latency histogram's buckets: upper edges in milliseconds (the last bucket is open).
inline constexpr double LATENCY_EDGES_MS[] = {5, 10, 20, 50, 100, 200, 500, 1000, 2000};

/// Counts of latencies per bucket of LATENCY_EDGES_MS, plus one for everything above.
[[nodiscard]] std::vector<int> latency_histogram(const std::vector<double>& latencies_ms);

/// The "Charts" tab: P&L over time (realised from the journal, and marked to the midpoint as
/// the statistics report it), the copy latency histogram with its p50 and p99, and the daily
/// volume of copy buys. It reads the journal's book of the current wallet and trader when it is
/// shown and every few seconds while it stays visible.
class ChartsView : public QWidget {
    Q_OBJECT
  public:
    explicit ChartsView(QWidget* parent = nullptr);

    /// Reads the book again and redraws; a journal that cannot be read leaves a note. Without
    /// a journal location nothing changes.
    void refresh();
    /// Draws what was read (also used by the tests).
    void show_data(const journal::ChartData& chart_data);
    /// A marked-to-midpoint P&L of the statistics (one point per few seconds is kept).
    void add_marked_pnl(double wall_seconds, double pnl);
    /// Clears the marked-to-midpoint line (a new run starts its own).
    void clear_marked();
    /// Shows the book of live runs (true) or of dry runs (false).
    void set_live(bool live) { m_live = live; }
    /// Sets the translated titles again.
    void retranslate();

    [[nodiscard]] QChart* pnl_chart() const { return m_pnl; }
    [[nodiscard]] QChart* latency_chart() const { return m_latency; }
    [[nodiscard]] QChart* volume_chart() const { return m_volume; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void draw_pnl();
    void draw_latency();
    void draw_volume();

    // Built once; a redraw replaces their data, ranges and titles.
    QChart* m_pnl = nullptr;
    QChart* m_latency = nullptr;
    QChart* m_volume = nullptr;
    QLineSeries* m_realised = nullptr;
    QLineSeries* m_marked_line = nullptr;
    QDateTimeAxis* m_pnl_x = nullptr;
    QValueAxis* m_pnl_y = nullptr;
    QBarSet* m_latency_set = nullptr;
    QBarCategoryAxis* m_latency_x = nullptr;
    QValueAxis* m_latency_y = nullptr;
    QBarSet* m_volume_set = nullptr;
    QBarCategoryAxis* m_volume_x = nullptr;
    QValueAxis* m_volume_y = nullptr;
    QTimer* m_timer = nullptr;
    journal::ChartData m_data;
    std::vector<std::pair<double, double>> m_marked;
    bool m_live = false;
    std::string m_note;  ///< why the journal could not be read (empty when it could)
};

}  // namespace echolyte::ui
