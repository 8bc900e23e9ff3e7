// A dialog object with the handlers every dialog of the program has: init when it opens
// (after its texts were set from the dialog-text table), commands from its buttons, the
// close request, and ending with a result. Run it with run() (modal, on the modal stack)
// or show() it (modeless). GUI thread.
#pragma once

#include <QDialog>
#include <initializer_list>
#include <vector>

#include "ui/qt/toolkit/modal.h"

class QAbstractButton;

namespace ke {

// Results and command ids of the usual buttons are the message box answers of modal.h
// (kIdOk, kIdCancel, ...). A command id from 1 to 9 ends the dialog with that id unless
// command() handles it.

class Dialog : public QDialog {
  Q_OBJECT

 public:
  // `template_id`: the dialog-text table entry (0: none). The owner defaults to the top of
  // the modal stack.
  explicit Dialog(int template_id, QWidget* owner = nullptr);

  // Runs modally and returns the result given to end() (kIdCancel when closed).
  int run();
  // Ends the dialog with `result`.
  void end(int result) { done(result); }

  // The controls in creation order, for the dialog-text table; call from the constructor
  // of the concrete dialog, after making them.
  void set_controls(std::initializer_list<QWidget*> controls);
  // A button that runs command(id) when clicked.
  void bind_command(QAbstractButton* button, int id);

 protected:
  // The dialog opens (once, before it is first shown; texts are set).
  virtual void init() {}
  // A button or menu command; return true when handled. Unhandled ids 1..9 end the
  // dialog with the id.
  virtual bool command(int id);
  // The close button or Escape; return false to keep the dialog open.
  virtual bool close_request() { return true; }

  void showEvent(QShowEvent* event) override;
  // Escape and the close button come here.
  void reject() override;

 private:
  void run_command(int id);
  int template_id_;
  std::vector<QWidget*> controls_;
  bool opened_ = false;
};

// Centres a window over its parent (over the screen when it has none).
void center_on_parent(QWidget* window);

}  // namespace ke
