// The Settings dialog's control tables, their generic loading and storing, validation,
// OK/Apply without widgets, and the Advanced list.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "session/settings.h"
#include "ui/advanced_settings.h"
#include "ui/preferences_controls.h"

namespace ke {
namespace {

// What the host hooks saw.
struct HostLog {
  // Counts each host hook call, so tests can check how often OK applied, saved or set autostart.
  int applied = 0, after_apply = 0, saved = 0, autostart_calls = 0;
  bool autostart = false;
};
// The hook lambdas capture nothing and record through this global, which SetUp clears before each
// test.
HostLog g_log;

// Offers two languages, mapping index 0 to key 0 and index 1 to key 0x6564 in both directions. Any
// other index or key maps to -1. update_autostart and save both report success.
PreferencesHost test_host() {
  PreferencesHost h;
  h.update_autostart = [](bool on) {
    ++g_log.autostart_calls;
    g_log.autostart = on;
    return true;
  };
  h.language_list = [] { return std::vector<std::u16string>{u"English", u"Deutsch"}; };
  h.language_key_of_index = [](int i) { return i == 0 ? 0 : i == 1 ? 0x6564 : -1; };
  h.language_index_of_key = [](int32_t k) { return k == 0 ? 0 : k == 0x6564 ? 1 : -1; };
  h.apply = [] { ++g_log.applied; };
  h.after_apply = [] { ++g_log.after_apply; };
  h.save = [] { return ++g_log.saved, true; };
  return h;
}

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests write g_settings directly, so defaults are restored before each one. The host
    // installed here is what commit_form calls.
    settings_init();
    g_log = {};
    set_preferences_host(test_host());
  }
  void TearDown() override {
    // Removes the host and resets settings so later tests see neither.
    set_preferences_host({});
    settings_init();
  }
};

// Returns the descriptor of the control's setting, which gives its type and storage location.
const SettingDesc& desc_of(const PageControl& c) {
  const SettingDesc* d = setting_desc(settings_find(c.setting));
  EXPECT_NE(d, nullptr) << c.setting;
  return *d;
}

// Int settings are read as 32 bits through memcpy. Any other type is read as one byte, which
// covers byte and bool settings.
int32_t number_of(const SettingDesc& d) {
  if (d.type == kSettingInt) {
    int32_t v;
    std::memcpy(&v, d.location, sizeof v);
    return v;
  }
  return *static_cast<const uint8_t*>(d.location);
}

// Goes through settings_set_text with the decimal text, so the setting's own parser must accept
// the value, or the assertion fails.
void set_number(const SettingDesc& d, int32_t v) {
  ASSERT_TRUE(settings_set_text(settings_find(d.key), u16(std::to_string(v))));
}

