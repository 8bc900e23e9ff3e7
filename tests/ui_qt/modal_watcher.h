// Test helpers for dialogs that ask: a watcher that answers the message boxes and file
// dialogs coming up while a test runs, a step run when the next modal window is up, typing
// over a box's text, and a bounded wait that keeps events flowing.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

namespace ke {

// Answers the modal windows that come up while a test runs: message boxes and file
// dialogs are recorded and handled by `answer` (by default closed with Cancel/reject).
class ModalWatcher {
 public:
  struct Seen {
    QString text;         // a message box's text, or a file dialog's title
    bool cancel_default;  // a message box whose default button is Cancel
  };

  explicit ModalWatcher(std::function<void(QWidget*)> answer = {}) : answer_(std::move(answer)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start();
  }

  std::vector<Seen> seen;

 private:
  void look() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == handled_) return;
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      const QAbstractButton* cancel = box->button(QMessageBox::Cancel);
      seen.push_back({box->text(), cancel && box->defaultButton() == cancel});
    } else if (auto* files = qobject_cast<QFileDialog*>(w)) {
      seen.push_back({files->windowTitle(), false});
    } else {
      return;  // the dialog under test itself
    }
    handled_ = w;
    if (answer_) {
      answer_(w);
    } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
      box->button(QMessageBox::Cancel) ? box->button(QMessageBox::Cancel)->click() : box->reject();
    } else {
      static_cast<QDialog*>(w)->reject();
    }
  }

  std::function<void(QWidget*)> answer_;
  QPointer<QWidget> handled_;
  QTimer timer_;
};

// Runs `step` once a popup, or a modal window other than `not_this`, is up (polled from the
// event loop).
inline void when_modal(std::function<void(QWidget*)> step, QWidget* not_this = nullptr) {
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, step = std::move(step), not_this] {
    QWidget* w = QApplication::activePopupWidget();
    if (!w) w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || w == not_this) return;
    poll->stop();
    poll->deleteLater();
    step(w);
  });
  poll->start();
}

// Chooses the item with this text in the popup menu that comes up next, as a user does with
// the keyboard.
inline void choose_in_menu(const QString& text) {
  when_modal([text](QWidget* w) {
    auto* menu = qobject_cast<QMenu*>(w);
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
      if (action->text() == text) {
        menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
        return;
      }
    }
    ADD_FAILURE() << "no menu item " << text.toStdString();
    menu->close();
  });
}

// Replaces the text of an edit box as a user does: select all, type.
inline void retype(QWidget* edit, const QString& text) {
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(edit, text);
}

// Runs the event loop until `done` holds or about 30 seconds have passed.
inline bool wait_until(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 30000) QTest::qWait(10);
  return done();
}

}  // namespace ke
