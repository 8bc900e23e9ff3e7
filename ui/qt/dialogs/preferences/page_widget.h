// One page of the Settings dialog, built from its control table (ui/preferences_controls.h):
// the widgets in table order inside their frames (the page container gives them their
// texts from the dialog-text table), values loaded from the form and read back
// generically, and the governing check boxes enabling the controls they govern. Pages with
// controls of their own derive from it and fill those in. GUI thread.
#pragma once

#include <QWidget>
#include <vector>

#include "ui/preferences_controls.h"

class QGridLayout;
class QHBoxLayout;
class QGroupBox;

namespace ke {

class PreferencesPageWidget : public QWidget {
  Q_OBJECT

 public:
  PreferencesPageWidget(int page, PreferencesForm& form, QWidget* parent);

  [[nodiscard]] int page() const { return page_; }
  // The values the controls hold now, one per table entry.
  [[nodiscard]] PageValues values() const;
  // Shows the page's values from the form (once, when the page is created).
  void load();
  // Focuses a control by its table index (after a bad value).
  void focus_control(int index);
  // The widget of a table entry (tests and derived pages).
  [[nodiscard]] QWidget* control(int index) const { return controls_[size_t(index)]; }
  // Every control in table (creation) order.
  [[nodiscard]] const std::vector<QWidget*>& controls() const { return controls_; }

 signals:
  // A bound control changed after loading.
  void changed();

 protected:
  // Builds the widgets; derived pages call it from their constructor (so that the custom
  // controls are theirs).
  void build();
  // A control the page makes itself (CustomControl). The default is an empty widget.
  virtual QWidget* create_custom(int index, const PageControl& control);
  virtual ControlValue custom_value(int index) const;
  virtual void set_custom_value(int index, const ControlValue& value);
  // A push button of the page was clicked.
  virtual void button_clicked(CustomControl action);
  // Page-specific greying on top of the governing check boxes.
  virtual bool extra_enabled(int index) const;
  // Tells the dialog a value changed (derived pages for their custom controls).
  void notify_changed();
  // Recomputes which controls are enabled.
  void update_enabled();

  PreferencesForm& form_;

 private:
  QWidget* create_control(int index, const PageControl& control);
  void place(int index, const PageControl& control, QWidget* widget);
  void choose_folder(int index, const PageControl& control);

  int page_;
  std::vector<QWidget*> controls_;
  std::vector<QGroupBox*> groups_;
  QGridLayout* top_ = nullptr;  // controls before the first frame
  // The row being filled: controls placed beside the one before them join its box.
  QGridLayout* row_grid_ = nullptr;
  QHBoxLayout* row_box_ = nullptr;
  bool row_stretch_ = false;  // the box ends in a stretch (no wide control yet)
  bool loading_ = false;
};

// The widget of page `page` with its controls; load() fills them once their texts are set.
[[nodiscard]] PreferencesPageWidget* make_preferences_page(int page, PreferencesForm& form,
                                                           QWidget* parent);

}  // namespace ke