// Every control bound to a setting: a value set in the setting shows in the control, and
// a value put into the control lands in the setting.
TEST_F(PreferencesTest, EveryBoundControlLoadsAndStoresItsSetting) {
  int bound = 0;
  for (int page = 0; page < kPreferencesPageCount; ++page) {
    const PageDesc& p = preferences_page(page);
    for (int i = 0; i < p.count; ++i) {
      const PageControl& c = p.controls[i];
      // The language and the scheduler table are stored by OK itself (below).
      if (!c.setting || c.custom == CustomControl::kLanguage ||
          c.custom == CustomControl::kSchedulerTable)
        continue;
      SCOPED_TRACE(c.setting);
      const SettingDesc& d = desc_of(c);
      // The setting holds the control's number times scale, and a scale of 0 or less counts as 1.
      const int scale = c.scale > 0 ? c.scale : 1;
      ControlValue shown, typed;
      int32_t loaded_from = 0, stored_as = 0;
      switch (c.kind) {
        case ControlKind::kCheck:
          ASSERT_TRUE(d.type == kSettingByte || d.type == kSettingBool);
          // Starts from the opposite of the current value, so a load that ignored the setting
          // would show the wrong number.
          loaded_from = number_of(d) ? 0 : 1;  // the opposite of the default
          shown.number = loaded_from;
          typed.number = !loaded_from;
          stored_as = !loaded_from;
          break;
        case ControlKind::kText:
          ASSERT_EQ(d.type, kSettingText);
          *static_cast<std::u16string*>(d.location) = u"loaded " + u16(c.setting);
          shown.text = u"loaded " + u16(c.setting);
          typed.text = u"typed";
          break;
        case ControlKind::kInt:
          ASSERT_EQ(d.type, kSettingInt);
          // With scale 10, the setting 1230 must show as "123", and " 4567 " must be trimmed and
          // stored as 45670.
          loaded_from = 123 * scale;
          shown.text = u"123";
          typed.text = u" 4567 ";
          stored_as = 4567 * scale;
          break;
        case ControlKind::kList: {
          ASSERT_TRUE(d.type == kSettingByte || d.type == kSettingInt);
          // A list control's number is the item index. A values table maps the index to the stored
          // value; without one, the index is the value.
          loaded_from = c.values ? c.values[2] : 2;
          shown.number = 2;
          typed.number = 1;
          stored_as = c.values ? c.values[1] : 1;
          break;
        }
        case ControlKind::kCustom:
          ASSERT_EQ(c.custom, CustomControl::kHotKey);
          loaded_from = hot_key_value('K', kHotKeyCtrl);
          shown.number = loaded_from;
          typed.number = hot_key_value('B', kHotKeyAlt | kHotKeyShift);
          stored_as = typed.number;
          break;
        default:
          FAIL() << "a bound control of an unbound kind";
      }
      // Text was written into the setting above, and every other kind goes through set_number.
      if (c.kind != ControlKind::kText) set_number(d, loaded_from);
      EXPECT_EQ(load_page(page)[size_t(i)], shown);

      // A fresh load means only control i differs from the settings. The page must validate before
      // it is stored, as OK requires.
      PageValues values = load_page(page);
      values[size_t(i)] = typed;
      ASSERT_TRUE(validate_page(page, values).ok());
      store_page(page, values);
      if (c.kind == ControlKind::kText)
        EXPECT_EQ(*static_cast<std::u16string*>(d.location), u"typed");
      else
        EXPECT_EQ(number_of(d), stored_as);
      ++bound;
    }
  }
  // Guards against the loop passing with hardly any controls checked.
  EXPECT_GT(bound, 60);
}

// The tables list the controls in the order the dialog-text table captions them, so the
// "governs the next n controls" counts and the captions agree with the pages.
TEST_F(PreferencesTest, TablesFollowTheDialogTextOrder) {
  for (int page = 0; page < kPreferencesPageCount; ++page) {
    const PageDesc& p = preferences_page(page);
    size_t count = 0;
    // The count is one more than the controls, because texts[i + 1] captions control i.
    const int16_t* texts = ui_dialog_texts(p.template_id, &count);
    ASSERT_NE(texts, nullptr);
    ASSERT_EQ(count, size_t(p.count) + 1) << "page " << page;
    for (int i = 0; i < p.count; ++i)
      EXPECT_EQ(p.controls[i].caption, texts[i + 1]) << "page " << page << " control " << i;
  }
}

TEST_F(PreferencesTest, ClearCheckBoxDisablesTheControlsItGoverns) {
  struct Case {
    int page;
    const char* setting;
    int governed;
  };
  for (const Case& k :
       {Case{kPageFolders, "dir_completed_download_flag", 4},
        Case{kPageScheduler, "sched_enable", 7}, Case{kPageNetwork, "max_ul_rate_seed_flag", 1},
        Case{kPageOther, "dir_autoload_flag", 3}}) {
    SCOPED_TRACE(k.setting);
    const PageDesc& p = preferences_page(k.page);
    const int at = find_control(k.page, k.setting);
    ASSERT_GE(at, 0);
    PageValues values = load_page(k.page);
    // Every check box is turned on first, so only the box being cleared can disable anything.
    for (int i = 0; i < p.count; ++i)
      if (p.controls[i].kind == ControlKind::kCheck) values[size_t(i)].number = 1;
    values[size_t(at)].number = 0;
    std::vector<bool> enabled = page_enabled(k.page, values);
    for (int i = 0; i < p.count; ++i)
      EXPECT_EQ(enabled[size_t(i)], i <= at || i > at + k.governed) << i;
    values[size_t(at)].number = 1;
    enabled = page_enabled(k.page, values);
    EXPECT_EQ(std::count(enabled.begin(), enabled.end(), false), 0);
  }
}

// Works like find_control but records a test failure when the setting is not on the page.
int control_of(int page, const char* setting) {
  const int i = find_control(page, setting);
  EXPECT_GE(i, 0) << setting;
  return i;
}

