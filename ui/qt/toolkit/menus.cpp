/*
 * Builds Qt menus, menu bars and popups from a flat MenuEntry table, and routes key presses
 * through the same table. add_entries walks the table recursively, tags each action with its entry
 * index, and stores each plain item's command as action data. update_actions uses the stored index
 * to reapply check marks and greying, either on request or each time a menu opens.
 * AcceleratorFilter watches the whole application, turns key presses inside one window into
 * accelerator codes, and runs the matching command.
 */
#include "ui/qt/toolkit/menus.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include "ui/qt/toolkit/ui_text.h"

namespace ke {
namespace {

// A negative index means the entry has no such condition and reads as false; otherwise condition
// `index` holds when that bit of `conditions` is set.
bool bit(uint32_t conditions, int8_t index) {
  return index >= 0 && (conditions >> index & 1);
}

// The entry index lives beside the command so that conditions can be applied again.
constexpr char kEntryProperty[] = "ke_menu_entry";

// Only entries with a check bit become checkable. With grey_bit 2, conditions 0b100 disable the
// action and 0b000 enable it; entries with neither bit are left untouched.
void apply_conditions(QAction* action, const MenuEntry& e, uint32_t conditions) {
  if (e.check_bit >= 0) {
    action->setCheckable(true);
    action->setChecked(bit(conditions, e.check_bit));
  }
  if (e.grey_bit >= 0) action->setEnabled(!bit(conditions, e.grey_bit));
}

void update_actions(const QList<QAction*>& actions, std::span<const MenuEntry> table,
                    uint32_t conditions);

// live_conditions is read again on every aboutToShow; the lambda holds the table span, so the
// table must outlive the menu.
void follow_conditions(QMenu* menu, std::span<const MenuEntry> table, const MenuOptions& options) {
  if (!options.live_conditions) return;
  QObject::connect(menu, &QMenu::aboutToShow, menu,
                   [menu, table, conditions = options.live_conditions] {
                     update_actions(menu->actions(), table, conditions());
                   });
}

// Adds the entries of one menu; returns one past its last entry.
size_t add_entries(QMenu* menu, std::span<const MenuEntry> table, size_t first,
                   const MenuOptions& options) {
  size_t i = first;
  // Children follow their sub-menu entry: for File(sub), Open, Exit(last), Edit(sub, last),
  // Copy(last), File recurses from 1 and resumes at 3, Edit recurses from 4 and gets 5 back, and
  // Edit's own kMenuLast then ends the top menu.
  while (i < table.size()) {
    const size_t index = i;
    const MenuEntry& e = table[i++];
    // The separator flag puts a line before the entry, not after it.
    if (e.flags & kMenuSeparator) menu->addSeparator();
    QAction* action = nullptr;
    if (e.flags & kMenuSubmenu) {
      QMenu* sub = nullptr;
      if (e.flags & kMenuSupplied) {
        // A supplied sub-menu stays the caller's and is neither filled nor followed here; when
        // none comes back, an empty disabled menu stands in so the entry still shows.
        sub = options.supply ? options.supply(e.command) : nullptr;
        if (!sub) {
          sub = new QMenu(menu);
          sub->setEnabled(false);
        }
      } else {
        sub = new QMenu(menu);
        i = add_entries(sub, table, i, options);
        follow_conditions(sub, table, options);
      }
      sub->setTitle(to_qstring(menu_item_text(e)));
      action = menu->addMenu(sub);
    } else {
      action = menu->addAction(to_qstring(menu_item_text(e)));
      action->setData(static_cast<int>(e.command));
    }
    // The index rather than the command is stored, so update_actions can find the entry's check
    // and grey bits again; sub-menu actions get it too.
    action->setProperty(kEntryProperty, static_cast<qulonglong>(index));
    apply_conditions(action, e, options.conditions);
    if (e.flags & kMenuLast) break;
  }
  return i;
}

void update_actions(const QList<QAction*>& actions, std::span<const MenuEntry> table,
                    uint32_t conditions) {
  for (QAction* action : actions) {
    const QVariant entry = action->property(kEntryProperty);
    // Actions without the property (separators, items of supplied menus) are skipped, but their
    // sub-menus are still walked.
    if (entry.isValid() && entry.toULongLong() < table.size()) {
      apply_conditions(action, table[entry.toULongLong()], conditions);
    }
    if (QMenu* sub = action->menu()) update_actions(sub->actions(), table, conditions);
  }
}

struct KeyMap {
  int qt_key;
  uint16_t vk;
};

constexpr KeyMap kKeys[] = {
    {Qt::Key_Backspace, kVkBack}, {Qt::Key_Tab, kVkTab},       {Qt::Key_Backtab, kVkTab},
    {Qt::Key_Return, kVkReturn},  {Qt::Key_Enter, kVkReturn},  {Qt::Key_Escape, kVkEscape},
    {Qt::Key_Space, kVkSpace},    {Qt::Key_PageUp, kVkPrior},  {Qt::Key_PageDown, kVkNext},
    {Qt::Key_End, kVkEnd},        {Qt::Key_Home, kVkHome},     {Qt::Key_Left, kVkLeft},
    {Qt::Key_Up, kVkUp},          {Qt::Key_Right, kVkRight},   {Qt::Key_Down, kVkDown},
    {Qt::Key_Insert, kVkInsert},  {Qt::Key_Delete, kVkDelete}, {Qt::Key_Pause, kVkPause},
};

constexpr KeyMap kKeypad[] = {
    {Qt::Key_Asterisk, kVkMultiply}, {Qt::Key_Plus, kVkAdd},     {Qt::Key_Minus, kVkSubtract},
    {Qt::Key_Period, kVkDecimal},    {Qt::Key_Slash, kVkDivide},
};

// Keypad digits and operators get numpad codes first. Letters and digits use their Qt key value,
// which is their uppercase ASCII code, and F1 to F24 are offset from kVkF1. Backtab (Shift+Tab)
// counts as Tab, and any other key, a lone modifier included, gives 0.
uint16_t virtual_key(int key, bool keypad) {
  if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9) return kVkNumpad0 + (key - Qt::Key_0);
  if (keypad) {
    for (const KeyMap& k : kKeypad) {
      if (k.qt_key == key) return k.vk;
    }
  }
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
    return static_cast<uint16_t>(key);
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return kVkF1 + (key - Qt::Key_F1);
  for (const KeyMap& k : kKeys) {
    if (k.qt_key == key) return k.vk;
  }
  return 0;
}

class AcceleratorFilter : public QObject {
 public:
  AcceleratorFilter(QWidget* window, std::span<const MenuEntry> table, std::function<void(int)> run,
                    std::function<uint32_t()> conditions)
      : QObject(window),
        window_(window),
        table_(table),
        run_(std::move(run)),
        conditions_(std::move(conditions)) {
    // Filtering the application sees key presses before the focused child does; the window is the
    // filter's parent and deletes it with itself.
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Only presses in widgets whose top-level window is this one count.
    if (widget->window() != window_) return false;
    const uint16_t code = accelerator_code(static_cast<QKeyEvent*>(event));
    const int command = find_accelerator(table_, code, conditions_ ? conditions_() : 0);
    // Command 0 means no usable accelerator, so the key goes on to its widget.
    if (command == 0) return false;
    run_(command);
    return true;
  }

