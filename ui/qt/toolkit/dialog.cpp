/*
 * Implements the Dialog base class. The constructor picks an owner. run() turns Rejected into
 * kIdCancel. Bound buttons go through run_command to the virtual command(), and unhandled ids 1 to
 * 9 end the dialog. The first showEvent sets the captions from the recorded controls and then
 * calls init(). reject() asks close_request() first.
 */
#include "ui/qt/toolkit/dialog.h"

#include <QAbstractButton>
#include <QScreen>

#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

Dialog::Dialog(int template_id, QWidget* owner)
    : QDialog(owner ? owner : modal_owner()), template_id_(template_id) {}

int Dialog::run() {
  const int result = run_modal(this);
  // QDialog::Rejected is 0, so a dialog closed without end(), or ended with 0, reports kIdCancel.
  return result == QDialog::Rejected ? kIdCancel : result;
}

void Dialog::set_controls(std::initializer_list<QWidget*> controls) {
  controls_ = controls;
}

void Dialog::bind_command(QAbstractButton* button, int id) {
  connect(button, &QAbstractButton::clicked, this, [this, id] { run_command(id); });
}

bool Dialog::command(int) {
  return false;
}

void Dialog::run_command(int id) {
  if (command(id)) return;
  // Ids outside 1..9 that command() does not handle do nothing.
  if (id >= 1 && id <= 9) end(id);
}

void Dialog::showEvent(QShowEvent* event) {
  // opened_ makes captions and init() run on the first show only, not again when a modeless dialog
  // is reshown.
  if (!opened_) {
    opened_ = true;
    if (template_id_ != 0) set_captions(this, template_id_, controls_.data(), controls_.size());
    init();
  }
  QDialog::showEvent(event);
}

void Dialog::reject() {
  if (close_request()) done(kIdCancel);
}

void center_on_parent(QWidget* window) {
  const QWidget* parent = window->parentWidget();
  QRect area;
  if (parent) {
    area = parent->window()->frameGeometry();
  } else if (const QScreen* screen = window->screen()) {
    area = screen->availableGeometry();
  }
  // With no parent and no screen the area stays invalid and the window is not moved.
  if (area.isValid()) window->move(area.center() - window->rect().center());
}

}  // namespace ke
