/*
 * Implements the delayed tooltip as one application-wide object that filters every event of the
 * application. Mouse moves record which registered widget the pointer is over and restart a rest
 * timer. A 100 ms check timer then asks that widget's source once per resting place, and shows,
 * replaces or hides a single shared label. Button presses, the wheel and leaving the widget hide
 * the label. The time since the last hide decides whether the next tip comes quickly and without a
 * fade.
 */
#include "ui/qt/toolkit/tooltip.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

namespace ke {
namespace {

constexpr int kRestMs = 750;
constexpr int kCheckMs = 100;
constexpr int kQuickRestMs = 50;
constexpr int kQuickWindowMs = 1000;  // "right after" a tip went away
constexpr int kShowMs = 4000;
constexpr int kFadeMs = 100;
constexpr int kWrapWidth = 150;
constexpr QPoint kOffset(2, 18);
const QColor kTipColour(0xFF, 0xFF, 0xE0);

class DelayedTooltip : public QObject {
 public:
  // The object is parented to the application, so it goes away with it. The label has no parent
  // because it is a top-level tool-tip window, which is why the destructor deletes it.
  DelayedTooltip() : QObject(qApp) {
    label_ = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    label_->setObjectName(QStringLiteral("ke_tooltip"));
    label_->setWordWrap(true);
    label_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    label_->setLineWidth(1);
    label_->setMargin(2);
    label_->setAutoFillBackground(true);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::Window, kTipColour);
    palette.setColor(QPalette::WindowText, Qt::black);
    label_->setPalette(palette);
    check_.setInterval(kCheckMs);
    connect(&check_, &QTimer::timeout, this, [this] { check(); });
    // Filtering at application level sees the mouse events of every widget, including children of
    // registered widgets, which source_widget maps back to their registered ancestor.
    qApp->installEventFilter(this);
  }

  ~DelayedTooltip() override { delete label_; }

  void set_source(QWidget* widget, const TipSource& source) {
    if (!source) {
      sources_.remove(widget);
      return;
    }
    // Moves without a button reach only widgets that track the mouse.
    widget->setMouseTracking(true);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
      area->viewport()->setMouseTracking(true);
    }
    // The destroyed connection is made once per widget; registering a new source for a known
    // widget only overwrites its hash entry.
    if (!sources_.contains(widget)) {
      connect(widget, &QObject::destroyed, this, [this, widget] {
        sources_.remove(widget);
        if (widget == over_) over_ = nullptr;
      });
    }
    sources_.insert(widget, source);
  }

  QWidget* visible() const { return label_->isVisible() ? label_ : nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseMove:
        if (watched->isWidgetType()) moved(static_cast<QWidget*>(watched), event);
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
        hide_tip();
        break;
      case QEvent::Leave:
        if (watched == over_) {
          hide_tip();
          over_ = nullptr;
          check_.stop();
        }
        break;
      default:
        break;
    }
    // Events are only observed, never consumed.
    return false;
  }

 private:
  // The registered widget at or above `w`.
  QWidget* source_widget(QWidget* w) const {
    for (; w; w = w->parentWidget()) {
      if (sources_.contains(w)) return w;
      // The search stops at the window, so a source in one window never answers for widgets of
      // another.
      if (w->isWindow()) break;
    }
    return nullptr;
  }

  void moved(QWidget* receiver, QEvent* event) {
    const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    // Repeated move events at the same point for the same receiver must not restart the rest
    // timer, or the pointer would never count as resting.
    if (global == pointer_ && receiver == receiver_) return;
    QWidget* over = source_widget(receiver);
    if (over != over_) hide_tip();
    over_ = over;
    receiver_ = receiver;
    pointer_ = global;
    // Clearing shown_at_ lets the next rest ask the source again, even at a point it was asked at
    // before.
    shown_at_ = QPoint(-1, -1);
    rest_.start();
    if (over_ && !check_.isActive()) check_.start();
  }

  void check() {
    if (!over_) {
      check_.stop();
      return;
    }
    const bool showing = label_->isVisible();
    if (showing && shown_.elapsed() >= kShowMs) {
      hide_tip();
      return;
    }
    // While a tip shows, or right after one went away, the next comes quickly.
    const bool quick = showing || (hidden_.isValid() && hidden_.elapsed() < kQuickWindowMs);
    // Example: with no tip shown and the last hide 2 s ago, quick is false, so the source is asked
    // only once rest_ reaches 750 ms; a showing tip, or a hide under 1 s ago, lowers that to 50
    // ms.
    if (rest_.elapsed() < (quick ? kQuickRestMs : kRestMs) || shown_at_ == pointer_) return;
    const QString text = sources_.value(over_)(over_->mapFromGlobal(pointer_));
    shown_at_ = pointer_;  // one question per resting place
    if (text.isEmpty()) {
      hide_tip();
    } else if (!showing || text != label_->text()) {
      show_tip(text, !quick);
    }
  }

  void show_tip(const QString& text, bool fade) {
    label_->setText(text);
    const QRect bounds =
        label_->fontMetrics().boundingRect(QRect(0, 0, kWrapWidth, 10000), Qt::TextWordWrap, text);
    const int pad = 2 * (label_->margin() + label_->frameWidth());
    label_->resize(bounds.width() + pad, bounds.height() + pad);
    QPoint at = pointer_ + kOffset;
    // Kept on the screen the pointer is on.
    if (const QScreen* screen = QGuiApplication::screenAt(pointer_)) {
      const QRect area = screen->availableGeometry();
      // Only the right and bottom edges are clamped, because the tip is placed below and to the
      // right of the pointer.
      at.setX(std::min(at.x(), area.right() - label_->width()));
      at.setY(std::min(at.y(), area.bottom() - label_->height()));
    }
    label_->move(at);
    label_->setWindowOpacity(fade ? 0.0 : 1.0);
    label_->show();
    if (fade) {
      // The animation is a child of the label and deletes itself when it stops.
      auto* anim = new QPropertyAnimation(label_, "windowOpacity", label_);
      anim->setDuration(kFadeMs);
      anim->setStartValue(0.0);
      anim->setEndValue(1.0);
      anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    shown_.start();
  }

  void hide_tip() {
    // hidden_ restarts only on a real hide, so repeated hides do not extend the quick window.
    if (!label_->isVisible()) return;
    label_->hide();
    hidden_.start();
  }

  QLabel* label_;
  QTimer check_;
  QHash<QWidget*, TipSource> sources_;
  QPointer<QWidget> over_;
  QWidget* receiver_ = nullptr;
  QPoint pointer_;
  QPoint shown_at_{-1, -1};
  QElapsedTimer rest_, shown_, hidden_;
};

// Made on first use; goes away with the application.
DelayedTooltip& tooltip() {
  // The QPointer turns null if the object is deleted with the application, so a later call makes a
  // new one instead of using a dangling pointer.
  static QPointer<DelayedTooltip> tip;
  if (!tip) tip = new DelayedTooltip;
  return *tip;
}

}  // namespace

void set_tip_source(QWidget* widget, const TipSource& source) {
  tooltip().set_source(widget, source);
}

QWidget* visible_tip() {
  return tooltip().visible();
}

}  // namespace ke
