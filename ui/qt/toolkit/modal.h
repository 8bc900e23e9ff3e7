// Modal windows: the stack of modal owners, message boxes and the input box.
//
// The window on top of the stack owns every message box and every dialog opened while it
// runs; with the stack empty the main window (set_main_owner) owns them. GUI thread.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/format.h"

class QDialog;
class QMessageBox;
class QWidget;

namespace ke {

// Icon and buttons of a message box, combined with |: one button set and one icon.
enum MessageKind : unsigned {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbAbortRetryIgnore = 0x2,
  kMbYesNoCancel = 0x3,
  kMbYesNo = 0x4,
  kMbRetryCancel = 0x5,
  kMbButtonsMask = 0xF,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
  kMbIconMask = 0xF0,
  kMbDefaultButton2 = 0x100,  // the second button is the default (Cancel of OK/Cancel)
};
[[nodiscard]] constexpr MessageKind operator|(MessageKind a, MessageKind b) {
  return static_cast<MessageKind>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// The button pressed. Closing a box without a button gives Cancel where the box has one,
// else No for Yes/No, Ignore for Abort/Retry/Ignore and OK for a plain box.
enum MessageResult : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdAbort = 3,
  kIdRetry = 4,
  kIdIgnore = 5,
  kIdYes = 6,
  kIdNo = 7,
};

// The owner when no modal window runs (the main window); null before it exists.
void set_main_owner(QWidget* window);
// The top of the modal stack, else the main owner (null when neither exists).
[[nodiscard]] QWidget* modal_owner();
// The windows on the modal stack, bottom first (the boss key hides and shows them).
[[nodiscard]] std::vector<QWidget*> modal_stack();

// Pushes the dialog on the modal stack, runs it (exec) and pops it. Returns exec's result
// (QDialog::Accepted / Rejected or the value given to done()).
int run_modal(QDialog* dialog);

// Runs a message box captioned "Kestrune" with `text`, owned by modal_owner(), and returns
// the button pressed.
int message_box_text(MessageKind kind, const QString& text);

// The same with the text formatted by the wide formatter.
template <class... A>
int message_box(MessageKind kind, const char16_t* format, const A&... a) {
  const std::u16string text = wformat_alloc(format, a...);
  return message_box_text(kind,
                          QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

// The message box that message_box_text runs, made but not run (screenshots).
[[nodiscard]] std::unique_ptr<QMessageBox> create_message_box(MessageKind kind,
                                                              const QString& text);

// The input box: caption, prompt and initial text; "&OK" returns the edit box text,
// "&Cancel" (or closing it) returns none.
[[nodiscard]] std::optional<std::u16string> input_box(const QString& caption, const QString& prompt,
                                                      const QString& initial);

// The input box's dialog, made but not run; its line edit holds the text.
[[nodiscard]] std::unique_ptr<QDialog> create_input_box(const QString& caption,
                                                        const QString& prompt,
                                                        const QString& initial);

}  // namespace ke
