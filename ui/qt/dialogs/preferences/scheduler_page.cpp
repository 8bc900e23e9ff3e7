// Scheduler: the table edits the dialog's working copy; "&Enable Scheduler" greys it.
#include "ui/qt/dialogs/preferences/pages.h"
#include "ui/qt/dialogs/scheduler_widget.h"

namespace ke {

namespace {

class SchedulerPage final : public PreferencesPageWidget {
 public:
  SchedulerPage(PreferencesForm& form, QWidget* parent)
      : PreferencesPageWidget(kPageScheduler, form, parent) {
    build();
  }

 protected:
  // The base asks for each custom control of the page. Only kSchedulerTable is made here; null
  // comes back for any other kind.
  QWidget* create_custom(int, const PageControl& c) override {
    if (c.custom != CustomControl::kSchedulerTable) return nullptr;
    // The widget works on the buffer of the form's sched_table, so its edits land in the dialog's
    // working copy, and its changed signal is relayed through notify_changed.
    auto* table = new SchedulerWidget(form_.sched_table.data(), this);
    table->setObjectName(QStringLiteral("scheduler_table"));
    connect(table, &SchedulerWidget::changed, this, &SchedulerPage::notify_changed);
    return table;
  }
};

}  // namespace

PreferencesPageWidget* make_scheduler_page(PreferencesForm& form, QWidget* parent) {
  return new SchedulerPage(form, parent);
}

}  // namespace ke
