#include "ui/follow_end.hpp"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace echolyte::ui {

FollowEnd::FollowEnd(QAbstractScrollArea* area) : QObject(area), m_area(area) {
    QScrollBar* bar = area->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, &FollowEnd::on_range_changed);
    connect(bar, &QScrollBar::valueChanged, this, &FollowEnd::on_value_changed);
}

void FollowEnd::on_range_changed() {
    if (!m_following) return;
    QScrollBar* bar = m_area->verticalScrollBar();
    m_adjusting = true;
    bar->setValue(bar->maximum());
    m_adjusting = false;
}

void FollowEnd::on_value_changed(int value) {
    if (m_adjusting) return;
    // The range may be mid-change (a resize clamps the value first): only the user's own move
    // away from the end stops the following.
    m_following = value >= m_area->verticalScrollBar()->maximum();
}

}  // namespace echolyte::ui
