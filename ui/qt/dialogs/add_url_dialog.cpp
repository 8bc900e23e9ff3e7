/*
 * Runs "Add Torrent from URL". OK accepts an existing local file as it is, or starts an engine
 * download of an http URL into a new temporary file, and the dialog accepts once that download
 * reports success. The download's callbacks carry only this dialog's token and post their work to
 * qApp with a queued call, so it runs on the GUI thread, where open_dialogs maps the token to a
 * live dialog or to nothing. A nonzero download_ marks a download in flight. stop_download,
 * reject, closeEvent and the destructor cancel it and delete the partial file.
 */
#include "ui/qt/dialogs/add_url_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>

#include "foundation/ui_strings.h"
#include "platform/fs.h"
#include "platform/user_dirs.h"
#include "ui/add_torrent_model.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

constexpr int kTemplate = 32;
constexpr int kNotFound = 7;       // "Unable to find '%s'."
constexpr int kDownloadError = 8;  // "Error '%s' while downloading URL."
constexpr int kNoTempName = 9;     // "Unable to generate temp filename."
constexpr char16_t kTempPrefix[] = u"ket";

// The open dialogs by token (GUI thread). The download's callbacks carry only the token,
// so a report that arrives after its dialog went finds nothing.
std::map<uint64_t, QPointer<AddUrlDialog>>& open_dialogs() {
  // A function-local static, so the map is built on first use.
  static std::map<uint64_t, QPointer<AddUrlDialog>> dialogs;
  return dialogs;
}
// Tokens start at 1 and only grow, so a report still queued for a closed dialog can never reach a
// newer one.
uint64_t g_next_token = 1;

// Null when the token is not registered or its QPointer has gone null.
AddUrlDialog* dialog_of(uint64_t token) {
  const auto it = open_dialogs().find(token);
  return it == open_dialogs().end() ? nullptr : it->second.data();
}

}  // namespace

// The dialog registers under its new token before any download can be started.
AddUrlDialog::AddUrlDialog(QWidget* owner) : QDialog(owner), token_(g_next_token++) {
  open_dialogs()[token_] = this;
  location_ = new QLineEdit(this);
  location_->setMinimumWidth(location_->fontMetrics().averageCharWidth() * 72);
  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
  cancel_ = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
  ok_->setDefault(true);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  auto* prompt = new QLabel(this);
  set_captions(this, kTemplate, {location_, ok_, cancel_, progress_, prompt});
  prompt->setBuddy(location_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt);
  layout->addWidget(location_);
  layout->addWidget(progress_);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // proposed_url derives the starting text from the clipboard.
  location_->setText(to_qstring(proposed_url(to_u16(QApplication::clipboard()->text()))));
}

// The download is stopped first (cancel plus deleting the partial file); erasing the token
// afterwards makes any report still queued find nothing.
AddUrlDialog::~AddUrlDialog() {
  stop_download();
  open_dialogs().erase(token_);
}

void AddUrlDialog::set_busy(bool busy) {
  location_->setEnabled(!busy);
  ok_->setEnabled(!busy);
}

// Does nothing when no download is running. Cancel and unlink failures are ignored.
void AddUrlDialog::stop_download() {
  if (download_ == 0) return;
  (void)engine_cancel_download(download_);
  download_ = 0;
  (void)fs_unlink(path_);
  path_.clear();
  progress_->setValue(0);
  set_busy(false);
}

void AddUrlDialog::accept() {
  // A second OK while a download runs is ignored.
  if (download_ != 0) return;
  const std::u16string text = to_u16(location_->text().trimmed());
  // Text that is not an http URL is taken as a local path. It must exist and must not be a folder,
  // and it is not temporary, so the caller keeps the file.
  if (!is_http_url(text)) {
    if (!fs_exists(text) || fs_is_dir(text)) {
      message_box(kMbOk | kMbIconError, ui_text(kNotFound), text);
      return;
    }
    path_ = text;
    temporary_ = false;
    QDialog::accept();
    return;
  }
  // The temporary file is created before the download starts. If that fails the path is cleared
  // and no download begins.
  if (create_temp_file(temp_dir(), kTempPrefix, &path_) != 0) {
    path_.clear();
    message_box(kMbOk | kMbIconError, u"%s", ui_text(kNoTempName));
    return;
  }
  set_busy(true);
  progress_->setValue(0);
  const std::string url = to_qstring(text).toStdString();
  // The token, not `this`, travels as the opaque user value, so no callback holds a pointer to a
  // dialog that may be gone. The dialog stays open until on_done reports.
  download_ = engine_download_url(url, path_, on_progress, on_done,
                                  reinterpret_cast<void*>(uintptr_t(token_)));
}

void AddUrlDialog::reject() {
  // Cancel while downloading stops the download and keeps the dialog.
  if (download_ != 0) {
    stop_download();
    return;
  }
  QDialog::reject();
}

// Closing the window always stops any download and rejects, unlike Cancel, which only stops a
// running download.
void AddUrlDialog::closeEvent(QCloseEvent* event) {
  stop_download();
  QDialog::reject();
  event->accept();
}

// Converts the opaque value back to the token and queues the progress update. A report arriving
// after a stop is dropped because download_ is already 0.
void AddUrlDialog::on_progress(void* user, uint32_t percent) {
  const auto token = uint64_t(reinterpret_cast<uintptr_t>(user));
  QMetaObject::invokeMethod(
      qApp,
      [token, percent] {
        if (AddUrlDialog* d = dialog_of(token); d && d->download_ != 0)
          d->progress_->setValue(int(percent));
      },
      Qt::QueuedConnection);
}

void AddUrlDialog::on_done(void* user, const char16_t* error) {
  const auto token = uint64_t(reinterpret_cast<uintptr_t>(user));
  std::optional<std::u16string> text;
  // The error text is copied into the queued lambda, so the queued call does not hold on to the
  // caller's pointer.
  if (error) text = error;
  QMetaObject::invokeMethod(
      qApp,
      [token, text] {
        AddUrlDialog* d = dialog_of(token);
        if (d) d->finished(text ? &*text : nullptr);
      },
      Qt::QueuedConnection);
}

void AddUrlDialog::finished(const std::u16string* error) {
  if (download_ == 0) return;  // cancelled meanwhile
  download_ = 0;
  // On success the file is marked temporary, so ask_torrent_url's caller deletes it after adding.
  if (!error) {
    temporary_ = true;
    progress_->setValue(100);
    QDialog::accept();
    return;
  }
  (void)fs_unlink(path_);
  path_.clear();
  progress_->setValue(0);
  set_busy(false);
  message_box(kMbOk | kMbIconError, ui_text(kDownloadError), *error);
}

// On OK, hands back the file's path and whether it is a temporary download; on Cancel both outputs
// stay untouched.
bool ask_torrent_url(QWidget* owner, std::u16string* path, bool* temporary) {
  AddUrlDialog dialog(owner);
  if (run_modal(&dialog) != QDialog::Accepted) return false;
  *path = dialog.path();
  *temporary = dialog.temporary();
  return true;
}

}  // namespace ke
