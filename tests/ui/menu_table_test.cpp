#include "ui/menu_table.h"

#include <gtest/gtest.h>

#include "foundation/ui_strings.h"

namespace ke {
namespace {

// File (two items), a supplied sub-menu, then Help with a nested sub-menu.
constexpr MenuEntry kTable[] = {
    {.text = 1, .flags = kMenuSubmenu},                               // 0 File
    {.text = 2, .command = 65, .accel = kAccelCtrl | 'O'},            // 1
    {.text = 3, .command = 64, .flags = kMenuLast | kMenuSeparator},  // 2
    {.text = 4, .flags = kMenuSubmenu | kMenuSupplied},               // 3 labels
    {.text = 5, .flags = kMenuSubmenu | kMenuLast},                   // 4 Help
    {.text = 6, .command = 76, .accel = kVkF1 + 3, .grey_bit = 2},    // 5
    {.text = 7, .flags = kMenuSubmenu},                               // 6 nested
    {.text = 8, .command = 30, .accel = kAccelShift | kAccelAlt | kVkDelete, .flags = kMenuLast},
    {.text = 9, .command = 69, .flags = kMenuLast},  // 8
};

TEST(MenuTable, AcceleratorTexts) {
  struct Case {
    uint16_t code;
    const char16_t* want;
  } const cases[] = {
      {kAccelCtrl | 'O', u"Ctrl+O"},
      {kVkF1 + 3, u"F4"},
      {kVkF1 + 11, u"F12"},
      {kAccelShift | kAccelCtrl | kAccelAlt | 'Z', u"Shift+Ctrl+Alt+Z"},
      {kAccelShift | kVkDelete, u"Shift+Del"},
      {kAccelCtrl | kVkReturn, u"Ctrl+Enter"},
      {kVkNumpad0 + 7, u"Num 7"},
      {0, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(accelerator_text(c.code), c.want) << std::hex << c.code;

  // The modifier names come from the string table, so a translation shows its own.
  ui_set_text(369, u"Strg+");
  EXPECT_EQ(accelerator_text(kAccelCtrl | 'P'), u"Strg+P");
  ui_reset_texts();
}

TEST(MenuTable, ItemTextCarriesTheAcceleratorAfterATab) {
  EXPECT_EQ(menu_item_text(kTable[1]), std::u16string(ui_text(2)) + u"\tCtrl+O");
  EXPECT_EQ(menu_item_text(kTable[2]), ui_text(3));
}

TEST(MenuTable, LookupFindsCommandsAnywhereInTheTable) {
  EXPECT_EQ(find_accelerator(kTable, kAccelCtrl | 'O'), 65);
  EXPECT_EQ(find_accelerator(kTable, kAccelShift | kAccelAlt | kVkDelete), 30);
  EXPECT_EQ(find_accelerator(kTable, kVkF1 + 3), 76);
  // Modifiers must match exactly; an unknown key and the empty code find nothing.
  EXPECT_EQ(find_accelerator(kTable, 'O'), 0);
  EXPECT_EQ(find_accelerator(kTable, kAccelCtrl | kAccelShift | 'O'), 0);
  EXPECT_EQ(find_accelerator(kTable, kAccelCtrl | 'Q'), 0);
  EXPECT_EQ(find_accelerator(kTable, 0), 0);
  // A greyed entry does not run.
  EXPECT_EQ(find_accelerator(kTable, kVkF1 + 3, 1u << 2), 0);
}

TEST(MenuTable, MenuEndFollowsNesting) {
  EXPECT_EQ(menu_end(kTable, 0), 9u);  // the whole top level
  EXPECT_EQ(menu_end(kTable, 1), 3u);  // File's items
  EXPECT_EQ(menu_end(kTable, 5), 9u);  // Help's items, the nested menu included
  EXPECT_EQ(menu_end(kTable, 7), 8u);
  // A table cut short ends at its size.
  EXPECT_EQ(menu_end(std::span(kTable, 6), 0), 6u);
}

}  // namespace
}  // namespace ke