TEST_F(PreferencesTest, ValidationNamesThePageControlAndMessage) {
  struct Case {
    int page;
    const char* setting;
    const char16_t* text;
    int message;  // 0: accepted
  };
  // Each case edits one control on a fresh load, and message 0 means accepted. bind_port takes 1
  // to 65535 with surrounding spaces trimmed. max_ul_rate accepts -5 but rejects 99999999999,
  // which does not fit in 32 bits.
  const Case cases[] = {
      {kPageNetwork, "bind_port", u"0", kUiBadPort},
      {kPageNetwork, "bind_port", u"70000", kUiBadPort},
      {kPageNetwork, "bind_port", u"65535", 0},
      {kPageNetwork, "bind_port", u" 6881 ", 0},
      {kPageNetwork, "bind_port", u"", kUiBadInteger},
      {kPageNetwork, "bind_port", u"68a1", kUiBadInteger},
      {kPageNetwork, "max_ul_rate", u"-5", 0},
      {kPageNetwork, "max_ul_rate", u"99999999999", kUiBadInteger},
      {kPageNetwork, "tracker_ip", u"anything at all", 0},
      {kPageTorrents, "conns_globally", u"12x", kUiBadInteger},
      {kPageSeeding, "seed_ratio", u"150", 0},
      // Blank means 0 in the scheduler's rate boxes; other text is still no number.
      {kPageScheduler, "sched_ul_rate", u"", 0},
      {kPageScheduler, "sched_ul_rate", u"fast", kUiBadInteger},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(wide_to_utf8(k.text));
    PageValues values = load_page(k.page);
    const int control = control_of(k.page, k.setting);
    values[size_t(control)].text = k.text;
    const ControlError e = validate_page(k.page, values);
    EXPECT_EQ(e.message, k.message);
    // Only a rejection must name the page and the control's index within it.
    if (k.message) {
      EXPECT_EQ(e.page, k.page);
      EXPECT_EQ(e.control, control);
    }
  }
}

TEST_F(PreferencesTest, SeedingPageShowsPercentAndTheTimeItemAtOrBelow) {
  // The time list picks the highest item not above 10000 seconds, item 2, which stores back as
  // 7200. Typing 75 as the ratio stores 750, so that control shows a tenth of the setting.
  g_settings.seed_time = 10000;
  PreferencesForm form = open_form();
  open_page(form, kPageSeeding);
  PageValues& v = form.pages[kPageSeeding];
  EXPECT_EQ(v[size_t(control_of(kPageSeeding, "seed_ratio"))].text, u"150");
  EXPECT_EQ(v[size_t(control_of(kPageSeeding, "seed_time"))].number, 2);  // "<= 2 hours"
  v[size_t(control_of(kPageSeeding, "seed_ratio"))].text = u"75";
  ASSERT_TRUE(commit_form(form).error.ok());
  EXPECT_EQ(g_settings.seed_ratio, 750);
  EXPECT_EQ(g_settings.seed_time, 7200);
}

TEST_F(PreferencesTest, BadValueStoresNothingAndUnopenedPagesAreLeftAlone) {
  // commit_form reads and stores only opened pages.
  g_settings.conns_globally = 0;  // out of range, but its page is never opened
  PreferencesForm form = open_form();
  open_page(form, kPageGeneral);
  open_page(form, kPageNetwork);
  form.pages[kPageGeneral][size_t(control_of(kPageGeneral, "check_update"))].number = 0;
  form.pages[kPageNetwork][size_t(control_of(kPageNetwork, "bind_port"))].text = u"70000";
  form.sched_table[5] = 2;

  // Every opened page is validated before anything is stored. So the General check box and the
  // scheduler table keep their values, and neither apply nor save runs.
  CommitResult r = commit_form(form);
  EXPECT_EQ(r.error.page, kPageNetwork);
  EXPECT_EQ(r.error.control, control_of(kPageNetwork, "bind_port"));
  EXPECT_EQ(r.error.message, kUiBadPort);
  EXPECT_EQ(g_settings.check_update, 1);
  EXPECT_EQ(g_settings.sched_table[5], 0);
  EXPECT_EQ(g_log.applied + g_log.saved, 0);

  form.pages[kPageNetwork][size_t(control_of(kPageNetwork, "bind_port"))].text = u"6881";
  // Once the port is valid, one commit stores everything and calls apply, after_apply and save
  // once each. conns_globally keeps 0 because its page was never opened.
  r = commit_form(form);
  ASSERT_TRUE(r.error.ok());
  EXPECT_EQ(g_settings.check_update, 0);
  EXPECT_EQ(g_settings.bind_port, 6881);
  EXPECT_EQ(g_settings.conns_globally, 0);
  EXPECT_EQ(g_settings.sched_table[5], 2);
  EXPECT_EQ(g_log.applied, 1);
  EXPECT_EQ(g_log.after_apply, 1);
  EXPECT_EQ(g_log.saved, 1);
  EXPECT_FALSE(r.restart_notice);
}

