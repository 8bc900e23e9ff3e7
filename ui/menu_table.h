// Menus as data, without Qt: the entry table that the main menu, the tray menu and the
// popup menus are built from, accelerator codes with their display texts, and the lookup
// that turns a key press into a command.
//
// A table is a flat array. A menu is a run of entries ending with the one flagged
// kMenuLast; an entry flagged kMenuSubmenu opens a sub-menu made of the entries that follow
// it (up to that sub-menu's own last entry), after which its parent menu continues. An
// entry flagged kMenuSupplied stands for a sub-menu the caller supplies when the menu is
// built (label lists and the like); no entries of the table follow it for that.
//
// GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ke {

enum MenuFlags : uint16_t {
  kMenuSubmenu = 0x1,    // opens a sub-menu of the following entries
  kMenuLast = 0x2,       // last entry of its menu
  kMenuSeparator = 0x4,  // a separator before it
  kMenuSupplied = 0x8,   // its sub-menu is supplied by the caller
};

// Accelerator code: a virtual-key code in the low 9 bits plus modifier bits. Letters and
// digits are their upper-case character codes ('A' = 0x41, '0' = 0x30).
inline constexpr uint16_t kAccelShift = 0x8000;
inline constexpr uint16_t kAccelCtrl = 0x4000;
inline constexpr uint16_t kAccelAlt = 0x2000;
inline constexpr uint16_t kAccelKeyMask = 0x1FF;

// Virtual-key codes of the keys that have no character of their own.
enum VirtualKey : uint16_t {
  kVkBack = 0x08,
  kVkTab = 0x09,
  kVkReturn = 0x0D,
  kVkEscape = 0x1B,
  kVkSpace = 0x20,
  kVkPrior = 0x21,
  kVkNext = 0x22,
  kVkEnd = 0x23,
  kVkHome = 0x24,
  kVkLeft = 0x25,
  kVkUp = 0x26,
  kVkRight = 0x27,
  kVkDown = 0x28,
  kVkInsert = 0x2D,
  kVkDelete = 0x2E,
  kVkNumpad0 = 0x60,  // ... kVkNumpad0 + 9
  kVkMultiply = 0x6A,
  kVkAdd = 0x6B,
  kVkSubtract = 0x6D,
  kVkDecimal = 0x6E,
  kVkDivide = 0x6F,
  kVkF1 = 0x70,  // ... kVkF1 + 23 (F24)
  kVkPause = 0x13,
};

struct MenuEntry {
  int16_t text = 0;       // UI string number of the item text
  uint16_t command = 0;   // command number run when chosen (0: none)
  uint16_t accel = 0;     // accelerator code (0: none)
  uint16_t flags = 0;     // MenuFlags
  int8_t check_bit = -1;  // condition bit that puts a check mark on it (-1: none)
  int8_t grey_bit = -1;   // condition bit that greys it (-1: none)
};

// "Shift+", "Ctrl+", "Alt+" (from the UI string table, in that order, for the modifiers
// present) followed by the letter for A-Z and by the key's name otherwise. Empty for 0.
[[nodiscard]] std::u16string accelerator_text(uint16_t code);
// The key's own name: the character for letters and digits, "F5", "Del", "Enter", ...;
// empty for a code it does not know.
[[nodiscard]] std::u16string key_name(uint16_t virtual_key);

// The text shown for an entry: its UI string, then a tab and the accelerator text when it
// has one.
[[nodiscard]] std::u16string menu_item_text(const MenuEntry& entry);

// The command of the entry whose accelerator is `code`, or 0 when the table holds none.
// An entry greyed under `conditions` does not run.
[[nodiscard]] int find_accelerator(std::span<const MenuEntry> table, uint16_t code,
                                   uint32_t conditions = 0);

// One past the last entry of the menu that starts at `first` (its sub-menus included);
// table.size() when the table ends before the menu's last entry.
[[nodiscard]] size_t menu_end(std::span<const MenuEntry> table, size_t first);

}  // namespace ke
