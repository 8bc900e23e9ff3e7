/*
 * Turns accelerator codes into the text shown beside menu items and finds the command a key press
 * selects from a menu table. key_name names the bare key, accelerator_text puts the modifier texts
 * in front of it, and menu_item_text adds the result after a tab to the item's UI string.
 * find_accelerator and menu_end walk the flat MenuEntry tables whose layout the header describes.
 */
#include "ui/menu_table.h"

#include "foundation/ui_strings.h"

namespace ke {
namespace {

constexpr int kTextAlt = 368;
constexpr int kTextCtrl = 369;
constexpr int kTextShift = 370;

struct KeyName {
  uint16_t key;
  const char16_t* name;
};

constexpr KeyName kKeyNames[] = {
    {kVkBack, u"Backspace"},  {kVkTab, u"Tab"},      {kVkReturn, u"Enter"},
    {kVkEscape, u"Esc"},      {kVkSpace, u"Space"},  {kVkPrior, u"Page Up"},
    {kVkNext, u"Page Down"},  {kVkEnd, u"End"},      {kVkHome, u"Home"},
    {kVkLeft, u"Left"},       {kVkUp, u"Up"},        {kVkRight, u"Right"},
    {kVkDown, u"Down"},       {kVkInsert, u"Ins"},   {kVkDelete, u"Del"},
    {kVkMultiply, u"Num *"},  {kVkAdd, u"Num +"},    {kVkSubtract, u"Num -"},
    {kVkDecimal, u"Num Del"}, {kVkDivide, u"Num /"}, {kVkPause, u"Pause"},
};

}  // namespace

// Letters and digits are named by their own code. Function keys start at 0x70, so 0x7B gives n =
// 12 and the name "F12". Numpad keys start at 0x60, so 0x63 gives "Num 3". All other keys come
// from kKeyNames.
std::u16string key_name(uint16_t virtual_key) {
  if ((virtual_key >= 'A' && virtual_key <= 'Z') || (virtual_key >= '0' && virtual_key <= '9')) {
    return std::u16string(1, static_cast<char16_t>(virtual_key));
  }
  if (virtual_key >= kVkF1 && virtual_key < kVkF1 + 24) {
    const int n = virtual_key - kVkF1 + 1;
    std::u16string name = u"F";
    // n is at most 24, so the tens digit is only ever 1 or 2.
    if (n >= 10) name += static_cast<char16_t>(u'0' + n / 10);
    name += static_cast<char16_t>(u'0' + n % 10);
    return name;
  }
  if (virtual_key >= kVkNumpad0 && virtual_key <= kVkNumpad0 + 9) {
    return u"Num " + std::u16string(1, char16_t(u'0' + (virtual_key - kVkNumpad0)));
  }
  for (const KeyName& k : kKeyNames) {
    if (k.key == virtual_key) return k.name;
  }
  return {};
}

// Modifiers always come in Shift, Ctrl, Alt order, and only the low 9 bits name the key. For
// example, kAccelCtrl | 'O' (0x404F) gives the Ctrl text followed by "O". A key key_name does not
// know leaves only the modifier texts.
std::u16string accelerator_text(uint16_t code) {
  if (code == 0) return {};
  std::u16string text;
  if (code & kAccelShift) text += ui_text(kTextShift);
  if (code & kAccelCtrl) text += ui_text(kTextCtrl);
  if (code & kAccelAlt) text += ui_text(kTextAlt);
  text += key_name(code & kAccelKeyMask);
  return text;
}

std::u16string menu_item_text(const MenuEntry& entry) {
  std::u16string text = ui_text(entry.text);
  if (entry.accel != 0) {
    text += u'\t';
    text += accelerator_text(entry.accel);
  }
  return text;
}

// The first entry with a matching code decides the result. If that entry is greyed, the result is
// 0 and later entries with the same code are not tried. For example, grey_bit 2 with conditions
// 0b100 gives 0.
int find_accelerator(std::span<const MenuEntry> table, uint16_t code, uint32_t conditions) {
  if (code == 0) return 0;
  for (const MenuEntry& e : table) {
    if (e.accel != code) continue;
    if (e.grey_bit >= 0 && (conditions >> e.grey_bit & 1)) return 0;
    return e.command;
  }
  return 0;
}

// A sub-menu's entries follow its opening entry, so the recursive call returns the index just past
// them and the loop resumes at the parent's next entry. A supplied sub-menu has no entries in the
// table, so it does not recurse. Example: for [A submenu, B last, C last] starting at 0, the loop
// steps past A, the recursion stops after B and returns 2, then C ends the menu and the result is
// 3.
size_t menu_end(std::span<const MenuEntry> table, size_t first) {
  size_t i = first;
  while (i < table.size()) {
    const MenuEntry& e = table[i++];
    if ((e.flags & kMenuSubmenu) && !(e.flags & kMenuSupplied)) i = menu_end(table, i);
    if (e.flags & kMenuLast) break;
  }
  return i;
}

}  // namespace ke
