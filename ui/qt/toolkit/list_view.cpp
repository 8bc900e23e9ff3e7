/*
 * Implements ListView as a QTreeView over ListModel, which reports only a row count and asks the
 * descriptor's callbacks for texts, icons and alignment; ListDelegate paints cells directly. The
 * view keeps order_ (view row to record) and handles_ (view row to handle). set_rows rebuilds
 * both, resizes the model, and restores selection and focus by handle. The layout goes from the
 * setting through parse_layout into layout_, is pushed to the header by apply_layout, and returns
 * through current_layout and encode_layout when the user moves or resizes a section. applying_
 * marks header and selection changes made by the view itself, so they are neither stored nor
 * reported.
 */
#include "ui/qt/toolkit/list_view.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <algorithm>
#include <numeric>

#include "foundation/ui_strings.h"
#include "session/settings.h"
#include "ui/qt/toolkit/pickers.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {
namespace {

// ui_qstring id of the header menu's reset entry.
constexpr int kResetText = 27;
const QColor kAlternateRow(0xF0, 0xF0, 0xF0);
constexpr int kMinimumColumnWidth = 16;
constexpr int kCellMargin = 3;

// Columns 32 and up never have a bit, which also avoids an oversized shift; e.g. mask 0b101 marks
// columns 0 and 2.
bool has_bit(uint32_t mask, int column) {
  return column < 32 && (mask >> column & 1);
}

// What a header section needs for a whole title (its text and the section's margins), so
// that no language's title is cut at a default width.
TitleWidth header_title_width(const QHeaderView* head) {
  // Each call measures one title id with the header's current style and font; the lambda keeps
  // only the header pointer.
  return [head](int title) {
    QStyleOptionHeader option;
    option.initFrom(head);
    option.text = to_qstring(column_header_text(title));
    return head->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, {}, head).width();
  };
}

}  // namespace

// The virtual model: rows are view rows of the list's order, texts come from the owner.
class ListModel : public QAbstractTableModel {
 public:
  explicit ListModel(ListView* view) : QAbstractTableModel(view), view_(view) {}

