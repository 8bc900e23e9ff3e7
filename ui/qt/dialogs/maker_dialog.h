// "Create new .torrent": the torrent maker's dialog. It lists the source, hashes it through
// the maker (maker/maker.h) while a progress bar advances, saves the .torrent where the
// user chooses and can add it as a seed at once.
//
// GUI thread. The maker's hash jobs complete on the network thread; the dialog polls them
// every 100 ms and never releases the maker before it has drained.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>

#include "maker/maker.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ke {

// Runs the dialog modally over `owner` (the top of the modal stack when null); returns
// when it closes.
void show_maker_dialog(QWidget* owner);

class MakerDialog : public QDialog {
  Q_OBJECT

 public:
  explicit MakerDialog(QWidget* owner);
  ~MakerDialog() override;

  // True from "Create and save as..." until the outcome has been handled.
  [[nodiscard]] bool busy() const { return maker_ != nullptr; }

  // The controls, for the code that drives the dialog without a mouse.
  QLineEdit* source_box() const { return source_; }
  QPlainTextEdit* trackers_box() const { return trackers_; }
  QLineEdit* comment_box() const { return comment_; }
  QComboBox* piece_list() const { return pieces_; }
  QProgressBar* progress_bar() const { return progress_; }
  QPushButton* create_button() const { return create_; }
  QPushButton* close_button() const { return close_; }
  QCheckBox* seed_box() const { return seed_; }
  QCheckBox* private_box() const { return private_; }

 public slots:
  // Escape and the close button: close while idle, cancel while busy.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void add_file();
  void add_directory();
  void create();
  void poll();
  void set_busy(bool busy);
  void write_torrent();
  // Back to idle: the maker (drained by now) is released and the controls are enabled.
  void release();
  void focus_source();

  QLineEdit* source_ = nullptr;
  QPushButton* add_file_ = nullptr;
  QPushButton* add_dir_ = nullptr;
  QPlainTextEdit* trackers_ = nullptr;
  QLineEdit* comment_ = nullptr;
  QComboBox* pieces_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* create_ = nullptr;
  QPushButton* close_ = nullptr;
  QCheckBox* seed_ = nullptr;
  QCheckBox* private_ = nullptr;

  std::unique_ptr<TorrentMaker> maker_;
  QTimer timer_;
  bool closing_ = false;      // the window was closed while hashing: end once drained
  std::u16string last_file_;  // the last file chosen with "Add file"
};

}  // namespace ke
