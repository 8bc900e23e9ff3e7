// The hot-key box of the Other page: press a key with modifiers and it shows and holds
// that combination as a `boss_key` value (ui/preferences_controls.h: the key in the
// virtual-key numbering in the low byte, the modifiers above). A key pressed without a
// modifier gets Alt; Backspace or Delete alone clears the box. GUI thread.
#pragma once

#include <QLineEdit>
#include <cstdint>

namespace ke {

// Between Qt's key numbers and the virtual-key numbers the setting holds: letters, digits,
// F1-F24 and the named keys of a keyboard's navigation block; 0 for any other key.
[[nodiscard]] int virtual_key_of(int qt_key);
[[nodiscard]] int qt_key_of(int virtual_key);
// The combination as the desktop writes it ("Ctrl+Alt+K"); "" for 0.
[[nodiscard]] QString hot_key_text(int32_t value);

class HotKeyEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit HotKeyEdit(QWidget* parent);
  [[nodiscard]] int32_t value() const { return value_; }
  void set_value(int32_t value);

 signals:
  void value_changed();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int32_t value_ = 0;
};

}  // namespace ke
