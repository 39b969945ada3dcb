/*
 * Feeds a run's start and its statistics into the base charts view, stamping each P&L with the
 * wall clock on arrival.
 */
#include "ui/charts_tab.hpp"

#include "core/clock.hpp"

namespace echolyte::ui {

ChartsTab::ChartsTab(QWidget* parent) : ChartsView(parent) {
    setObjectName(QStringLiteral("charts-tab"));
}

void ChartsTab::start_run(bool live) {
    clear_marked();
    set_live(live);
}

void ChartsTab::show_stats(const engine::StatsSnapshot& d) {
    add_marked_pnl(core::wall_now(), d.pnl);
}

}  // namespace echolyte::ui
