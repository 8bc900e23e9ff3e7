// "Add new torrent": where a torrent goes and how it starts, which of its files are
// downloaded, its label, and its properties before it is added. The add operation asks
// through it when the show_add_dialog setting is on. GUI thread.
#pragma once

#include <QDialog>

#include "session/engine_api.h"
#include "ui/add_torrent_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace ke {

class AddTorrentDialog : public QDialog {
  Q_OBJECT

 public:
  // `defaults`: the add operation's choices so far (start, as seed). Fills an empty save
  // folder history first (setting add_dialog_hist).
  AddTorrentDialog(const PendingTorrent& torrent, const AddChoices& defaults, QWidget* owner);

  // After OK: what the add operation applies.
  [[nodiscard]] AddChoices choices() const { return add_choices(form_); }

  // The controls, for the tests.
  QComboBox* save_path() const { return save_path_; }
  QTreeWidget* files() const { return files_; }
  QLabel* size_label() const { return size_; }
  QCheckBox* open_for_seeding() const { return seed_; }
  QCheckBox* start_torrent() const { return start_; }
  QComboBox* label() const { return label_; }
  QPushButton* advanced() const { return advanced_; }
  QPushButton* browse() const { return browse_; }

  void accept() override;

 private:
  void fill_files();
  void ticks_changed();
  void file_menu(const QPoint& at);
  void browse_clicked();
  void advanced_clicked();
  void read_ticks();

  PendingTorrent torrent_;
  AddForm form_;
  bool filling_ = false;
  QComboBox* save_path_;
  QPushButton* browse_;
  QCheckBox* seed_;
  QCheckBox* start_;
  QComboBox* label_;
  QLabel* size_;
  QTreeWidget* files_;
  QPushButton* advanced_;
};

// Runs the dialog; on OK enters the save folder into the history and returns true with
// *choices filled.
bool ask_add_torrent(const PendingTorrent& torrent, AddChoices* choices);

}  // namespace ke
