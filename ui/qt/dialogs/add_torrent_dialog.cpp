/*
 * Builds "Add new torrent" around an AddForm made from the pending torrent and the caller's
 * defaults, and that form is the one state every control is filled from and written back to. The
 * constructor lays out the save and contents groups, fills them from the form and the save-folder
 * history, then connects the handlers. File ticks travel from the tree into form_.ticked through
 * read_ticks, while filling_ mutes the itemChanged handler as the code sets check boxes itself.
 * accept copies the remaining controls into the form. ask_add_torrent turns the form into
 * AddChoices and records the chosen folder in the history.
 */
#include "ui/qt/dialogs/add_torrent_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/format.h"
#include "foundation/ui_strings.h"
#include "session/settings.h"
#include "ui/qt/dialogs/label_box.h"
#include "ui/qt/dialogs/properties_dialog.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/pickers.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// Text ids handed to set_captions and ui_qstring, plus starting pixel widths for the file list's
// two columns.
constexpr int kTemplate = 41;
constexpr int kNameColumnTitle = 199;
constexpr int kSizeColumnTitle = 204;
constexpr int kNameColumnWidth = 315;
constexpr int kSizeColumnWidth = 75;
constexpr int kSelect = 4, kDeselect = 2, kSelectAll = 5, kDeselectAll = 3;
constexpr int kChooseFolderTitle = 295;  // "Choose where to download '%s' to:"
constexpr int kAllFilesFilter = 1;

// A read-only fact field (name, comment, size, date) whose text the user can select with the mouse
// and copy.
QLabel* value_label(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Names and comments can be long: they wrap rather than widen the dialog.
  label->setWordWrap(true);
  return label;
}

}  // namespace

