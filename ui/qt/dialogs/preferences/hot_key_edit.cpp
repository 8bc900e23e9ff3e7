/*
 * Maps keys between Qt's numbering and the virtual-key numbers of the boss_key setting, and lets
 * HotKeyEdit capture a combination. keyPressEvent turns the pressed key and its modifiers into a
 * value through virtual_key_of, hot_key_value and hot_key_normalized. set_value() stores that
 * value and shows it through hot_key_text, which maps the key back with qt_key_of. The event
 * override claims shortcut overrides, so the box sees Alt+letter combinations before the dialog's
 * own shortcuts do.
 */
#include "ui/qt/dialogs/preferences/hot_key_edit.h"

#include <QKeyEvent>
#include <QKeySequence>

#include "ui/preferences_controls.h"

namespace ke {

namespace {

struct NamedKey {
  int qt;
  int vk;
};
constexpr NamedKey kNamedKeys[] = {
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},      {Qt::Key_Return, 0x0D},
    {Qt::Key_Pause, 0x13},     {Qt::Key_Escape, 0x1B},   {Qt::Key_Space, 0x20},
    {Qt::Key_PageUp, 0x21},    {Qt::Key_PageDown, 0x22}, {Qt::Key_End, 0x23},
    {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},     {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27},     {Qt::Key_Down, 0x28},     {Qt::Key_Print, 0x2C},
    {Qt::Key_Insert, 0x2D},    {Qt::Key_Delete, 0x2E},   {Qt::Key_ScrollLock, 0x91},
};

}  // namespace

int virtual_key_of(int qt_key) {
  if ((qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) || (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9))
    return qt_key;  // the same numbers
  // F1 to F24 run in order in both numberings, so Key_F5 maps to 0x70 + 4 = 0x74.
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return 0x70 + (qt_key - Qt::Key_F1);
  for (const NamedKey& k : kNamedKeys)
    if (k.qt == qt_key) return k.vk;
  return 0;
}

int qt_key_of(int vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return vk;
  // 0x70 to 0x87 spans 24 keys, the inverse of the F-key range above.
  if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + (vk - 0x70);
  for (const NamedKey& k : kNamedKeys)
    if (k.vk == vk) return k.qt;
  return 0;
}

QString hot_key_text(int32_t value) {
  // Only the low byte names the key; a zero or unknown key gives empty text, which is how 0 shows
  // as a blank box.
  const int key = qt_key_of(value & 0xFF);
  if (key == 0) return {};
  const int mods = (value >> 8) & 7;
  int combo = key;
  if (mods & kHotKeyShift) combo |= Qt::SHIFT;
  if (mods & kHotKeyCtrl) combo |= Qt::CTRL;
  if (mods & kHotKeyAlt) combo |= Qt::ALT;
  return QKeySequence(combo).toString(QKeySequence::NativeText);
}

HotKeyEdit::HotKeyEdit(QWidget* parent) : QLineEdit(parent) {
  setReadOnly(true);
  setFocusPolicy(Qt::StrongFocus);
}

void HotKeyEdit::set_value(int32_t value) {
  value_ = value;
  setText(hot_key_text(value));
}

// Combinations that are shortcuts elsewhere in the dialog (Alt with a letter) come here
// first while the box has the focus.
bool HotKeyEdit::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Tab, Backtab and Escape still reach the dialog, so moving focus and closing keep working;
    // accepting the override turns any other key into a key press here.
    if (key != Qt::Key_Tab && key != Qt::Key_Backtab && key != Qt::Key_Escape) {
      event->accept();
      return true;
    }
  }
  return QLineEdit::event(event);
}

void HotKeyEdit::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers m = event->modifiers();
  const int key = event->key();
  if (m == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
    set_value(0);
    emit value_changed();
    return;
  }
  if (m == Qt::NoModifier && (key == Qt::Key_Tab || key == Qt::Key_Backtab)) {
    QLineEdit::keyPressEvent(event);  // leave the box as usual
    return;
  }
  const int vk = virtual_key_of(key);
  if (vk == 0) return;  // a modifier alone, or a key the setting cannot hold
  int mods = 0;
  if (m & Qt::ShiftModifier) mods |= kHotKeyShift;
  if (m & Qt::ControlModifier) mods |= kHotKeyCtrl;
  // Meta is not recorded; only Shift, Ctrl and Alt map to modifier bits.
  if (m & Qt::AltModifier) mods |= kHotKeyAlt;
  set_value(hot_key_normalized(hot_key_value(vk, mods)));
  emit value_changed();
}

}  // namespace ke
