/*
 * Keeps the stack of running modal dialogs that decides which window owns new boxes and dialogs,
 * and builds the message box and input box on top of it. Entries are QPointers, so a dialog
 * destroyed while on the stack reads as null, and modal_owner and modal_stack skip it. run_modal
 * pushes before exec and pops after. Message boxes take their owner from the stack but are not
 * pushed themselves.
 */
#include "ui/qt/toolkit/modal.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "ui/qt/toolkit/ui_text.h"

namespace ke {
namespace {

// Passed to set_captions as the input box's template.
constexpr int kInputBoxTemplate = 34;

std::vector<QPointer<QWidget>>& stack() {
  static std::vector<QPointer<QWidget>> windows;
  return windows;
}

QPointer<QWidget>& main_owner() {
  static QPointer<QWidget> window;
  return window;
}

struct ButtonSet {
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton default_button;
  int closed;  // the answer when the box is closed without a button
};

// The button bits pick the set; any value outside the five listed, kMbOk included, gives a plain
// OK box.
ButtonSet buttons_of(MessageKind kind) {
  using B = QMessageBox;
  switch (kind & kMbButtonsMask) {
    case kMbOkCancel:
      return {B::Ok | B::Cancel, B::Ok, kIdCancel};
    case kMbAbortRetryIgnore:
      return {B::Abort | B::Retry | B::Ignore, B::Abort, kIdIgnore};
    case kMbYesNoCancel:
      return {B::Yes | B::No | B::Cancel, B::Yes, kIdCancel};
    case kMbYesNo:
      return {B::Yes | B::No, B::Yes, kIdNo};
    case kMbRetryCancel:
      return {B::Retry | B::Cancel, B::Retry, kIdCancel};
    default:
      return {B::Ok, B::Ok, kIdOk};
  }
}

// The second button of a set, the default under kMbDefaultButton2.
QMessageBox::StandardButton second_button(MessageKind kind) {
  switch (kind & kMbButtonsMask) {
    case kMbOkCancel:
    case kMbRetryCancel:
      return QMessageBox::Cancel;
    case kMbYesNoCancel:
    case kMbYesNo:
      return QMessageBox::No;
    case kMbAbortRetryIgnore:
      return QMessageBox::Retry;
    default:
      return QMessageBox::Ok;
  }
}

QMessageBox::Icon icon_of(MessageKind kind) {
  switch (kind & kMbIconMask) {
    case kMbIconError:
      return QMessageBox::Critical;
    case kMbIconQuestion:
      return QMessageBox::Question;
    case kMbIconWarning:
      return QMessageBox::Warning;
    case kMbIconInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// exec gives the StandardButton of a pressed standard button. Anything else, such as closing the
// box without a button, falls to the set's closed answer, so closing a Yes/No box gives kIdNo.
int result_of(QMessageBox::StandardButton button, int closed) {
  switch (button) {
    case QMessageBox::Ok:
      return kIdOk;
    case QMessageBox::Cancel:
      return kIdCancel;
    case QMessageBox::Abort:
      return kIdAbort;
    case QMessageBox::Retry:
      return kIdRetry;
    case QMessageBox::Ignore:
      return kIdIgnore;
    case QMessageBox::Yes:
      return kIdYes;
    case QMessageBox::No:
      return kIdNo;
    default:
      return closed;
  }
}

}  // namespace

void set_main_owner(QWidget* window) {
  main_owner() = window;
}

QWidget* modal_owner() {
  auto& windows = stack();
  // Searches from the top for the first dialog still alive, so a destroyed top entry hands
  // ownership to the one beneath it.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (*it) return *it;
  }
  return main_owner();
}

std::vector<QWidget*> modal_stack() {
  std::vector<QWidget*> out;
  for (const auto& w : stack()) {
    if (w) out.push_back(w);
  }
  return out;
}

int run_modal(QDialog* dialog) {
  stack().emplace_back(dialog);
  const int result = dialog->exec();
  // Dialogs end in the order they were opened; a destroyed entry is dropped as well.
  auto& windows = stack();
  // Pops down to and including this dialog. Entries left above it by nested dialogs, and null
  // ones, go as well.
  while (!windows.empty()) {
    const bool mine = windows.back() == dialog;
    windows.pop_back();
    if (mine) break;
  }
  return result;
}

std::unique_ptr<QMessageBox> create_message_box(MessageKind kind, const QString& text) {
  const ButtonSet set = buttons_of(kind);
  auto box = std::make_unique<QMessageBox>(icon_of(kind), QStringLiteral("Kestrune"), text,
                                           set.buttons, modal_owner());
  // For kMbYesNo | kMbDefaultButton2 the default becomes No instead of Yes.
  box->setDefaultButton(kind & kMbDefaultButton2 ? second_button(kind) : set.default_button);
  return box;
}

int message_box_text(MessageKind kind, const QString& text) {
  const std::unique_ptr<QMessageBox> box = create_message_box(kind, text);
  const int pressed = box->exec();
  return result_of(static_cast<QMessageBox::StandardButton>(pressed), buttons_of(kind).closed);
}

std::unique_ptr<QDialog> create_input_box(const QString& caption, const QString& prompt,
                                          const QString& initial) {
  auto dialog = std::make_unique<QDialog>(modal_owner());
  dialog->setWindowTitle(caption);
  auto* label = new QLabel(prompt, dialog.get());
  label->setWordWrap(true);
  auto* edit = new QLineEdit(initial, dialog.get());
  edit->setMinimumWidth(380);
  auto* buttons = new QDialogButtonBox(dialog.get());
  // The buttons start without text; set_captions fills label, OK, Cancel and edit from the
  // template in the order listed.
  auto* ok = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
  auto* cancel = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  set_captions(nullptr, kInputBoxTemplate, {label, ok, cancel, edit});
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
  auto* layout = new QVBoxLayout(dialog.get());
  layout->addWidget(label);
  layout->addWidget(edit);
  layout->addWidget(buttons);
  // The buddy lets the label's mnemonic focus the edit, and selecting all makes typing replace the
  // initial text.
  label->setBuddy(edit);
  edit->selectAll();
  return dialog;
}

std::optional<std::u16string> input_box(const QString& caption, const QString& prompt,
                                        const QString& initial) {
  const std::unique_ptr<QDialog> dialog = create_input_box(caption, prompt, initial);
  // Running through run_modal puts the box on the stack, so boxes opened while it runs are owned
  // by it.
  if (run_modal(dialog.get()) != QDialog::Accepted) return std::nullopt;
  // The only line edit in the dialog is the one create_input_box made, so findChild returns it.
  return to_u16(dialog->findChild<QLineEdit*>()->text());
}

}  // namespace ke
