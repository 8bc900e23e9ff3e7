/*
 * Implements the torrent list widget around a ListView whose records are indexes into rows_, a
 * vector of TorrentRow copies taken from the engine and sorted by name. The view's callbacks for
 * handle, comparison, cell text and icon all read rows_ by that index, so rows_ and the view's row
 * count must change together, as refresh does. Commands from the row menu, the keys and double
 * clicks go through run_on, which postpones disk-bound commands while storage is busy. Their
 * questions go to the CommandHost the caller set, or else to a WindowHost that uses dialogs.
 */
#include "ui/qt/torrent_list.h"

#include <QAction>
#include <QActionGroup>
#include <QDesktopServices>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "foundation/files.h"
#include "foundation/format.h"
#include "foundation/ui_strings.h"
#include "platform/clock.h"
#include "session/settings.h"
#include "ui/qt/toolkit/images.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/menus.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/pickers.h"
#include "ui/qt/toolkit/ui_text.h"
#include "ui/torrent_rows.h"

// The state icons are compiled into this static library: their registration must be
// asked for by name (at global scope, as the resource system wants).
static void init_list_resources() {
  Q_INIT_RESOURCE(list);
}

namespace ke {

namespace {

// UI strings used here.
enum : int {
  kTextAllFiles = 304,
  kTextExtensionFilter = 303,
  kTextChooseFolder = 295,
  kTextChooseFile = 296,
  kTextEnterLabel = 413,
  kTextEnterLabelPrompt = 414,
  kTextNewLabel = 415,
};

// The file that overrides the built-in state icons: ten 16-pixel images side by side,
// magenta transparent.
constexpr char kStateStrip[] = "tstatus.bmp";
constexpr int kStateIconSize = 16;

// A command that would wait for the disk thread is tried again this often, for at most
// this long.
constexpr int kDiskRetryMs = 50;
constexpr int64_t kDiskWaitLimitMs = 60000;

// Numbers read better aligned right.
constexpr uint32_t kRightAligned =
    (1u << kColQueue) | (1u << kColSize) | (1u << kColCompleted) | (1u << kColDownloaded) |
    (1u << kColRemaining) | (1u << kColDone) | (1u << kColSeeds) | (1u << kColPeers) |
    (1u << kColDownSpeed) | (1u << kColUpSpeed) | (1u << kColEta) | (1u << kColUploaded) |
    (1u << kColRatio) | (1u << kColAvailability) | (1u << kColDebug);

// The view gets a 64-bit key per row from the first eight bytes of the id, so an id must hold at
// least eight bytes.
uint64_t handle_of(const TorrentId& id) {
  uint64_t h;
  std::memcpy(&h, id.data(), sizeof h);
  return h;
}

// The save-file filter for a single file: its extension's own filter when it has a short
// one, else every file.
QString file_filter(const std::u16string& name) {
  const size_t dot = name.rfind(u'.');
  const std::u16string ext = dot == name.npos ? std::u16string() : name.substr(dot + 1);
  // An extension longer than seven characters, or a dot that lies inside a folder name (a slash
  // after it), gives the all-files filter. Example: "clip.mkv" gives "mkv-files (*.mkv);;"
  // followed by the first item of text 1.
  if (ext.empty() || ext.size() > 7 || ext.find(u'/') != ext.npos) {
    const QStringList items = ui_items(kTextAllFiles);
    // The items alternate description and pattern, so the first pair becomes "description
    // (pattern)"; a list with fewer than two items gives an empty filter.
    return items.size() >= 2 ? items[0] + " (" + items[1] + ")" : QString();
  }
  const QString e = to_qstring(ext);
  return e + "-files (*." + e + ");;" + ui_items(1).value(0);
}

}  // namespace

// The questions of the commands as the window asks them: message boxes, the input box and
// the pickers, owned by the current modal owner.
class TorrentList::WindowHost : public CommandHost {
 public:
  explicit WindowHost(TorrentList* list) : list_(list) {}

