#include "ui/charts_view.hpp"

#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <QDateTime>
#include <QGridLayout>
#include <QPen>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/env.hpp"
#include "core/numbers.hpp"
#include "engine/journal_hooks.hpp"
#include "journal/journal_file.hpp"
#include "journal/restore.hpp"
#include "ui/i18n.hpp"

namespace echolyte::ui {

namespace {

constexpr int REFRESH_MS = 5000;
constexpr double MARKED_SPACING_S = 5.0;
constexpr std::size_t MARKED_KEEP = 2000;
constexpr std::size_t VOLUME_DAYS = 14;

QChart* make_chart() {
    auto* chart = new QChart;
    chart->setTheme(QChart::ChartThemeDark);
    chart->setBackgroundBrush(QColor(0x0d, 0x11, 0x17));
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    return chart;
}

QChartView* make_view(QChart* chart) {
    auto* view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(180);
    return view;
}

void clear(QChart* chart) {
    chart->removeAllSeries();
    for (auto* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
}

QString ms_text(double ms) {
    return QString::fromStdString(core::format_fixed(ms, ms < 10 ? 1 : 0));
}

}  // namespace

std::vector<int> latency_histogram(const std::vector<double>& latencies_ms) {
    constexpr std::size_t n = std::size(LATENCY_EDGES_MS);
    std::vector<int> counts(n + 1, 0);
    for (double ms : latencies_ms) {
        std::size_t i = 0;
        while (i < n && ms > LATENCY_EDGES_MS[i]) ++i;
        ++counts[i];
    }
    return counts;
}

ChartsView::ChartsView(QWidget* parent) : QWidget(parent) {
    m_pnl = make_chart();
    m_latency = make_chart();
    m_volume = make_chart();
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->addWidget(make_view(m_pnl), 0, 0, 1, 2);
    grid->addWidget(make_view(m_latency), 1, 0);
    grid->addWidget(make_view(m_volume), 1, 1);
    m_timer = new QTimer(this);
    m_timer->setInterval(REFRESH_MS);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (isVisible()) refresh();
    });
    m_timer->start();
    show_data({});
}

void ChartsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void ChartsView::refresh() {
    const auto dir = engine::journal_location();
    if (!dir) {
        m_note.clear();
        show_data({});
        return;
    }
    const auto file = *dir / journal::JOURNAL_FILE_NAME;
    const auto book =
        journal::find_book(file, engine::book_wallet(m_live, core::env_or_empty("WALLET_ADDRESS")),
                           core::env_or_empty("TARGET_WALLET"));
    if (!book) {
        m_note.clear();
        show_data({});
        return;
    }
    auto read = journal::read_chart_data(file, *book);
    m_note = read.data ? std::string() : read.error;
    show_data(read.data ? *read.data : journal::ChartData{});
}

void ChartsView::show_data(const journal::ChartData& chart_data) {
    m_data = chart_data;
    draw_pnl();
    draw_latency();
    draw_volume();
}

void ChartsView::add_marked_pnl(double wall_seconds, double pnl) {
    if (!std::isfinite(wall_seconds) || !std::isfinite(pnl)) return;
    if (!m_marked.empty() && wall_seconds - m_marked.back().first < MARKED_SPACING_S) {
        m_marked.back().second = pnl;
    } else {
        m_marked.emplace_back(wall_seconds, pnl);
        if (m_marked.size() > MARKED_KEEP) m_marked.erase(m_marked.begin());
    }
    if (isVisible()) draw_pnl();
}

void ChartsView::clear_marked() {
    m_marked.clear();
    draw_pnl();
}

void ChartsView::retranslate() {
    draw_pnl();
    draw_latency();
    draw_volume();
}

