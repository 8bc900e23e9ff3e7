// The Advanced page's list: one row per setting that carries the advanced flag (with the
// advanced-hidden ones too when Shift is held as the page opens), in table order, with
// the columns "Name" and "Value". The value texts, the editor a row gets and every edit
// go through the settings store; an edit takes effect in the variable at once and reaches
// the engine at the next apply_settings. GUI thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/settings.h"

namespace ke {

// Column titles and default widths.
inline constexpr int kUiAdvancedName = 500;
inline constexpr int kUiAdvancedValue = 501;
inline constexpr int kAdvancedNameWidth = 180;
inline constexpr int kAdvancedValueWidth = 200;

[[nodiscard]] std::vector<SettingId> advanced_rows(bool with_hidden);

// The row's cells: the key, and the value ("*" first for a number or yes/no value that
// differs from its default).
[[nodiscard]] std::u16string advanced_name(SettingId id);
[[nodiscard]] std::u16string advanced_value(SettingId id);

// A yes/no setting is edited with the True/False buttons, any other with the value box.
enum class AdvancedEditor { kValueBox, kTrueFalse };
[[nodiscard]] AdvancedEditor advanced_editor(SettingId id);

// "&Set": the box's text (numbers are parsed). False when the setting takes no text.
bool advanced_set(SettingId id, std::u16string_view text);
// "&True" / "&False".
bool advanced_set_bool(SettingId id, bool value);
// A double click: flips a yes/no setting; false (nothing changes) for any other.
bool advanced_toggle(SettingId id);
// "&Reset": the default.
void advanced_reset(SettingId id);

}  // namespace ke
