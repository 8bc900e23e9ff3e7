// "Add Torrent from URL": a URL fetched into a temporary file with a progress bar, or the
// path of a local .torrent. GUI thread; the download reports back through queued calls.
#pragma once

#include <QDialog>
#include <string>

#include "session/engine_api.h"

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace ke {

class AddUrlDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AddUrlDialog(QWidget* owner);
  ~AddUrlDialog() override;

  // After OK: the file to add, and whether it is a temporary download the caller deletes
  // after adding.
  [[nodiscard]] const std::u16string& path() const { return path_; }
  [[nodiscard]] bool temporary() const { return temporary_; }
  [[nodiscard]] bool downloading() const { return download_ != 0; }

  // The controls, for the tests.
  QLineEdit* location() const { return location_; }
  QProgressBar* progress() const { return progress_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }

  void accept() override;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  static void on_progress(void* user, uint32_t percent);
  static void on_done(void* user, const char16_t* error);
  void finished(const std::u16string* error);
  void stop_download();
  void set_busy(bool busy);

  QLineEdit* location_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QProgressBar* progress_;
  std::u16string path_;
  bool temporary_ = false;
  UrlDownloadId download_ = 0;
  uint64_t token_ = 0;  // names this dialog to the download's callbacks
};

// Runs the dialog; true with the file to add and whether it is a temporary download.
bool ask_torrent_url(QWidget* owner, std::u16string* path, bool* temporary);

}  // namespace ke
