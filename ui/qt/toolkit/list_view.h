// The list view: a virtual list over rows that its owner keeps. The owner holds the row
// records (copied from the engine) and tells the view how many there are; the view keeps
// only an index permutation (the sort order) and the row handles of that order, and asks
// the owner for the texts of the rows it draws. So a refresh of a thousand rows costs a
// sort of indices and a repaint of the visible rows, nothing per row beyond that.
//
// The column layout (order, widths, hidden columns, sort keys) lives in a binary setting
// (ui/list_layout.h); the view reads it when made and writes it back on every change of
// the layout and on store_layout().
//
// GUI thread.
#pragma once

#include <QIcon>
#include <QString>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/list_layout.h"

class QMenu;
class QPainter;

namespace ke {

class ListModel;

// What a list kind is made of. Records are addressed by their index in the owner's array.
struct ListDescriptor {
  std::span<const ColumnDef> columns;
  std::string* layout = nullptr;  // the setting that holds the layout blob (may be null)
  // The identity of a record (a torrent id, a peer address, ...): keeps the selection
  // across refreshes. Optional: without it the selection follows the row positions.
  std::function<uint64_t(size_t record)> handle;
  ColumnCompare compare;  // (record a, record b, column): <0, 0, >0
  std::function<QString(size_t record, int column)> cell_text;
  // Owner-drawn columns (bit i: column i): painted by `paint` after the row background
  // and selection, into the cell rectangle (option.rect). cell_text still gives their
  // copy text.
  uint32_t owner_drawn = 0;
  std::function<void(QPainter* painter, const QStyleOptionViewItem& option, size_t record,
                     int column)>
      paint;
  // Optional icon in front of a cell's text (a state icon); a null icon shows none.
  std::function<QIcon(size_t record, int column)> icon;
  uint32_t right_aligned = 0;  // bit i: column i's text is aligned right (numbers)
};

class ListView : public QTreeView {
  Q_OBJECT

 public:
  explicit ListView(ListDescriptor descriptor, QWidget* parent = nullptr);
  ~ListView() override;

  // The owner's array now holds `count` records (added, removed, changed): sorts them,
  // redraws, and selects again every row whose handle was selected before.
  void set_rows(size_t count);
  // Sorts and redraws the same records again (their values changed).
  void resort();

  [[nodiscard]] size_t row_count() const { return order_.size(); }
  // The record shown at a view row (0 at the top), and the view row of a record (-1 when
  // it has none).
  [[nodiscard]] size_t record_at(int view_row) const { return order_[view_row]; }
  [[nodiscard]] int view_row_of(size_t record) const;
  // The record of the focused row, if any.
  [[nodiscard]] std::optional<size_t> current_record() const;
  // Records of the selected rows, top to bottom.
  [[nodiscard]] std::vector<size_t> selected_rows() const;
  // Selects exactly these records (unknown ones are skipped).
  void select_records(std::span<const size_t> records);

  [[nodiscard]] uint16_t sort_state() const { return layout_.sort; }
  void set_sort_state(uint16_t sort);
  // What a header click does (Shift: the secondary key).
  void click_header(int column, bool shift);

  // The layout as the header shows it now.
  [[nodiscard]] ListLayout current_layout() const;
  // Writes the current layout into the descriptor's setting.
  void store_layout();
  // Back to the default columns, widths and sort state.
  void reset_layout();
  void set_column_hidden(int column, bool hidden);
  [[nodiscard]] bool column_hidden(int column) const;

  // The header menu: every column by its long name, checked when shown, a separator and
  // "&Reset". Each action's data is the column number, -1 for "&Reset".
  void fill_header_menu(QMenu* menu) const;
  // What choosing an action of that menu does.
  void header_menu_chosen(int choice);

  // The Ctrl+C text of the selected rows, and putting it on the clipboard.
  [[nodiscard]] std::u16string copy_text() const;
  void copy_selection() const;

  // Repaints the visible rows (their texts changed, the count did not).
  void redraw();

  [[nodiscard]] const ListDescriptor& descriptor() const { return descriptor_; }

 signals:
  // The set of selected records changed (by the user, or rows went away).
  void selection_changed();
  // A row was double-clicked or Enter was pressed on it.
  void record_activated(size_t record);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class ListModel;
  void apply_layout();
  void update_sort_indicator();
  void layout_changed_by_user();
  void sort_order();
  [[nodiscard]] std::vector<uint64_t> selected_handles() const;
  void show_header_menu(const QPoint& pos);

  ListDescriptor descriptor_;
  ListModel* model_ = nullptr;
  ListLayout layout_;
  std::vector<uint32_t> order_;    // view row -> record
  std::vector<uint64_t> handles_;  // view row -> handle of its record
  bool applying_ = false;          // layout or selection being set by the view itself
  Qt::KeyboardModifiers header_press_modifiers_;
};

}  // namespace ke
