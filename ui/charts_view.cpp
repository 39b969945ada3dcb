/*
 * Draws three charts from two sources kept apart: the journal data that refresh() reads into
 * m_data, and the marked P&L points that add_marked_pnl() collects in m_marked while a run
 * reports. Widgets, series and axes are built once in the constructor; after that the draw
 * functions only replace points, ranges and titles, so a redraw for a new language needs no
 * journal read. A timer and the show event drive refresh(), and its error note travels through
 * m_note into the P&L title. Journal times are in seconds and are multiplied by 1000 for the
 * chart.
 */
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
#include "journal/chart_axes.hpp"
#include "journal/journal_file.hpp"
#include "journal/restore.hpp"
#include "ui/i18n.hpp"

namespace echolyte::ui {

namespace {

constexpr int REFRESH_MS = 5000;
// Readings closer than this to the last kept point overwrite its value instead of adding a point.
constexpr double MARKED_SPACING_S = 5.0;
// At one point per 5 s or more, 2000 points cover at least about 10000 s, or some 2 h 45 min.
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

// One decimal below 10 ms, none from there on: 12.0 gives "12".
QString ms_text(double ms) {
    return QString::fromStdString(core::format_fixed(ms, ms < 10 ? 1 : 0));
}

/// Ticks of the P&L chart's time axis, and of the value axes.
constexpr int TIME_TICKS = 7;
constexpr int VALUE_TICKS = 6;

void set_time_axis(QDateTimeAxis* axis, const journal::TimeAxis& a) {
    axis->setFormat(QString::fromLatin1(journal::time_format(a.label)));
    // The axis wants whole milliseconds, so the seconds are scaled first and then rounded;
    // rounding the seconds would lose the fraction.
    axis->setRange(QDateTime::fromMSecsSinceEpoch(std::llround(a.first * 1000.0)),
                   QDateTime::fromMSecsSinceEpoch(std::llround(a.last * 1000.0)));
    axis->setTickCount(a.ticks);
}

/// A value axis on its round ticks; `prefix` goes before each label ("$").
void set_value_axis(QValueAxis* axis, const journal::ValueAxis& a, const QString& prefix) {
    // Builds a printf-style format: prefix "$" with 2 decimals gives "$%.2f". The prefix becomes
    // part of that format, so a percent sign in it would be read as a conversion.
    axis->setLabelFormat(prefix + QStringLiteral("%.") + QString::number(a.decimals) +
                         QStringLiteral("f"));
    axis->setRange(a.min, a.max);
    axis->setTickCount(a.ticks);
}

}  // namespace

// Upper edges are inclusive: 5 ms lands in bucket 0, 5.1 ms in bucket 1, and 2500 ms passes all
// nine edges into bucket 9. An empty input gives ten zeros.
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

    m_realised = new QLineSeries;
    m_marked_line = new QLineSeries;
    QPen dashed(QColor(0x58, 0xa6, 0xff));
    dashed.setWidth(2);
    dashed.setStyle(Qt::DashLine);
    m_marked_line->setPen(dashed);
    // The chart takes ownership of its series and axes. Both must be added to it before
    // attachAxis() can link them, hence the order here and in the lambda below.
    m_pnl->addSeries(m_realised);
    m_pnl->addSeries(m_marked_line);
    m_pnl_x = new QDateTimeAxis;
    m_pnl_y = new QValueAxis;
    m_pnl->addAxis(m_pnl_x, Qt::AlignBottom);
    m_pnl->addAxis(m_pnl_y, Qt::AlignLeft);
    for (auto* line : {m_realised, m_marked_line}) {
        line->attachAxis(m_pnl_x);
        line->attachAxis(m_pnl_y);
    }

