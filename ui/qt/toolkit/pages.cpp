/*
 * Makes each page on its first show_page and keeps it; later calls only switch the stacked
 * widget's current page.
 */
#include "ui/qt/toolkit/pages.h"

#include "ui/qt/toolkit/ui_text.h"

namespace ke {

PageContainer::PageContainer(QWidget* parent) : QStackedWidget(parent) {}

int PageContainer::add_page(PageDef page) {
  pages_.push_back({std::move(page), nullptr});
  return static_cast<int>(pages_.size()) - 1;
}

QWidget* PageContainer::page(int index) const {
  return index >= 0 && index < page_count() ? pages_[index].widget : nullptr;
}

void PageContainer::show_page(int index) {
  if (index < 0 || index >= page_count()) return;
  Slot& slot = pages_[index];
  if (!slot.widget) {
    std::vector<QWidget*> controls;
    // A page without create becomes a blank widget; captions are given before init runs.
    slot.widget = slot.def.create ? slot.def.create(controls) : new QWidget;
    addWidget(slot.widget);
    if (slot.def.template_id != 0) {
      set_captions(slot.widget, slot.def.template_id, controls.data(), controls.size());
    }
    if (slot.def.init) slot.def.init(slot.widget);
  }
  setCurrentWidget(slot.widget);
  current_ = index;
  // Emitted on every valid call, also when the page was already current.
  emit page_shown(index);
}

}  // namespace ke
