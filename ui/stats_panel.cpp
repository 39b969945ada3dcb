#include "ui/stats_panel.hpp"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "core/params.hpp"
#include "ui/fit_label.hpp"
#include "ui/i18n.hpp"
#include "ui/stat_widget.hpp"
#include "ui/view_format.hpp"

namespace echolyte::ui {

namespace {

/// The most of a trader's label the box's title shows.
constexpr int TITLE_LABEL_CHARS = 14;
const QString GREY_SMALL = QStringLiteral("color:#8b949e; font-size:11px; padding:2px 4px;");
const QString GREEN_SMALL = QStringLiteral("color:#3fb950; font-size:11px; padding:2px 4px;");
const QString RED_SMALL = QStringLiteral("color:#f85149; font-size:11px; padding:2px 4px;");

/// Switches a widget's look among the style sheet's state selectors: its object name and own
/// style, polished again so the new rule takes effect.
void restyle(QWidget* w, const QString& object_name, const QString& own_style) {
    if (w->objectName() == object_name && w->styleSheet() == own_style) return;
    w->setObjectName(object_name);
    w->setStyleSheet(own_style);
    // Without an own style sheet, setting an empty one may leave the old look: polish again.
    if (own_style.isEmpty()) {
        w->style()->unpolish(w);
        w->style()->polish(w);
    }
    w->update();
}

}  // namespace

StatsPanel::StatsPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("stats-column"));
    setMinimumWidth(180);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    build_tiles();
    layout->addWidget(m_box);

    m_conn = new QLabel(tx("connecting"));
    m_conn->setObjectName(QStringLiteral("disconnected"));
    m_conn->setStyleSheet(GREY_SMALL);
    layout->addWidget(m_conn);
    // The order book's user channel, beside the chain's connection; live runs only.
    m_orders = new QLabel(tx("stat_orders_offline"));
    m_orders->setObjectName(QStringLiteral("disconnected"));
    m_orders->setStyleSheet(GREY_SMALL);
    m_orders->setVisible(false);
    layout->addWidget(m_orders);
    layout->addStretch();
    apply_tooltips();
}

void StatsPanel::build_tiles() {
    m_box = new QGroupBox(tx("panel_statistics"));
    m_box->setObjectName(QStringLiteral("stats-box"));
    auto* grid = new QGridLayout(m_box);
    grid->setSpacing(5);
    grid->setContentsMargins(6, 12, 6, 6);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->addWidget(build_pnl_card(), 0, 0, 1, 2);

    auto add_stat = [&](int row, int col, const QString& key, const QString& value) {
        StatWidget w = make_stat_widget(tx(key), value);
        w.tile->setObjectName(QStringLiteral("tile-") + key.mid(QStringLiteral("stat_").size()));
        grid->addWidget(w.tile, row, col);
        m_headers[key] = w.header;
        return w.value;
    };
    m_ratio = add_stat(1, 0, QStringLiteral("stat_ratio"), ratio_text(core::bet_ratio()));
    m_copied = add_stat(1, 1, QStringLiteral("stat_copied"), copies_text(0, 0));
    m_minbet =
        add_stat(2, 0, QStringLiteral("stat_minbet"), whole_money_text(core::min_orig_bet()));
    m_hourly = add_stat(2, 1, QStringLiteral("stat_hourly"), QStringLiteral("0%"));
    m_balance = add_stat(3, 0, QStringLiteral("stat_balance"), QStringLiteral("—"));
    m_volume = add_stat(3, 1, QStringLiteral("stat_volume"), QStringLiteral("$0.00"));
    m_uptime = add_stat(4, 0, QStringLiteral("stat_uptime"), QStringLiteral("0m 0s"));
    m_srcbc = add_stat(4, 1, QStringLiteral("stat_srcbc"), QStringLiteral("0"));
}