  bool confirm(int text) override {
    return message_box_text(kMbOkCancel | kMbIconQuestion | kMbDefaultButton2, ui_qstring(text)) ==
           kIdOk;
  }
  std::optional<std::u16string> ask_label(std::u16string_view initial) override {
    return input_box(ui_qstring(kTextEnterLabel), ui_qstring(kTextEnterLabelPrompt),
                     to_qstring(initial));
  }
  std::optional<std::u16string> ask_location(const TorrentLocation& where) override {
    // An empty base path falls back to the last folder the user chose.
    const std::u16string start = where.base_path.empty() ? g_settings.dir_last : where.base_path;
    if (where.multi_file) {
      const std::u16string title = wformat_alloc(ui_text(kTextChooseFolder), where.name);
      std::optional<std::u16string> folder = pick_folder(start, to_qstring(title));
      // Only a chosen folder updates the remembered one; a cancel leaves it as it was.
      if (folder) g_settings.dir_last = *folder;
      return folder;
    }
    // The save dialog with a filter made for this file's extension (the pickers take
    // filters from the string table only).
    const std::u16string title = wformat_alloc(ui_text(kTextChooseFile), where.name);
    // The dialog is parented to the current modal owner when there is one, else to the list.
    const QString chosen = QFileDialog::getSaveFileName(
        modal_owner() ? modal_owner() : list_, to_qstring(title),
        to_qstring(join_path(start, where.name)), file_filter(where.name));
    if (chosen.isEmpty()) return std::nullopt;
    // dir_last is set from a copy passed through parent_of, while the caller gets the full chosen
    // path.
    std::u16string folder = to_u16(chosen);
    parent_of(folder);
    g_settings.dir_last = folder;
    return to_u16(chosen);
  }
  void open_folder(const std::u16string& path) override {
    QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(path)));
  }
  void show_properties(const TorrentId& torrent) override {
    emit list_->properties_requested(torrent);
  }
  void removed(const std::vector<TorrentId>& torrents) override {
    emit list_->torrents_removed(torrents);
  }

 private:
  TorrentList* list_;
};

TorrentList::TorrentList(QWidget* parent)
    : QWidget(parent), window_host_(std::make_unique<WindowHost>(this)) {
  // Icons are loaded before the view is made, so icons_ is filled before the view can ask for one.
  load_icons();
  ListDescriptor d;
  d.columns = kTorrentColumns;
  d.layout = &g_settings.lv_overview;
  // The handle gives the view a key per torrent that does not depend on its position in rows_.
  d.handle = [this](size_t record) { return handle_of(rows_[record].handle); };
  d.compare = [this](size_t a, size_t b, int column) {
    return compare_torrent_key(rows_[a], rows_[b], column);
  };
  d.cell_text = [this](size_t record, int column) {
    CellBuffer buffer;
    return to_qstring(torrent_cell_text(rows_[record], column, buffer));
  };
  d.icon = [this](size_t record, int column) {
    // Only the name column has an icon; the state index from torrent_state_icon selects one of the
    // ten entries of icons_.
    return column == kColName ? icons_[size_t(torrent_state_icon(rows_[record]))] : QIcon();
  };
  d.right_aligned = kRightAligned;
  view_ = new ListView(std::move(d), this);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  view_->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  connect(view_, &ListView::selection_changed, this, &TorrentList::selection_changed);
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // A right-click on empty space opens no menu.
    if (!view_->indexAt(pos).isValid()) return;
    const QPoint global = view_->viewport()->mapToGlobal(pos);
    (void)show_row_menu(&global);
  });
  connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (!index.isValid()) return;
    // The view's row is mapped to a record first, because the view's sort order can differ from
    // the order of rows_.
    const TorrentRow& row = rows_[view_->record_at(index.row())];
    (host_ ? host_ : window_host_.get())->show_properties(row.handle);
  });
}

TorrentList::~TorrentList() = default;

void TorrentList::load_icons() {
  // Registers the compiled-in :/list/ resources used as the fallback below.
  init_list_resources();
  // Only the user's file: our own icons are one drawing each, not a strip.
  const QPixmap strip = load_image(QString::fromLatin1(kStateStrip), QString());
  for (int i = 0; i < kStateIconCount; ++i) {
    // The fallback is chosen per state: whenever strip_image yields no image for state i, that
    // state gets its built-in drawing.
    if (const QPixmap one = strip_image(strip, i, kStateIconSize); !one.isNull()) {
      icons_[size_t(i)] = QIcon(one);
    } else {
      icons_[size_t(i)] = QIcon(QStringLiteral(":/list/state%1.svg").arg(i));
    }
  }
}

bool TorrentList::availability_shown() const {
  return !view_->column_hidden(kColAvailability);
}

