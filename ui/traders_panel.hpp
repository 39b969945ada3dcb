#pragma once

#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "engine/copy_desk.hpp"
#include "ui/table_cells.hpp"

class QGroupBox;
class QPushButton;
class QTableWidget;

namespace echolyte::ui {

/// The traders tab ("traders-panel"): the box "traders-box" with "traders-table", one row per
/// followed trader (label, wallet, state, ratio, minimum and maximum bet, hourly share, copies,
/// volume, P&L, last trade), and the buttons "btn-trader-add", "btn-trader-edit",
/// "btn-trader-pause" and "btn-trader-remove". It shows and asks; the window acts.
class TradersPanel : public QWidget {
    Q_OBJECT
  public:
    explicit TradersPanel(QWidget* parent = nullptr);

    /// The traders afresh, one row each in their order; the selection stays with its trader.
    void show_traders(const std::vector<engine::TraderStatus>& traders);
    /// Selects the row of the trader with this wallet (none for an empty one), silently.
    void select(const QString& wallet);
    /// The wallet of the selected row; empty when none is selected.
    [[nodiscard]] QString selected_wallet() const;
    /// The title, headers, buttons and states in the language now loaded.
    void retranslate();

  Q_SIGNALS:
    /// Add… was clicked.
    void add_clicked();
    /// Edit… was clicked (or a row double-clicked) for the trader with this wallet.
    void edit_clicked(const QString& wallet);
    /// Pause or Resume was clicked for the trader with this wallet.
    void pause_clicked(const QString& wallet, bool pause);
    /// Remove… was clicked for the trader with this wallet.
    void remove_clicked(const QString& wallet);
    /// The user selected the row of the trader with this wallet (empty: no row).
    void trader_selected(const QString& wallet);

  private:
    void set_headers();
    void fit_headers();
    void set_row(int row, const engine::TraderStatus& t);
    /// The buttons for the selected trader: Pause or Resume, what may be done with it.
    void update_buttons();
    [[nodiscard]] const engine::TraderStatus* selected() const;

    QGroupBox* m_box = nullptr;
    QTableWidget* m_table = nullptr;
    ColumnFit m_fit;
    QPushButton* m_add = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_remove = nullptr;
    std::vector<engine::TraderStatus> m_traders;
    /// Set while the panel selects a row itself: no signal for that.
    bool m_quiet = false;
};

}  // namespace echolyte::ui