    // The set and axes are references to the member pointers, so one call both builds a bar chart
    // and fills the members the draw functions use later.
    auto bars = [](QChart* chart, QBarSet*& set, QBarCategoryAxis*& x, QValueAxis*& y) {
        set = new QBarSet(QString());
        auto* series = new QBarSeries;
        series->append(set);
        chart->addSeries(series);
        x = new QBarCategoryAxis;
        y = new QValueAxis;
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        series->attachAxis(x);
        series->attachAxis(y);
        chart->legend()->setVisible(false);
    };
    bars(m_latency, m_latency_set, m_latency_x, m_latency_y);
    m_latency_x->setTitleText(QStringLiteral("ms"));
    bars(m_volume, m_volume_set, m_volume_x, m_volume_y);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->addWidget(make_view(m_pnl), 0, 0, 1, 2);
    grid->addWidget(make_view(m_latency), 1, 0);
    grid->addWidget(make_view(m_volume), 1, 1);
    m_timer = new QTimer(this);
    m_timer->setInterval(REFRESH_MS);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // A hidden tab skips the journal read; showEvent() catches up when it is shown again.
        if (isVisible()) refresh();
    });
    m_timer->start();
    // Gives the empty charts titles and ranges at once. It must come after all series and axes
    // exist, since the draw functions use them unchecked.
    show_data({});
}

void ChartsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Not left to refresh(), which returns without drawing when there is no journal location.
    draw_pnl();  // the marked line grew while hidden
    refresh();
}

void ChartsView::refresh() {
    // Without a journal (a test, a tool) the charts keep what they were given.
    const auto dir = engine::journal_location();
    if (!dir) return;
    const auto file = *dir / journal::JOURNAL_FILE_NAME;
    const auto book =
        journal::find_book(file, engine::book_wallet(m_live, core::env_or_empty("WALLET_ADDRESS")),
                           core::env_or_empty("TARGET_WALLET"));
    // No book for this wallet and trader is not an error: the charts go empty and an earlier error
    // note is dropped.
    if (!book) {
        m_note.clear();
        show_data({});
        return;
    }
    auto read = journal::read_chart_data(file, *book);
    // Set before show_data(), because draw_pnl() puts the note in the title. A failed read also
    // replaces the old figures with empty data.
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
    // One NaN or infinite value would spoil the axis ranges computed from these points.
    if (!std::isfinite(wall_seconds) || !std::isfinite(pnl)) return;
    // The kept point takes the new value but not the new time, so steady updates cannot postpone
    // the next point: readings at 0, 2, 4 and 6 s leave the 4 s value at time 0 and a new point at
    // 6. A clock set back also lands here, which keeps the times ascending as draw_pnl() expects.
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
    QString title = tx("panel_chart_pnl");
    if (!m_note.empty()) title += QStringLiteral(" — ") + QString::fromStdString(m_note);
    m_pnl->setTitle(title);
    m_realised->setName(tx("panel_chart_realised"));
    m_marked_line->setName(tx("panel_chart_marked"));
    const auto& realised = m_data.realised_pnl;
    // Both lines over one time range: the realised result holds between sales, from 0 before
    // the first one to its last value at the end of the range.
    double lo = 0;
    double hi = 0;
    // Lets the first non-empty line set both ends; comparing with the initial 0 would stretch the
    // axis back to 1970.
    bool any = false;
    using Line = std::vector<std::pair<double, double>>;
    for (const Line* line : {&realised, static_cast<const Line*>(&m_marked)}) {
        if (line->empty()) continue;
        // Relies on each line being in time order, so its first and last points are its limits.
        lo = any ? std::min(lo, line->front().first) : line->front().first;
        hi = any ? std::max(hi, line->back().first) : line->back().first;
        any = true;
    }
    if (!any) lo = hi = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    QList<QPointF> steps;
    if (any) {
        double total = 0.0;
        steps.append({lo * 1000.0, 0.0});
        // Two points at the same time draw a vertical step, and each pnl is the new running total,
        // not the amount of one sale. Sales (100, 5) and (200, 3) in a range of 90 to 250 give the
        // values 0, 0, 5, 5, 3, 3 at 90, 100, 100, 200, 200, 250.
        for (const auto& [at, pnl] : realised) {
            steps.append({at * 1000.0, total});
            steps.append({at * 1000.0, pnl});
            total = pnl;
        }
        steps.append({hi * 1000.0, total});
    }
    QList<QPointF> marked;
    for (const auto& [at, pnl] : m_marked) marked.append({at * 1000.0, pnl});
    m_realised->replace(steps);
    m_marked_line->replace(marked);

    // The local offset at the start of the range serves the whole axis, even if the clocks change
    // within it.
    const int offset =
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(lo))).offsetFromUtc();
    set_time_axis(m_pnl_x, journal::time_axis(lo, hi, TIME_TICKS, offset));
    // Both limits start at 0, so the zero line stays in view when all results are gains or all are
    // losses.
    double ylo = 0.0;
    double yhi = 0.0;
    for (const auto* points : {&steps, &marked}) {
        for (const QPointF& p : *points) {
            ylo = std::min(ylo, p.y());
            yhi = std::max(yhi, p.y());
        }
    }
    set_value_axis(m_pnl_y, journal::value_axis(ylo, yhi, VALUE_TICKS), QStringLiteral("$"));
}

