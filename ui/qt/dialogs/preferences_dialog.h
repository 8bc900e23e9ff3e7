// The Settings dialog: the page tree, a header with the page's name, the page area and
// OK / Cancel / Apply. Pages are made when first shown and kept until the dialog closes;
// OK and Apply validate the opened pages, store them, apply the settings to the engine
// and save them (ui/preferences_controls.h does the work). GUI thread.
#pragma once

#include <array>

#include "ui/preferences_controls.h"
#include "ui/qt/toolkit/dialog.h"

class QPushButton;
class QTreeWidget;

namespace ke {

class PageContainer;
class PaintedBox;
class PreferencesPageWidget;

// Opens the dialog modally on `page` (0: General Options) and returns when it closes.
void show_preferences(QWidget* owner, int page = 0);

class PreferencesDialog : public Dialog {
  Q_OBJECT

 public:
  PreferencesDialog(QWidget* owner, int page);

  void show_page(int page);
  [[nodiscard]] int current_page() const { return current_; }
  // The page's widget, or null while it was never shown.
  [[nodiscard]] PreferencesPageWidget* page_widget(int page) const { return pages_[size_t(page)]; }
  [[nodiscard]] QPushButton* ok_button() const { return ok_; }
  [[nodiscard]] QPushButton* apply_button() const { return apply_; }
  // What OK and Apply do before OK closes: false (and the page of the bad value in front)
  // when a value was refused.
  bool commit();

 protected:
  bool command(int id) override;

 private:
  PreferencesForm form_;
  QTreeWidget* tree_ = nullptr;
  PaintedBox* header_ = nullptr;
  PageContainer* container_ = nullptr;
  std::array<PreferencesPageWidget*, kPreferencesPageCount> pages_{};
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* apply_ = nullptr;
  int current_ = -1;
};

}  // namespace ke
