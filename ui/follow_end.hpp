#pragma once

#include <QObject>

class QAbstractScrollArea;

namespace echolyte::ui {

/// Keeps a scroll area at its end while the user has not scrolled away from it: new lines, a
/// resize or a splitter drag leave it showing the newest line. Scrolling up stops the following;
/// scrolling back to the end starts it again. A child of the area it follows.
class FollowEnd : public QObject {
    Q_OBJECT
  public:
    explicit FollowEnd(QAbstractScrollArea* area);

    /// True while the area follows its end.
    [[nodiscard]] bool following() const { return m_following; }

  private:
    void on_range_changed();
    void on_value_changed(int value);

    QAbstractScrollArea* m_area;
    bool m_following = true;
    bool m_adjusting = false;  // our own move to the end, not the user's
};

}  // namespace echolyte::ui