void TorrentList::refresh() {
  // rows_ is replaced and sorted before set_rows, because the view's callbacks index it by record.
  engine_rows(&rows_, availability_shown());
  order_by_name(rows_);
  view_->set_rows(rows_.size());
}

std::vector<const TorrentRow*> TorrentList::selected_rows() const {
  std::vector<const TorrentRow*> out;
  for (size_t record : view_->selected_rows())
    if (record < rows_.size()) out.push_back(&rows_[record]);
  return out;
}

std::vector<TorrentId> TorrentList::selection() const {
  std::vector<TorrentId> ids;
  for (const TorrentRow* r : selected_rows()) ids.push_back(r->handle);
  return ids;
}

void TorrentList::select(const std::vector<TorrentId>& torrents) {
  std::vector<size_t> records;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (std::find(torrents.begin(), torrents.end(), rows_[i].handle) != torrents.end())
      records.push_back(i);
  view_->select_records(records);
}

void TorrentList::set_command_host(CommandHost* host) {
  host_ = host;
}

void TorrentList::run_command(int command) {
  // The deadline is fixed here, once, so the retries keep the original 60 s limit instead of
  // restarting it.
  run_on(command, selection(), clock_tick_ms() + kDiskWaitLimitMs);
}

void TorrentList::run_on(int command, const std::vector<TorrentId>& torrents, int64_t deadline) {
  // The GUI thread never sleeps on the disk thread: a start right after a check, or while
  // the torrent's files are being moved, comes back once its jobs are done.
  if (waits_for_disk(command) && int64_t(clock_tick_ms()) < deadline &&
      engine_storage_busy(torrents)) {
    // The retry captures the torrent list by value, so it acts on the same torrents even if the
    // selection changes in the meantime. With this as the context object, the timer is dropped if
    // the list is destroyed first.
    QTimer::singleShot(kDiskRetryMs, this,
                       [this, command, torrents, deadline] { run_on(command, torrents, deadline); });
    return;
  }
  CommandHost& host = host_ ? *host_ : *window_host_;
  // label_menu_ is passed so that a label command can be matched to the label it stood for; the
  // list refreshes only when the command reports a change.
  if (run_torrent_command(command, torrents, host, &label_menu_)) refresh();
}

void TorrentList::fill_row_menu(QMenu* menu) {
  const std::vector<const TorrentRow*> selected = selected_rows();
  // label_menu_ is rebuilt on every fill and kept, because a label command chosen later indexes
  // into it.
  label_menu_ = label_menu(g_settings.gui_persistent_labels, rows_, selected);
  MenuOptions options;
  options.conditions = row_menu_state(selected).conditions;
  // The supplier builds the label sub-menu when fill_menu asks for it; empty labels become
  // separators.
  options.supply = [this, menu](int) {
    auto* sub = new QMenu(menu);
    auto* group = new QActionGroup(sub);
    for (size_t i = 0; i < label_menu_.labels.size(); ++i) {
      const std::u16string& label = label_menu_.labels[i];
      if (label.empty()) {
        sub->addSeparator();
        continue;
      }
      QAction* a = sub->addAction(to_qstring(label));
      // Command kCmdLabelFirst + i maps back to labels[i] of label_menu_.
      a->setData(int(kCmdLabelFirst + i));
      a->setCheckable(true);
      a->setChecked(int(i) == label_menu_.checked);
      group->addAction(a);
    }
    // A separator goes before the new-label entry unless the sub-menu is empty or already ends
    // with one.
    if (!sub->actions().isEmpty() && !sub->actions().back()->isSeparator()) sub->addSeparator();
    sub->addAction(ui_qstring(kTextNewLabel))->setData(int(kCmdNewLabel));
    return sub;
  };
  fill_menu(menu, std::span(kRowMenu, kRowMenuCount), 0, options);
}

int TorrentList::show_row_menu(const QPoint* global_pos) {
  QMenu menu(this);
  fill_row_menu(&menu);
  const int command = popup_menu(&menu, global_pos);
  if (command) run_command(command);
  return command;
}

bool TorrentList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Any modifier other than the keypad flag lets the key through unchanged; the keypad flag is
    // allowed because the keypad's Enter key carries it.
    if (key->modifiers() & ~Qt::KeypadModifier) return QWidget::eventFilter(watched, event);
    if (key->key() == Qt::Key_Delete) {
      run_command(kCmdRemove);
      // Returning true consumes the key, so the view does not handle it as well.
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      run_command(kCmdOpenFolder);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ke
