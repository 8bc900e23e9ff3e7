// Menus built from tables (ui/menu_table.h): the menu bar, popups at the mouse, and the
// keyboard shortcuts looked up in the same table. GUI thread.
//
// Every action built here carries its command number as data (QAction::data().toInt()).
// Accelerators are shown after a tab in the item text (our own texts, translatable); they
// run through install_accelerators, not through Qt shortcuts, so the table stays the one
// place that decides what a key does.
#pragma once

#include <QKeyEvent>
#include <QObject>
#include <cstdint>
#include <functional>
#include <span>

#include "ui/menu_table.h"

class QMenu;
class QMenuBar;
class QWidget;

namespace ke {

// Condition bits (bit i set: condition i holds) decide the entries' check marks and
// greying. A supplied sub-menu is asked from the caller by the entry's command number;
// it may return null (the entry then shows an empty, greyed sub-menu). The caller keeps
// ownership of the menus it supplies.
struct MenuOptions {
  uint32_t conditions = 0;
  std::function<QMenu*(int command)> supply;
  // When set, asked for the condition bits each time a menu opens, so check marks and
  // greying follow the settings they stand for.
  std::function<uint32_t()> live_conditions;
};

// Adds the entries of the menu that starts at `first` to `menu` (sub-menus included).
void fill_menu(QMenu* menu, std::span<const MenuEntry> table, size_t first = 0,
               const MenuOptions& options = {});
// A menu bar whose top-level entries are the table's top menu; each opens its sub-menu.
// `run` gets the command of a chosen item.
void fill_menu_bar(QMenuBar* bar, std::span<const MenuEntry> table,
                   const std::function<void(int command)>& run, const MenuOptions& options = {});
// Sets check marks and greying from new condition bits (before a menu opens).
void update_menu_conditions(QMenu* menu, std::span<const MenuEntry> table, uint32_t conditions);

// Shows the table's menu at the mouse position (or at `global_pos` when given) and
// returns the command chosen, 0 for none.
int popup_menu(std::span<const MenuEntry> table, const MenuOptions& options = {},
               const QPoint* global_pos = nullptr);
// The same for a menu built by the caller (actions carry their command as data).
int popup_menu(QMenu* menu, const QPoint* global_pos = nullptr);

// The accelerator code of a key press (virtual-key code and modifiers); 0 for keys that
// have none (a lone modifier, keys without a virtual-key code).
[[nodiscard]] uint16_t accelerator_code(int qt_key, Qt::KeyboardModifiers modifiers);
[[nodiscard]] uint16_t accelerator_code(const QKeyEvent* event);

// Routes key presses in `window` and everything it contains through the table: a key
// whose accelerator code the table holds (and which is not greyed under the conditions
// that `conditions` gives at that moment) runs `run` with the command and is consumed;
// other keys go on to the focused widget. Removed with the window.
void install_accelerators(QWidget* window, std::span<const MenuEntry> table,
                          std::function<void(int command)> run,
                          std::function<uint32_t()> conditions = {});

}  // namespace ke
