#pragma once

#include "engine/snapshots.hpp"
#include "ui/charts_view.hpp"

namespace echolyte::ui {

/// The charts tab ("charts-tab"): the journal's charts, with the P&L the runs' statistics
/// report marked on them as it comes.
class ChartsTab : public ChartsView {
    Q_OBJECT
  public:
    explicit ChartsTab(QWidget* parent = nullptr);

    /// A new run: its own marked P&L line, and the book of its mode.
    void start_run(bool live);
    /// A statistics snapshot: its P&L, marked now.
    void show_stats(const engine::StatsSnapshot& d);
};

}  // namespace echolyte::ui