QWidget* StatsPanel::build_pnl_card() {
    auto* card = new QWidget;
    // The surface reaches the labels on the card; the green edge belongs to the card alone.
    card->setObjectName(QStringLiteral("pnl-card"));
    card->setStyleSheet(
        QStringLiteral("QWidget { background:#161b22; border-radius:6px; } "
                       "QWidget#pnl-card { border-left:3px solid #3fb950; }"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(2);
    m_pnl_title = new QLabel(pnl_title());
    m_pnl_title->setObjectName(QStringLiteral("stat-label"));
    m_pnl = new FitLabel(QStringLiteral("$+0.000"));
    m_pnl->setObjectName(QStringLiteral("pnl-pos"));
    m_pnl->setStyleSheet(QStringLiteral("font-size:18px; font-weight:700;"));
    layout->addWidget(m_pnl_title);
    layout->addWidget(m_pnl);
    return card;
}

void StatsPanel::show_stats(const engine::StatsSnapshot& d, double max_hourly_pct, bool live) {
    m_balance->setText(balance_text(d.balance));
    m_ratio->setText(ratio_text(d.ratio));
    m_minbet->setText(whole_money_text(d.min_bet));
    m_hourly->setText(hourly_text(d.h_spent, d.h_limit, max_hourly_pct));
    m_copied->setText(copies_text(d.copied, d.placed));
    m_pnl->setText(signed_money_text(d.pnl, 3));
    restyle(m_pnl, d.pnl >= 0 ? QStringLiteral("pnl-pos") : QStringLiteral("pnl-neg"), QString());
    m_volume->setText(money_text(d.volume));
    m_srcbc->setText(count_text(d.src_bc));
    show_connection(d, live);
}

void StatsPanel::show_connection(const engine::StatsSnapshot& d, bool live) {
    if (d.bc_on) {
        QString text = tx("connected");
        if (d.ping_ms > 0) text += QStringLiteral("  ") + ping_text(d.ping_ms);
        m_conn->setText(text);
        restyle(m_conn, QStringLiteral("connected"), GREEN_SMALL);
    } else {
        m_conn->setText(tx("disconnected"));
        restyle(m_conn, QStringLiteral("disconnected"), RED_SMALL);
    }
    // The user channel of a live run; a late snapshot of an earlier live run does not bring
    // the label back into a dry-run.
    const bool show_orders = live && d.user_channel;
    if (show_orders) {
        m_orders->setText(tx(d.user_on ? "stat_orders_live" : "stat_orders_offline"));
        restyle(m_orders, d.user_on ? QStringLiteral("connected") : QStringLiteral("disconnected"),
                d.user_on ? GREEN_SMALL : RED_SMALL);
    }
    m_orders->setVisible(show_orders);
}

void StatsPanel::set_live(bool live) {
    m_live = live;
    m_pnl_title->setText(pnl_title());
    // A live run follows its orders on the user channel: offline until its first snapshot
    // says otherwise. A dry-run places no orders and shows no such label.
    m_orders->setText(tx("stat_orders_offline"));
    restyle(m_orders, QStringLiteral("disconnected"), GREY_SMALL);
    m_orders->setVisible(live);
}

void StatsPanel::set_uptime(const QString& text) {
    m_uptime->setText(text);
}

QString StatsPanel::pnl_title() const {
    // Live: the change of the account's equity; dry-run, and one trader's figures: the copies'
    // realised and open P&L.
    return tx(m_live && m_trader.isEmpty() ? "stat_equity" : "stat_pnl");
}

QString StatsPanel::box_title() const {
    if (m_trader.isEmpty()) return tx("panel_statistics");
    // The column is narrow: a long label is cut.
    const QString label = cut_text(m_trader, TITLE_LABEL_CHARS) == m_trader
                              ? m_trader
                              : cut_text(m_trader, TITLE_LABEL_CHARS - 1) + QStringLiteral("…");
    return tx("panel_statistics") + QStringLiteral(" — ") + label;
}

void StatsPanel::set_trader(const QString& label) {
    m_trader = label;
    m_box->setTitle(box_title());
    m_pnl_title->setText(pnl_title());
}

void StatsPanel::retranslate() {
    m_box->setTitle(box_title());
    m_pnl_title->setText(pnl_title());
    for (const auto& [key, label] : m_headers) label->setText(tx(key));
    apply_tooltips();
}

void StatsPanel::apply_tooltips() {
    // On the tile: its header and value show it too.
    for (const auto& [key, label] : m_headers)
        label->parentWidget()->setToolTip(
            tx(QStringLiteral("tip_stat_%1").arg(key.mid(QStringLiteral("stat_").size()))));
    m_pnl_title->parentWidget()->setToolTip(tx("tip_stat_pnl"));
}

}  // namespace echolyte::ui