AddTorrentDialog::AddTorrentDialog(const PendingTorrent& torrent, const AddChoices& defaults,
                                   QWidget* owner)
    : QDialog(owner), torrent_(torrent) {
  // The history is filled before add_form runs, because add_form and save_path_items below both
  // read this same history.
  ensure_save_history(g_settings.add_dialog_hist);
  form_ = add_form(torrent_, defaults, g_settings.add_dialog_hist);

  auto* save_group = new QGroupBox(this);
  save_path_ = new QComboBox(save_group);
  save_path_->setEditable(true);
  // Typing a path never adds it to the drop-down; a folder joins the history only through
  // remember_save_folder after OK.
  save_path_->setInsertPolicy(QComboBox::NoInsert);
  save_path_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  save_path_->setMinimumContentsLength(40);
  browse_ = new QPushButton(save_group);
  seed_ = new QCheckBox(save_group);
  start_ = new QCheckBox(save_group);
  auto* label_caption = new QLabel(save_group);
  label_ = new QComboBox(save_group);
  label_->setEditable(true);
  label_->setInsertPolicy(QComboBox::NoInsert);
  auto* contents_group = new QGroupBox(this);
  auto* name_caption = new QLabel(contents_group);
  auto* name = value_label(contents_group);
  auto* comment_caption = new QLabel(contents_group);
  auto* comment = value_label(contents_group);
  auto* size_caption = new QLabel(contents_group);
  size_ = value_label(contents_group);
  auto* date_caption = new QLabel(contents_group);
  auto* date = value_label(contents_group);
  files_ = new QTreeWidget(contents_group);
  advanced_ = new QPushButton(contents_group);
  auto* ok_cancel = new QDialogButtonBox(this);
  QPushButton* ok = ok_cancel->addButton(QString(), QDialogButtonBox::AcceptRole);
  QPushButton* cancel = ok_cancel->addButton(QString(), QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  // Every caption comes from the kTemplate texts through set_captions, including those of the OK
  // and Cancel buttons, which are created without text.
  set_captions(
      this, kTemplate,
      {save_group,     save_path_,   browse_, seed_,           start_,  label_caption, label_,
       contents_group, name_caption, name,    comment_caption, comment, size_caption,  size_,
       date_caption,   date,         files_,  advanced_,       ok,      cancel});
  label_caption->setBuddy(label_);
  // The "..." button is kept to its text's width plus 24 pixels, so the path combo takes the rest
  // of the row.
  browse_->setMaximumWidth(browse_->fontMetrics().horizontalAdvance(browse_->text()) + 24);

  // Save As: the path and "...", then the check boxes and the label.
  auto* save_layout = new QGridLayout(save_group);
  save_layout->addWidget(save_path_, 0, 0, 1, 4);
  save_layout->addWidget(browse_, 0, 4);
  save_layout->addWidget(seed_, 1, 0);
  save_layout->addWidget(start_, 1, 1);
  save_layout->addWidget(label_caption, 1, 2, Qt::AlignRight);
  save_layout->addWidget(label_, 1, 3, 1, 2);
  // Only column 3 stretches. The label combo (columns 3–4) and the path (columns 0–3) take the
  // spare width, while the two check boxes keep their own widths.
  save_layout->setColumnStretch(3, 1);
  // Torrent Contents: the facts, the file list, "Advanced...".
  auto* facts = new QFormLayout;
  facts->addRow(name_caption, name);
  facts->addRow(comment_caption, comment);
  facts->addRow(size_caption, size_);
  facts->addRow(date_caption, date);
  auto* contents_layout = new QVBoxLayout(contents_group);
  contents_layout->addLayout(facts);
  contents_layout->addWidget(files_, 1);
  auto* advanced_row = new QHBoxLayout;
  advanced_row->addWidget(advanced_);
  advanced_row->addStretch(1);
  contents_layout->addLayout(advanced_row);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(save_group);
  layout->addWidget(contents_group, 1);
  layout->addWidget(ok_cancel);

  // Adding the first item to an empty editable combo makes that item the edit text. The form's
  // save path is therefore set after the items, or the first history entry would replace it.
  for (const std::u16string& item : save_path_items(g_settings.add_dialog_hist, torrent_.name))
    save_path_->addItem(to_qstring(item));
  save_path_->setEditText(to_qstring(form_.save_path));
  seed_->setChecked(form_.open_for_seeding);
  start_->setChecked(form_.start);
  // fill_label_box keeps whatever text the box holds, so the text is cleared afterwards to start
  // the torrent with no label.
  fill_label_box(label_);
  label_->setEditText(QString());
  name->setText(to_qstring(torrent_.name));
  comment->setText(to_qstring(torrent_.comment));
  date->setText(to_qstring(creation_date_text(torrent_.creation_date)));
  // The file list is filled last: its closing ticks_changed writes the size label from the ticks
  // it has just shown.
  fill_files();

  connect(ok_cancel, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(ok_cancel, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // itemChanged also fires for check states the code sets. ticks_changed returns early for those
  // while filling_ is set.
  connect(files_, &QTreeWidget::itemChanged, this, [this] { ticks_changed(); });
  files_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(files_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { file_menu(at); });
  connect(browse_, &QPushButton::clicked, this, [this] { browse_clicked(); });
  connect(advanced_, &QPushButton::clicked, this, [this] { advanced_clicked(); });
  resize(sizeHint().expandedTo(QSize(520, 480)));
}

// filling_ stays set while rows are added, so no itemChanged signal runs read_ticks over a
// half-built list. A single ticks_changed at the end then computes the selected size once.
void AddTorrentDialog::fill_files() {
  filling_ = true;
  files_->setColumnCount(2);
  files_->setHeaderLabels({ui_qstring(kNameColumnTitle), ui_qstring(kSizeColumnTitle)});
  files_->setRootIsDecorated(false);
  files_->setUniformRowHeights(true);
  files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The name takes the room the dialog gives beyond its width (long paths are common).
  files_->header()->setStretchLastSection(false);
  files_->header()->setMinimumSectionSize(kSizeColumnWidth);
  files_->setColumnWidth(0, kNameColumnWidth);
  files_->setColumnWidth(1, kSizeColumnWidth);
  files_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  // Row i stands for torrent_.files[i] and form_.ticked[i]. read_ticks and file_menu depend on
  // that match, and form_.ticked needs an entry for every file.
  for (size_t i = 0; i < torrent_.files.size(); ++i) {
    auto* row = new QTreeWidgetItem(files_);
    row->setText(0, to_qstring(torrent_.files[i].path));
    row->setText(1, to_qstring(file_size_cell(torrent_.files[i].size)));
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, form_.ticked[i] ? Qt::Checked : Qt::Unchecked);
  }
  filling_ = false;
  ticks_changed();
}

// Copies each row's check state into form_.ticked by index, stopping at whichever runs out first,
// rows or ticks.
void AddTorrentDialog::read_ticks() {
  for (int i = 0; i < files_->topLevelItemCount() && size_t(i) < form_.ticked.size(); ++i)
    form_.ticked[size_t(i)] = files_->topLevelItem(i)->checkState(0) == Qt::Checked;
}

// Rereads the ticks and rewrites the size text from selected_size_text. For example, ticking two
// files of 1 MB and 3 MB shows their 4 MB total.
void AddTorrentDialog::ticks_changed() {
  if (filling_) return;
  read_ticks();
  size_->setText(to_qstring(selected_size_text(torrent_, form_.ticked)));
}

// Shows Select/Deselect (for the selected rows) and Select All/Deselect All at the click. The
// chosen command travels as the action's data, is applied to form_.ticked, and is mirrored back
// onto the check boxes.
void AddTorrentDialog::file_menu(const QPoint& at) {
  QMenu menu(this);
  const struct {
    int text;
    TickCommand command;
  } entries[] = {{kSelect, TickCommand::kSelect},
                 {kDeselect, TickCommand::kDeselect},
                 {0, TickCommand::kSelect},
                 {kSelectAll, TickCommand::kSelectAll},
                 {kDeselectAll, TickCommand::kDeselectAll}};
  for (const auto& e : entries) {
    if (e.text == 0) {
      menu.addSeparator();
      continue;
    }
    menu.addAction(ui_qstring(e.text))->setData(int(e.command));
  }
  const QAction* chosen = menu.exec(files_->viewport()->mapToGlobal(at));
  if (!chosen) return;
  // The current check boxes are read first, so the command works on what the user sees and not on
  // stale ticks.
  read_ticks();
  std::vector<size_t> rows;
  for (const QModelIndex& index : files_->selectionModel()->selectedRows())
    rows.push_back(size_t(index.row()));
  apply_tick_command(form_.ticked, rows, TickCommand(chosen->data().toInt()));
  // Every row is rewritten under filling_, so per-row itemChanged signals do nothing and one
  // ticks_changed follows.
  filling_ = true;
  for (int i = 0; i < files_->topLevelItemCount(); ++i)
    files_->topLevelItem(i)->setCheckState(0,
                                           form_.ticked[size_t(i)] ? Qt::Checked : Qt::Unchecked);
  filling_ = false;
  ticks_changed();
}

// For a multi-file torrent, a folder picker titled with the torrent's name opens on the folder
// part of the typed path, and browsed_save_path joins the chosen folder with that path. A single
// file gets a file picker instead. Cancelling either picker leaves the text as it was.
void AddTorrentDialog::browse_clicked() {
  const std::u16string path = to_u16(save_path_->currentText());
  std::optional<std::u16string> chosen;
  if (torrent_.multi_file) {
    const QString title = to_qstring(wformat_alloc(ui_text(kChooseFolderTitle), torrent_.name));
    if (auto folder = pick_folder(folder_part(path), title))
      chosen = browsed_save_path(*folder, path);
  } else {
    // Data to seed must exist; a place to download to need not.
    chosen = pick_file(kAllFilesFilter, QString(), path,
                       seed_->isChecked() ? kPickOpen | kPickFileMustExist : kPickSave);
  }
  if (chosen) save_path_->setEditText(to_qstring(*chosen));
}

// The properties dialog edits a copy, so Cancel there leaves form_.props as it was. Once any edit
// has touched the tiers, tiers_edited stays true.
void AddTorrentDialog::advanced_clicked() {
  bool tiers_edited = false;
  TorrentProps props = form_.props;
  if (!edit_properties(this, &props, &tiers_edited)) return;
  form_.props = props;
  form_.props_edited = true;
  form_.tiers_edited = form_.tiers_edited || tiers_edited;
}

// Controls are copied into form_ before QDialog::accept, so choices() called after run_modal sees
// the final path, ticks, start, seed and label.
void AddTorrentDialog::accept() {
  read_ticks();
  form_.save_path = to_u16(save_path_->currentText());
  form_.open_for_seeding = seed_->isChecked();
  form_.start = start_->isChecked();
  form_.label = to_u16(label_->currentText());
  QDialog::accept();
}

// The dialog starts from *choices, which changes only on OK; on Cancel it stays as the caller
// passed it.
bool ask_add_torrent(const PendingTorrent& torrent, AddChoices* choices) {
  AddTorrentDialog dialog(torrent, *choices, modal_owner());
  if (run_modal(&dialog) != QDialog::Accepted) return false;
  *choices = dialog.choices();
  // The folder recorded is the save path as add_choices produced it, not necessarily the raw combo
  // text.
  remember_save_folder(g_settings.add_dialog_hist, choices->save_path);
  return true;
}

}  // namespace ke
