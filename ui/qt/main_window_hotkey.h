// The boss key. On an X11 display it is a hot key of the whole desktop (a key grab on the
// root window, so that it works whichever program has the focus); where the display
// offers no such thing (Wayland, the offscreen platform) it is a shortcut of the program's
// own windows.
//
// GUI thread.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <functional>

#include "ui/main_commands.h"

class QShortcut;
class QWidget;

namespace ke {

// The Qt key of a virtual-key code of the tables; 0 for a key Qt cannot name.
[[nodiscard]] int qt_key_of(uint16_t virtual_key);

class HotKey : public QObject, public QAbstractNativeEventFilter {
 public:
  HotKey(QWidget* window, std::function<void()> pressed);
  ~HotKey() override;

  // Registers `key` in place of the previous one; a key with vk 0 removes it.
  void set(const BossKey& key);
  // True while the key is grabbed for the whole desktop.
  [[nodiscard]] bool global() const { return keycode_ != 0; }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  void release();
  bool grab(const BossKey& key);

  QWidget* window_;
  std::function<void()> pressed_;
  QShortcut* shortcut_ = nullptr;
  uint8_t keycode_ = 0;
  uint16_t modifiers_ = 0;
};

}  // namespace ke