  int rowCount(const QModelIndex& parent) const override {
    // A flat table: only the invisible root has rows, and the count Qt sees is rows_, changed only
    // through resize_to.
    return parent.isValid() ? 0 : static_cast<int>(rows_);
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(view_->descriptor_.columns.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    const auto row = static_cast<size_t>(index.row());
    // order_ is resized in set_rows before resize_to updates rows_, so rows are checked against
    // order_ itself.
    if (!index.isValid() || row >= view_->order_.size()) return {};
    const ListDescriptor& d = view_->descriptor_;
    const int column = index.column();
    switch (role) {
      case Qt::DisplayRole:
        // Owner-drawn columns give Qt no display text; the delegate paints them, and copy_text
        // reads cell_text directly.
        if (has_bit(d.owner_drawn, column) || !d.cell_text) return {};
        return d.cell_text(view_->order_[row], column);
      case Qt::DecorationRole:
        if (!d.icon) return {};
        if (QIcon icon = d.icon(view_->order_[row], column); !icon.isNull()) return icon;
        return {};
      case Qt::BackgroundRole:
        // Stripes follow the view row, not the record, so they stay put when sorting moves
        // records.
        if (g_settings.gui_alternate_color && (row & 1)) return kAlternateRow;
        return {};
      case Qt::TextAlignmentRole:
        if (has_bit(d.right_aligned, column)) {
          return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        }
        return {};
      default:
        return {};
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    const auto& columns = view_->descriptor_.columns;
    if (orientation != Qt::Horizontal || section < 0 ||
        static_cast<size_t>(section) >= columns.size()) {
      return {};
    }
    const int title = columns[section].title;
    if (role == Qt::DisplayRole) return to_qstring(column_header_text(title));
    // A tooltip only when the header shows a shorter title than the long name.
    if (role == Qt::ToolTipRole && column_header_text(title) != column_long_name(title)) {
      return to_qstring(column_long_name(title));
    }
    if (role == Qt::TextAlignmentRole && has_bit(view_->descriptor_.right_aligned, section)) {
      return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    }
    return {};
  }

  // Row count changes, as the view announces them to Qt.
  void resize_to(size_t rows) {
    // Qt needs begin/end around the count change, with inclusive bounds; e.g. growing 3 to 5
    // inserts rows 3..4, and shrinking 5 to 2 removes rows 2..4.
    if (rows > rows_) {
      beginInsertRows({}, static_cast<int>(rows_), static_cast<int>(rows - 1));
      rows_ = rows;
      endInsertRows();
    } else if (rows < rows_) {
      beginRemoveRows({}, static_cast<int>(rows), static_cast<int>(rows_ - 1));
      rows_ = rows;
      endRemoveRows();
    }
  }

  void all_changed() {
    // With no rows, index(-1, ...) would be invalid, so nothing is emitted.
    if (rows_ == 0) return;
    // Every cell is marked changed, because a re-sort can put another record behind any row.
    emit dataChanged(index(0, 0), index(static_cast<int>(rows_ - 1), columnCount({}) - 1));
  }

 private:
  ListView* view_;
  size_t rows_ = 0;
};

namespace {

// Paints the cells: background (selection, else the row colour), icon, the text elided
// to the cell, and for owner-drawn columns the owner's drawing. Plain drawing instead of
// the style's item rendering keeps a repaint of a full screen of rows cheap.
class ListDelegate : public QStyledItemDelegate {
 public:
  explicit ListDelegate(ListView* view) : QStyledItemDelegate(view), view_(view) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const auto row = static_cast<size_t>(index.row());
    // Skips rows that order_ no longer covers.
    if (row >= view_->row_count()) return;
    const ListDescriptor& d = view_->descriptor();
    const int column = index.column();
    const size_t record = view_->record_at(index.row());
    // Disabled state wins; otherwise an active window paints Normal and an inactive one Inactive.
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                               : QPalette::Inactive;
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) {
      painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    } else if (g_settings.gui_alternate_color && (row & 1)) {
      painter->fillRect(option.rect, kAlternateRow);
    }
    // The owner's drawing is clipped to the cell, and the painter state is restored afterwards, so
    // pens, brushes and clip set by the owner do not reach other cells.
    if (has_bit(d.owner_drawn, column)) {
      if (!d.paint) return;
      painter->save();
      painter->setClipRect(option.rect);
      d.paint(painter, option, record, column);
      painter->restore();
      return;
    }
    // Text is inset by kCellMargin on both sides; an icon takes the left edge and moves the text
    // start past it plus one more margin.
    QRect text_rect = option.rect.adjusted(kCellMargin, 0, -kCellMargin, 0);
    if (d.icon) {
      if (const QIcon icon = d.icon(record, column); !icon.isNull()) {
        const QSize size = option.decorationSize;
        const QRect icon_rect(text_rect.left(),
                              option.rect.top() + (option.rect.height() - size.height()) / 2,
                              size.width(), size.height());
        icon.paint(painter, icon_rect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
        text_rect.setLeft(icon_rect.right() + 1 + kCellMargin);
      }
    }
    // No text when there is no cell_text or the icon left no width.
    if (!d.cell_text || text_rect.width() <= 0) return;
    const QString text = option.fontMetrics.elidedText(d.cell_text(record, column), Qt::ElideRight,
                                                       text_rect.width());
    painter->setPen(
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const Qt::Alignment align =
        (has_bit(d.right_aligned, column) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    painter->drawText(text_rect, static_cast<int>(align) | Qt::TextSingleLine, text);
  }

 private:
  ListView* view_;
};

}  // namespace

ListView::ListView(ListDescriptor descriptor, QWidget* parent)
    : QTreeView(parent), descriptor_(std::move(descriptor)), model_(new ListModel(this)) {
  setModel(model_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Qt's sorting stays off: rows are ordered in order_ by sort_order, and the header only shows
  // the indicator.
  setSortingEnabled(false);
  setItemDelegate(new ListDelegate(this));

  QHeaderView* head = header();
  head->setStretchLastSection(false);
  head->setSectionsMovable(true);
  head->setSectionsClickable(true);
  head->setSortIndicatorShown(true);
  head->setMinimumSectionSize(kMinimumColumnWidth);
  head->setSectionResizeMode(QHeaderView::Interactive);
  head->setContextMenuPolicy(Qt::CustomContextMenu);
  // The filter records the modifiers of presses on the header, because sectionClicked carries
  // none.
  head->viewport()->installEventFilter(this);

  // A descriptor with a layout setting is parsed from it; otherwise the default layout is built.
  // Both measure titles so default widths fit the header text.
  layout_ = descriptor_.layout
                ? parse_layout(descriptor_.columns, *descriptor_.layout, header_title_width(head))
                : default_layout(descriptor_.columns, header_title_width(head));
  apply_layout();

  connect(head, &QHeaderView::sectionClicked, this, [this](int column) {
    click_header(column, header_press_modifiers_ & Qt::ShiftModifier);
  });
  connect(head, &QHeaderView::customContextMenuRequested, this, &ListView::show_header_menu);
  // Moves and resizes made while applying_ is set are ignored by layout_changed_by_user.
  connect(head, &QHeaderView::sectionMoved, this, [this] { layout_changed_by_user(); });
  connect(head, &QHeaderView::sectionResized, this, [this] { layout_changed_by_user(); });
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!applying_) emit selection_changed();
  });
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid() && static_cast<size_t>(index.row()) < order_.size()) {
      emit record_activated(order_[index.row()]);
    }
  });
}