void ChartsView::draw_latency() {
    const auto& lat = m_data.latencies_ms;
    // A dry run sends no order: its copies end their path when they are booked.
    QString title = tx(m_live ? "panel_chart_latency" : "panel_chart_latency_dry");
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
    // Only the values are removed; the set itself stays attached to its series.
    m_latency_set->remove(0, m_latency_set->count());
    m_latency_set->setLabel(tx("panel_chart_copies"));
    QStringList categories;
    double prev = 0;
    int top = 0;
    auto edge = [](double ms) {
        // 500 stays "500", while 2000 becomes "2k".
        return ms >= 1000 ? QStringLiteral("%1k").arg(ms / 1000) : QString::number(ms);
    };
    // Bars and categories are matched by position, so each count gets exactly one label. The last
    // count has no edge of its own and is labelled from the one before it: ">2k".
    for (std::size_t i = 0; i < counts.size(); ++i) {
        *m_latency_set << counts[i];
        top = std::max(top, counts[i]);
        if (i < std::size(LATENCY_EDGES_MS)) {
            categories << QStringLiteral("≤") + edge(LATENCY_EDGES_MS[i]);
            prev = LATENCY_EDGES_MS[i];
        } else {
            categories << QStringLiteral(">") + edge(prev);
        }
    }
    m_latency_x->clear();
    m_latency_x->append(categories);
    set_value_axis(m_latency_y, journal::value_axis(0, top, VALUE_TICKS, true), QString());
}

void ChartsView::draw_volume() {
    m_volume->setTitle(m_data.daily_volume.empty()
                           ? tx("panel_chart_volume") + QStringLiteral("\n") +
                                 tx("panel_chart_empty")
                           : tx("panel_chart_volume"));
    m_volume_set->remove(0, m_volume_set->count());
    m_volume_set->setLabel(tx("panel_chart_volume"));
    QStringList days;
    const auto& all = m_data.daily_volume;
    // Takes the last 14 entries: with 20 days the loop starts at index 6.
    const std::size_t from = all.size() > VOLUME_DAYS ? all.size() - VOLUME_DAYS : 0;
    double top = 0.0;
    for (std::size_t i = from; i < all.size(); ++i) {
        *m_volume_set << all[i].second;
        top = std::max(top, all[i].second);
        // Drops the first five characters, the year and its dash in a YYYY-MM-DD text; anything
        // shorter than ten characters is shown whole.
        days << QString::fromStdString(all[i].first.size() >= 10 ? all[i].first.substr(5)
                                                                 : all[i].first);
    }
    m_volume_x->clear();
    m_volume_x->append(days);
    set_value_axis(m_volume_y, journal::value_axis(0, top, VALUE_TICKS), QStringLiteral("$"));
}

}  // namespace echolyte::ui
