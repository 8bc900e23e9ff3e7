/*
 * Maps each action of the Advanced page onto a single call into the settings store. A yes/no
 * setting is recognised by a non-negative bool state.
 */
#include "ui/advanced_settings.h"

#include "foundation/text.h"

namespace ke {

std::vector<SettingId> advanced_rows(bool with_hidden) {
  return settings_list_advanced(with_hidden);
}

std::u16string advanced_name(SettingId id) {
  const SettingDesc* d = setting_desc(id);
  return d ? u16(d->key) : std::u16string();
}

std::u16string advanced_value(SettingId id) {
  return settings_value_text(id, false);
}

AdvancedEditor advanced_editor(SettingId id) {
  return settings_bool_state(id) >= 0 ? AdvancedEditor::kTrueFalse : AdvancedEditor::kValueBox;
}

bool advanced_set(SettingId id, std::u16string_view text) {
  return settings_set_text(id, text);
}

bool advanced_set_bool(SettingId id, bool value) {
  return settings_set_bool(id, value ? 1 : 0);
}

bool advanced_toggle(SettingId id) {
  const int state = settings_bool_state(id);
  // A setting that is not yes/no returns false without calling any setter; otherwise the opposite
  // of its current state is written.
  return state >= 0 && settings_set_bool(id, state ? 0 : 1);
}

void advanced_reset(SettingId id) {
  settings_reset(id);
}

}  // namespace ke