ListView::~ListView() = default;

void ListView::apply_layout() {
  // applying_ keeps the sectionMoved and sectionResized signals raised below from storing a
  // half-applied layout.
  applying_ = true;
  QHeaderView* head = header();
  const size_t n = descriptor_.columns.size();
  for (size_t i = 0; i < n; ++i) {
    const ColumnState& c = layout_.columns[i];
    const int column = static_cast<int>(i);
    head->setSectionHidden(column, c.hidden);
    // Hidden columns keep their stored width; shown ones are never narrower than
    // kMinimumColumnWidth.
    if (!c.hidden) head->resizeSection(column, std::max<int>(c.width, kMinimumColumnWidth));
  }
  // Every column, hidden ones too, by display position (ties in table order).
  std::vector<int> all(n);
  std::iota(all.begin(), all.end(), 0);
  std::stable_sort(all.begin(), all.end(), [&](int a, int b) {
    return layout_.columns[a].position < layout_.columns[b].position;
  });
  // Each column is moved to its slot in turn; after step v, slots 0..v are final. E.g. positions
  // {2,0,1} give all = {1,2,0}: column 1 goes to slot 0, column 2 to slot 1, and column 0 ends in
  // slot 2.
  for (size_t v = 0; v < n; ++v) {
    head->moveSection(head->visualIndex(all[v]), static_cast<int>(v));
  }
  update_sort_indicator();
  applying_ = false;
}

void ListView::update_sort_indicator() {
  header()->setSortIndicator(sort_primary(layout_.sort), sort_primary_reversed(layout_.sort)
                                                             ? Qt::DescendingOrder
                                                             : Qt::AscendingOrder);
}

ListLayout ListView::current_layout() const {
  // Starting from layout_ carries over the sort keys and the widths of hidden columns; only
  // visibility, positions and shown widths are read from the header.
  ListLayout layout = layout_;
  const QHeaderView* head = header();
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    const int column = static_cast<int>(i);
    ColumnState& c = layout.columns[i];
    c.hidden = head->isSectionHidden(column);
    c.position = static_cast<uint8_t>(head->visualIndex(column) & kColumnPositionMask);
    if (!c.hidden) c.width = static_cast<uint16_t>(head->sectionSize(column));
  }
  return layout;
}

void ListView::store_layout() {
  layout_ = current_layout();
  // Without a setting, the layout lives only in layout_.
  if (descriptor_.layout) *descriptor_.layout = encode_layout(layout_);
}

void ListView::layout_changed_by_user() {
  if (!applying_) store_layout();
}

void ListView::reset_layout() {
  // Rebuild the defaults, push them to the header, save them, then re-sort for the default sort
  // state.
  layout_ = default_layout(descriptor_.columns, header_title_width(header()));
  apply_layout();
  store_layout();
  resort();
}

void ListView::set_column_hidden(int column, bool hidden) {
  if (column < 0 || static_cast<size_t>(column) >= descriptor_.columns.size()) return;
  QHeaderView* head = header();
  // Reshowing a hidden column restores its remembered width from layout_; showing a shown column
  // changes nothing in the header. The layout is stored in every case.
  if (!hidden && head->isSectionHidden(column)) {
    head->setSectionHidden(column, false);
    head->resizeSection(column, std::max<int>(layout_.columns[column].width, kMinimumColumnWidth));
  } else if (hidden) {
    head->setSectionHidden(column, true);
  }
  store_layout();
}