void ChartsView::draw_pnl() {
    clear(m_pnl);
    QString title = tx("panel_chart_pnl");
    if (!m_note.empty()) title += QStringLiteral(" — ") + QString::fromStdString(m_note);
    m_pnl->setTitle(title);
    auto* realised = new QLineSeries;
    realised->setName(tx("panel_chart_realised"));
    for (const auto& [at, pnl] : m_data.realised_pnl) realised->append(at * 1000.0, pnl);
    auto* marked = new QLineSeries;
    marked->setName(tx("panel_chart_marked"));
    QPen dashed = marked->pen();
    dashed.setStyle(Qt::DashLine);
    marked->setPen(dashed);
    for (const auto& [at, pnl] : m_marked) marked->append(at * 1000.0, pnl);
    m_pnl->addSeries(realised);
    m_pnl->addSeries(marked);

    auto* x = new QDateTimeAxis;
    x->setFormat(QStringLiteral("MM-dd HH:mm"));
    double lo = 0;
    double hi = 0;
    double ylo = 0;
    double yhi = 0;
    bool any = false;
    for (const auto* s : {realised, marked}) {
        for (const QPointF& p : s->points()) {
            if (!any) {
                lo = hi = p.x();
                ylo = yhi = p.y();
                any = true;
            }
            lo = std::min(lo, p.x());
            hi = std::max(hi, p.x());
            ylo = std::min(ylo, p.y());
            yhi = std::max(yhi, p.y());
        }
    }
    const double now_ms = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    if (!any) lo = hi = now_ms;
    if (hi - lo < 60'000.0) lo = hi - 60'000.0;
    x->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(lo)),
                QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(hi)));
    auto* y = new QValueAxis;
    ylo = std::min(ylo, 0.0);
    yhi = std::max(yhi, 0.0);
    if (yhi - ylo < 1.0) yhi = ylo + 1.0;
    y->setRange(ylo, yhi);
    y->setLabelFormat(QStringLiteral("$%.2f"));
    m_pnl->addAxis(x, Qt::AlignBottom);
    m_pnl->addAxis(y, Qt::AlignLeft);
    for (auto* s : {realised, marked}) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
}

void ChartsView::draw_latency() {
    clear(m_latency);
    const auto& lat = m_data.latencies_ms;
    QString title = tx("panel_chart_latency");
    if (lat.empty()) {
        title += QStringLiteral("\n") + tx("panel_chart_empty");
    } else {
        title += QStringLiteral("\n") + tx("panel_chart_latency_figures")
                                            .arg(ms_text(journal::percentile(lat, 0.50)),
                                                 ms_text(journal::percentile(lat, 0.99)),
                                                 QString::number(lat.size()));
    }
    m_latency->setTitle(title);
    const auto counts = latency_histogram(lat);
    auto* set = new QBarSet(tx("panel_chart_copies"));
    QStringList categories;
    double prev = 0;
    int top = 1;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        *set << counts[i];
        top = std::max(top, counts[i]);
        if (i < std::size(LATENCY_EDGES_MS)) {
            categories << QStringLiteral("≤%1").arg(LATENCY_EDGES_MS[i]);
            prev = LATENCY_EDGES_MS[i];
        } else {
            categories << QStringLiteral(">%1").arg(prev);
        }
    }
    auto* series = new QBarSeries;
    series->append(set);
    m_latency->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    x->setTitleText(QStringLiteral("ms"));
    auto* y = new QValueAxis;
    y->setRange(0, top);
    y->setLabelFormat(QStringLiteral("%d"));
    m_latency->addAxis(x, Qt::AlignBottom);
    m_latency->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    m_latency->legend()->setVisible(false);
}

void ChartsView::draw_volume() {
    clear(m_volume);
    m_volume->setTitle(m_data.daily_volume.empty()
                           ? tx("panel_chart_volume") + QStringLiteral("\n") +
                                 tx("panel_chart_empty")
                           : tx("panel_chart_volume"));
    auto* set = new QBarSet(tx("panel_chart_volume"));
    QStringList days;
    const auto& all = m_data.daily_volume;
    const std::size_t from = all.size() > VOLUME_DAYS ? all.size() - VOLUME_DAYS : 0;
    double top = 1.0;
    for (std::size_t i = from; i < all.size(); ++i) {
        *set << all[i].second;
        top = std::max(top, all[i].second);
        days << QString::fromStdString(all[i].first.size() >= 10 ? all[i].first.substr(5)
                                                                 : all[i].first);
    }
    auto* series = new QBarSeries;
    series->append(set);
    m_volume->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(days);
    auto* y = new QValueAxis;
    y->setRange(0, top * 1.1);
    y->setLabelFormat(QStringLiteral("$%.0f"));
    m_volume->addAxis(x, Qt::AlignBottom);
    m_volume->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    m_volume->legend()->setVisible(false);
}

}  // namespace echolyte::ui