 private:
  QWidget* window_;
  std::span<const MenuEntry> table_;
  std::function<void(int)> run_;
  std::function<uint32_t()> conditions_;
};

}  // namespace

void fill_menu(QMenu* menu, std::span<const MenuEntry> table, size_t first,
               const MenuOptions& options) {
  add_entries(menu, table, first, options);
  follow_conditions(menu, table, options);
}

void fill_menu_bar(QMenuBar* bar, std::span<const MenuEntry> table,
                   const std::function<void(int)>& run, const MenuOptions& options) {
  // add_entries needs a QMenu, so the top menu is built in a temporary holder. Its actions move to
  // the bar before the holder is destroyed on return.
  QMenu holder;
  add_entries(&holder, table, 0, options);
  for (QAction* action : holder.actions()) {
    if (action->isSeparator()) continue;
    if (QMenu* sub = action->menu()) {
      // The flags are passed again because setParent with a parent alone resets them, and the
      // sub-menu would stop being a popup.
      sub->setParent(bar, sub->windowFlags());
      QAction* top = bar->addMenu(sub);
      // Copies the entry index to the bar's own action so update_actions reaches top-level entries
      // too.
      top->setProperty(kEntryProperty, action->property(kEntryProperty));
    } else {
      action->setParent(bar);
      bar->addAction(action);
    }
  }
  QObject::connect(bar, &QMenuBar::triggered, bar, [run](QAction* action) {
    // Sub-menu actions carry no data and read as 0, which is ignored.
    if (const int command = action->data().toInt(); command != 0 && run) run(command);
  });
}

void update_menu_conditions(QMenu* menu, std::span<const MenuEntry> table, uint32_t conditions) {
  update_actions(menu->actions(), table, conditions);
}

int popup_menu(QMenu* menu, const QPoint* global_pos) {
  // exec returns null when the menu is dismissed, giving 0.
  QAction* chosen = menu->exec(global_pos ? *global_pos : QCursor::pos());
  return chosen ? chosen->data().toInt() : 0;
}

int popup_menu(std::span<const MenuEntry> table, const MenuOptions& options,
               const QPoint* global_pos) {
  QMenu menu;
  fill_menu(&menu, table, 0, options);
  return popup_menu(&menu, global_pos);
}

// Ctrl+Shift+S gives the code for S combined with kAccelShift and kAccelCtrl; the keypad modifier
// only selects the numpad code and adds no bit.
uint16_t accelerator_code(int qt_key, Qt::KeyboardModifiers modifiers) {
  const uint16_t vk = virtual_key(qt_key, modifiers & Qt::KeypadModifier);
  if (vk == 0) return 0;
  uint16_t code = vk;
  if (modifiers & Qt::ShiftModifier) code |= kAccelShift;
  if (modifiers & Qt::ControlModifier) code |= kAccelCtrl;
  if (modifiers & Qt::AltModifier) code |= kAccelAlt;
  return code;
}

uint16_t accelerator_code(const QKeyEvent* event) {
  return accelerator_code(event->key(), event->modifiers());
}

void install_accelerators(QWidget* window, std::span<const MenuEntry> table,
                          std::function<void(int)> run, std::function<uint32_t()> conditions) {
  new AcceleratorFilter(window, table, std::move(run), std::move(conditions));
}

}  // namespace ke