bool ListView::column_hidden(int column) const {
  return header()->isSectionHidden(column);
}

void ListView::set_sort_state(uint16_t sort) {
  layout_.sort = sort;
  update_sort_indicator();
  store_layout();
  resort();
}

void ListView::click_header(int column, bool shift) {
  // header_click derives the new sort state from the old one; set_sort_state shows, stores and
  // applies it.
  set_sort_state(header_click(layout_.sort, column, shift));
}

void ListView::fill_header_menu(QMenu* menu) const {
  const QHeaderView* head = header();
  int shown = 0;
  for (size_t i = 0; i < descriptor_.columns.size(); ++i) {
    // Counts shown columns, so the last one can be kept from being hidden.
    shown += !head->isSectionHidden(static_cast<int>(i));
  }
  for (size_t i = 0; i < descriptor_.columns.size(); ++i) {
    const int column = static_cast<int>(i);
    QAction* action = menu->addAction(to_qstring(column_long_name(descriptor_.columns[i].title)));
    action->setCheckable(true);
    action->setChecked(!head->isSectionHidden(column));
    action->setData(column);
    // The last shown column stays: a list without columns has no header to bring them back.
    if (shown == 1 && action->isChecked()) action->setEnabled(false);
  }
  menu->addSeparator();
  menu->addAction(ui_qstring(kResetText))->setData(-1);
}

void ListView::header_menu_chosen(int choice) {
  // -1 is the reset entry; any other value toggles that column.
  if (choice == -1) {
    reset_layout();
  } else {
    set_column_hidden(choice, !column_hidden(choice));
  }
}

void ListView::show_header_menu(const QPoint& pos) {
  QMenu menu(this);
  fill_header_menu(&menu);
  // exec blocks until the menu closes and gives null when it is dismissed without a choice.
  if (QAction* chosen = menu.exec(header()->viewport()->mapToGlobal(pos))) {
    header_menu_chosen(chosen->data().toInt());
  }
}

std::vector<uint64_t> ListView::selected_handles() const {
  std::vector<uint64_t> handles;
  // Rows beyond handles_ are skipped; the result is sorted and unique so set_rows can
  // binary_search it.
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    for (int r = range.top(); r <= range.bottom(); ++r) {
      if (static_cast<size_t>(r) < handles_.size()) handles.push_back(handles_[r]);
    }
  }
  std::sort(handles.begin(), handles.end());
  handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
  return handles;
}

void ListView::sort_order() {
  // Without compare, order_ keeps the identity order from set_rows. Without a handle callback, the
  // record index is the handle, so the selection follows positions.
  if (descriptor_.compare) sort_rows(order_, layout_.sort, descriptor_.compare);
  handles_.resize(order_.size());
  for (size_t i = 0; i < order_.size(); ++i) {
    handles_[i] = descriptor_.handle ? descriptor_.handle(order_[i]) : order_[i];
  }
}

