/*
 * Shows a torrent's files in a ListView filled from engine_file_details on each refresh. The
 * Pieces column is painted as a bar. The row index serves both as the list handle and as the file
 * number passed to engine_set_file_priority. The context menu's Open command goes through
 * open_files with a warning confirmation and opener_. The menu's other commands become a priority
 * level for the selected files, and the page then refreshes at once.
 */
#include "ui/qt/details/files_page.h"

#include <QDesktopServices>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/ui_strings.h"
#include "session/settings.h"
#include "ui/detail_files.h"
#include "ui/qt/details/bar_paint.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/menus.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

constexpr int kTextRiskyOpen = 212;
constexpr int kTextOpenFailed = 213;

bool open_with_desktop(const std::u16string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(path)));
}

}  // namespace

FilesPage::FilesPage(QWidget* parent) : DetailPage(parent), opener_(open_with_desktop) {
  ListDescriptor d;
  d.columns = kFileColumns;
  d.layout = &g_settings.lv_files;
  // The handle is the row index, and run_command sends these same indexes as file numbers.
  d.handle = [](size_t r) { return uint64_t(r); };
  d.compare = [this](size_t a, size_t b, int column) {
    return compare_files(rows_[a], rows_[b], column, a, b);
  };
  d.cell_text = [this](size_t r, int column) {
    return to_qstring(file_cell_text(rows_[r], column));
  };
  d.owner_drawn = 1u << kFilePieces;
  d.paint = [this](QPainter* p, const QStyleOptionViewItem& option, size_t r, int) {
    // The bar is inset by 2 pixels inside the cell, and file_piece_colours gives its colours.
    paint_bar(*p, option.rect.adjusted(2, 2, -2, -2), file_piece_colours(rows_[r]));
  };
  d.right_aligned = (1u << kFileSize) | (1u << kFileDone) | (1u << kFilePercent) |
                    (1u << kFileFirstPiece) | (1u << kFilePieceCount);
  list_ = new ListView(std::move(d), this);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, &FilesPage::show_menu);
  connect(list_, &ListView::record_activated, this, [this](size_t) { open_selected(); });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
}

void FilesPage::set_torrent_and_refresh(const std::optional<TorrentId>& torrent) {
  // Another torrent: the rows are other files, so no selection carries over.
  if (torrent != torrent_) {
    rows_.clear();
    list_->set_rows(0);
  }
  torrent_ = torrent;
  // With no torrent, or a failed lookup, the list ends up empty rather than showing the previous
  // rows.
  if (!torrent || !engine_file_details(*torrent, &rows_)) rows_.clear();
  list_->set_rows(rows_.size());
}

void FilesPage::store_layout() {
  list_->store_layout();
}

void FilesPage::show_menu(const QPoint& pos) {
  if (!torrent_) return;
  const QPoint global = list_->viewport()->mapToGlobal(pos);
  run_command(popup_menu(kFilesMenu, {}, &global));
}

void FilesPage::run_command(int command) {
  if (!torrent_) return;
  if (command == kFileOpen) {
    open_selected();
    return;
  }
  const int level = file_command_level(uint16_t(command));
  // Commands without a priority level are ignored.
  if (level < 0) return;
  std::vector<uint32_t> files;
  for (size_t r : list_->selected_rows()) files.push_back(uint32_t(r));
  // With no selection the engine is not called.
  if (files.empty()) return;
  (void)engine_set_file_priority(*torrent_, files, level);
  // Refreshes at once so the new priorities show without waiting for the window's next refresh.
  set_torrent_and_refresh(torrent_);
}

void FilesPage::open_selected() {
  std::vector<std::u16string> paths;
  for (size_t r : list_->selected_rows()) paths.push_back(rows_[r].disk_path);
  const auto confirm = [] {
    return message_box(kMbOkCancel | kMbIconWarning, u"%s", ui_text(kTextRiskyOpen)) == kIdOk;
  };
  // open_files gets the warning box (OK continues) and the opener; a false result shows the
  // failure message.
  if (!open_files(paths, confirm, opener_))
    (void)message_box(kMbOk | kMbIconError, u"%s", ui_text(kTextOpenFailed));
}

}  // namespace ke
