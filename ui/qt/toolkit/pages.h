// The page container of the Preferences and RSS dialogs: pages addressed by index, each
// made on first use, given its texts from its own dialog template, initialised once, and
// kept until the container goes away. Showing a page hides the one shown before. GUI
// thread.
#pragma once

#include <QStackedWidget>
#include <functional>
#include <vector>

namespace ke {

struct PageDef {
  int template_id = 0;  // dialog-text table entry of the page (0: none)
  // Makes the page's widget (the container becomes its parent) and lists its controls in
  // creation order for the dialog-text table.
  std::function<QWidget*(std::vector<QWidget*>& controls)> create;
  // Called once, after the page got its texts (fills it from the settings and the like).
  std::function<void(QWidget* page)> init;
};

class PageContainer : public QStackedWidget {
  Q_OBJECT

 public:
  explicit PageContainer(QWidget* parent = nullptr);

  // Adds a page; returns its index.
  int add_page(PageDef page);
  [[nodiscard]] int page_count() const { return static_cast<int>(pages_.size()); }

  // Shows the page at `index`, making it first when needed. An index out of range does
  // nothing.
  void show_page(int index);
  [[nodiscard]] int current_page() const { return current_; }
  // The page's widget, or null while it has not been made.
  [[nodiscard]] QWidget* page(int index) const;

 signals:
  void page_shown(int index);

 private:
  struct Slot {
    PageDef def;
    QWidget* widget = nullptr;
  };
  std::vector<Slot> pages_;
  int current_ = -1;
};

}  // namespace ke
