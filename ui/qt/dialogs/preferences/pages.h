// The pages with controls of their own; the others are the plain table-built page.
#pragma once

#include "ui/qt/dialogs/preferences/page_widget.h"

namespace ke {

[[nodiscard]] PreferencesPageWidget* make_general_page(PreferencesForm& form, QWidget* parent);
[[nodiscard]] PreferencesPageWidget* make_appearance_page(PreferencesForm& form, QWidget* parent);
[[nodiscard]] PreferencesPageWidget* make_network_page(PreferencesForm& form, QWidget* parent);
[[nodiscard]] PreferencesPageWidget* make_scheduler_page(PreferencesForm& form, QWidget* parent);
[[nodiscard]] PreferencesPageWidget* make_other_page(PreferencesForm& form, QWidget* parent);
[[nodiscard]] PreferencesPageWidget* make_advanced_page(PreferencesForm& form, QWidget* parent,
                                                        bool with_hidden);

}  // namespace ke