TEST_F(PreferencesTest, SchedulerTableAndAutostartAreStoredOnEveryOk) {
  // No page is opened, yet the scheduler table is stored and update_autostart is called once with
  // the setting's value.
  g_settings.autostart = 1;
  PreferencesForm form = open_form();
  form.sched_table[167] = 1;
  ASSERT_TRUE(commit_form(form).error.ok());
  EXPECT_EQ(g_settings.sched_table[167], 1);
  EXPECT_EQ(g_log.autostart_calls, 1);
  EXPECT_TRUE(g_log.autostart);
}

TEST_F(PreferencesTest, ChangedLanguageAsksForARestartOnce) {
  g_settings.language = 0;
  PreferencesForm form = open_form();
  open_page(form, kPageAppearance);
  const PageDesc& p = preferences_page(kPageAppearance);
  int at = -1;
  for (int i = 0; i < p.count; ++i)
    if (p.controls[i].custom == CustomControl::kLanguage) at = i;
  ASSERT_GE(at, 0);
  EXPECT_EQ(form.pages[kPageAppearance][size_t(at)].number, 0);
  // Index 1 becomes key 0x6564 through the host. A second commit with the same value gives no
  // notice.
  form.pages[kPageAppearance][size_t(at)].number = 1;
  CommitResult r = commit_form(form);
  EXPECT_TRUE(r.restart_notice);
  EXPECT_EQ(g_settings.language, 0x6564);
  EXPECT_FALSE(commit_form(form).restart_notice);
  // Nothing valid selected keeps the setting.
  form.pages[kPageAppearance][size_t(at)].number = -1;
  EXPECT_FALSE(commit_form(form).restart_notice);
  EXPECT_EQ(g_settings.language, 0x6564);
}

TEST_F(PreferencesTest, BossKeyWithoutModifierGetsAlt) {
  // A key without a modifier gets Alt, a key with one is unchanged, and 0 (no key) stays 0.
  EXPECT_EQ(hot_key_normalized(hot_key_value('K', 0)), hot_key_value('K', kHotKeyAlt));
  EXPECT_EQ(hot_key_normalized(hot_key_value('K', kHotKeyCtrl)), hot_key_value('K', kHotKeyCtrl));
  EXPECT_EQ(hot_key_normalized(0), 0);
}

TEST_F(PreferencesTest, RandomPortFollowsTheTickAndStaysInRange) {
  EXPECT_EQ(random_port(1), 63559);
  EXPECT_EQ(random_port(2), 44822);  // the product wraps at 32 bits
  // Ticks at zero, near the 32-bit limit and beyond it all give a port from 10000 up to 64999.
  for (uint64_t t : {0ull, 12345ull, 0xFFFFFFFFull, 0x123456789ABCull}) {
    EXPECT_GE(random_port(t), 10000);
    EXPECT_LT(random_port(t), 65000);
  }
}

TEST_F(PreferencesTest, AdvancedListRowsAndEditing) {
  // The row count depends on the flag: 25 rows without it, 41 with it.
  EXPECT_EQ(advanced_rows(false).size(), 25u);
  EXPECT_EQ(advanced_rows(true).size(), 41u);

  const SettingId tracker = settings_find("bt.enable_tracker");
  const SettingId halfopen = settings_find("net.max_halfopen");
  // A true/false row is toggled, and a value box is edited as text. A value that differs from its
  // default shows with a leading *. advanced_toggle refuses a value box, and a reset brings back
  // the default 8 without the star.
  EXPECT_EQ(advanced_editor(tracker), AdvancedEditor::kTrueFalse);
  EXPECT_EQ(advanced_editor(halfopen), AdvancedEditor::kValueBox);
  EXPECT_EQ(advanced_name(tracker), u"bt.enable_tracker");
  EXPECT_EQ(advanced_value(tracker), u"false");
  EXPECT_TRUE(advanced_toggle(tracker));
  EXPECT_EQ(advanced_value(tracker), u"*true");
  EXPECT_FALSE(advanced_toggle(halfopen));
  EXPECT_TRUE(advanced_set(halfopen, u"20"));
  EXPECT_EQ(advanced_value(halfopen), u"*20");
  advanced_reset(halfopen);
  EXPECT_EQ(advanced_value(halfopen), u"8");
}

}  // namespace
}  // namespace ke