void ListView::set_rows(size_t count) {
  // Selection and focus are captured by handle before order_ and handles_ change.
  const std::vector<uint64_t> before = selected_handles();
  const QModelIndex current = currentIndex();
  const bool had_current =
      current.isValid() && static_cast<size_t>(current.row()) < handles_.size();
  // 0 is read only when had_current is true.
  const uint64_t current_handle = had_current ? handles_[current.row()] : 0;

  order_.resize(count);
  // order_ restarts as the identity 0..count-1 and is then sorted.
  std::iota(order_.begin(), order_.end(), 0u);
  sort_order();

  applying_ = true;
  model_->resize_to(count);
  // Select again by handle: ranges of consecutive rows, so a large selection stays cheap.
  QItemSelection selection;
  std::vector<uint64_t> after;
  int run_start = -1;
  int current_row = -1;
  // The loop runs one step past the end so that a run reaching the last row is closed. E.g. with 8
  // rows, selected rows 2, 3, 4 and 7 give ranges 2..4 and 7..7.
  for (size_t i = 0; i <= order_.size(); ++i) {
    const bool selected =
        i < order_.size() && std::binary_search(before.begin(), before.end(), handles_[i]);
    if (selected) {
      after.push_back(handles_[i]);
      if (run_start < 0) run_start = static_cast<int>(i);
    } else if (run_start >= 0) {
      selection.select(model_->index(run_start, 0), model_->index(static_cast<int>(i) - 1, 0));
      run_start = -1;
    }
    if (had_current && i < order_.size() && handles_[i] == current_handle) {
      current_row = static_cast<int>(i);
    }
  }
  // ClearAndSelect replaces the old selection even when the new one is empty, dropping rows whose
  // handles vanished.
  selectionModel()->select(selection,
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (current_row >= 0) {
    // NoUpdate moves the focus without touching the selection just set; the focused column is
    // kept, or 0 if there is none.
    selectionModel()->setCurrentIndex(
        model_->index(current_row, currentIndex().column() < 0 ? 0 : currentIndex().column()),
        QItemSelectionModel::NoUpdate);
  }
  model_->all_changed();
  applying_ = false;

  // after was built in row order; once sorted, it is compared with before, so the signal fires
  // only when the set of handles changed, not when rows merely moved.
  std::sort(after.begin(), after.end());
  after.erase(std::unique(after.begin(), after.end()), after.end());
  if (after != before) emit selection_changed();
}

void ListView::resort() {
  // Same count: order_ is rebuilt from identity and re-sorted, and the selection is kept by
  // handle.
  set_rows(order_.size());
}

void ListView::redraw() {
  viewport()->update();
}

int ListView::view_row_of(size_t record) const {
  // A linear scan, O(rows) per call.
  for (size_t i = 0; i < order_.size(); ++i) {
    if (order_[i] == record) return static_cast<int>(i);
  }
  return -1;
}

std::vector<size_t> ListView::selected_rows() const {
  // Selection ranges may overlap or come out of order, hence sort and unique; records come out in
  // view order.
  std::vector<int> rows;
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(r);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<size_t> records;
  records.reserve(rows.size());
  for (int r : rows) {
    if (static_cast<size_t>(r) < order_.size()) records.push_back(order_[r]);
  }
  return records;
}

std::optional<size_t> ListView::current_record() const {
  const QModelIndex current = currentIndex();
  if (!current.isValid() || static_cast<size_t>(current.row()) >= order_.size()) {
    return std::nullopt;
  }
  return order_[current.row()];
}

void ListView::select_records(std::span<const size_t> records) {
  // Builds the inverse permutation once, so each record's row is found in constant time.
  std::vector<int> row_of(order_.size(), -1);
  for (size_t i = 0; i < order_.size(); ++i) row_of[order_[i]] = static_cast<int>(i);
  QItemSelection selection;
  for (size_t record : records) {
    // Records past the end or without a row are skipped.
    if (record >= row_of.size() || row_of[record] < 0) continue;
    const QModelIndex index = model_->index(row_of[record], 0);
    selection.select(index, index);
  }
  selectionModel()->select(selection,
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

std::u16string ListView::copy_text() const {
  const std::vector<size_t> rows = selected_rows();
  return ke::copy_text(
      descriptor_.columns, current_layout(), rows, [this](size_t record, int column) {
        return descriptor_.cell_text ? to_u16(descriptor_.cell_text(record, column))
                                     : std::u16string();
      });
}

void ListView::copy_selection() const {
  set_clipboard_text(copy_text());
}

void ListView::keyPressEvent(QKeyEvent* event) {
  // Select-all and copy are taken before QTreeView sees the key, by the platform's key bindings.
  if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
    return;
  }
  if (event->matches(QKeySequence::Copy)) {
    copy_selection();
    return;
  }
  // Enter activates only without modifiers and on a focused row that order_ covers; other keys go
  // to QTreeView.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier && currentIndex().isValid() &&
      static_cast<size_t>(currentIndex().row()) < order_.size()) {
    emit record_activated(order_[currentIndex().row()]);
    return;
  }
  QTreeView::keyPressEvent(event);
}

bool ListView::eventFilter(QObject* watched, QEvent* event) {
  // The header reports a click without its modifiers: keep those of the press.
  if (watched == header()->viewport() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
    // Both press and release update the modifiers, so the value read in sectionClicked comes from
    // the click that raised it.
    header_press_modifiers_ = static_cast<QMouseEvent*>(event)->modifiers();
  }
  // The event is not consumed; the header still handles it.
  return QTreeView::eventFilter(watched, event);
}

}  // namespace ke
