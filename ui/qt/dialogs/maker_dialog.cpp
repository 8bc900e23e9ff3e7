// The torrent maker's dialog.
#include "ui/qt/dialogs/maker_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/logger.h"
#include "foundation/ui_strings.h"
#include "net/error_text.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "session/engine_api.h"
#include "session/settings.h"
#include "ui/maker_dialog_model.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/pickers.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// How long closing waits for hash jobs when the dialog goes away busy (it never should:
// closing keeps the window until the maker drained).
constexpr int kDrainWaitMs = 20000;

// Shows nothing for kNone, a warning box, or an error box, so callers may pass any maker result
// straight through.
void show_message(const MakerMessage& m) {
  switch (m.kind) {
    case MakerMessageKind::kNone:
      return;
    case MakerMessageKind::kWarning:
      (void)message_box_text(kMbOk | kMbIconWarning, to_qstring(m.text));
      return;
    case MakerMessageKind::kError:
      (void)message_box_text(kMbOk | kMbIconError, to_qstring(m.text));
      return;
  }
}

// The folder walk asks once before the file after the first thousand.
bool ask_many_files(void* /*context*/) {
  // Returns true only for OK. Cancel is the default button, and choosing it stops the walk; the
  // context is unused.
  return message_box(kMbOkCancel | kMbIconQuestion | kMbDefaultButton2, ui_text(19)) == kIdOk;
}

}  // namespace

MakerDialog::MakerDialog(QWidget* owner) : QDialog(owner) {
  setAcceptDrops(true);
  setSizeGripEnabled(false);

  auto* source_group = new QGroupBox(this);
  source_ = new QLineEdit(source_group);
  add_file_ = new QPushButton(source_group);
  add_dir_ = new QPushButton(source_group);
  auto* props_group = new QGroupBox(this);
  auto* trackers_label = new QLabel(props_group);
  trackers_ = new QPlainTextEdit(props_group);
  auto* comment_label = new QLabel(props_group);
  comment_ = new QLineEdit(props_group);
  auto* pieces_label = new QLabel(props_group);
  pieces_ = new QComboBox(props_group);
  progress_ = new QProgressBar(this);
  create_ = new QPushButton(this);
  close_ = new QPushButton(this);
  auto* other_group = new QGroupBox(this);
  seed_ = new QCheckBox(other_group);
  private_ = new QCheckBox(other_group);
  set_captions(this, 31,
               {source_group, source_, add_file_, add_dir_, props_group, trackers_label, trackers_,
                comment_label, comment_, pieces_label, pieces_, progress_, create_, close_,
                other_group, seed_, private_});
  // The Close button's text is set outside the template, because set_busy switches it between two
  // texts.
  close_->setText(ui_qstring(17));

  auto* source_row = new QHBoxLayout(source_group);
  source_row->addWidget(source_, 1);
  source_row->addWidget(add_file_);
  source_row->addWidget(add_dir_);

  auto* props = new QGridLayout(props_group);
  props->addWidget(trackers_label, 0, 0, Qt::AlignTop);
  props->addWidget(trackers_, 0, 1, 1, 2);
  props->addWidget(comment_label, 1, 0);
  props->addWidget(comment_, 1, 1, 1, 2);
  props->addWidget(pieces_label, 2, 0);
  props->addWidget(pieces_, 2, 1);
  props->setColumnStretch(2, 1);
  // Tab moves focus out of the tracker list instead of inserting a tab, and each tracker stays on
  // its own unwrapped line.
  trackers_->setTabChangesFocus(true);
  trackers_->setLineWrapMode(QPlainTextEdit::NoWrap);
  trackers_->setMinimumHeight(fontMetrics().lineSpacing() * 5);
  // Index 0 is the initial piece-size choice; create passes the chosen index to
  // maker_piece_choice.
  pieces_->addItems(ui_items(14));
  pieces_->setCurrentIndex(0);

  auto* other = new QVBoxLayout(other_group);
  other->addWidget(seed_);
  other->addWidget(private_);

  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(progress_, 1);
  buttons->addWidget(create_);
  buttons->addWidget(close_);
  create_->setDefault(true);

  auto* main = new QVBoxLayout(this);
  main->addWidget(source_group);
  main->addWidget(props_group, 1);
  main->addWidget(other_group);
  main->addLayout(buttons);
  setMinimumWidth(460);

  // Starts from the tracker list last used, which write_torrent saves back to
  // g_settings.tracker_last.
  trackers_->setPlainText(to_qstring(g_settings.tracker_last));

  connect(add_file_, &QPushButton::clicked, this, &MakerDialog::add_file);
  connect(add_dir_, &QPushButton::clicked, this, &MakerDialog::add_directory);
  connect(create_, &QPushButton::clicked, this, &MakerDialog::create);
  connect(close_, &QPushButton::clicked, this, &MakerDialog::reject);
  // A 100 ms poll. It starts only when create starts a maker and stops once the maker has drained.
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, &MakerDialog::poll);
}

// Cancels with kMakerClosed, then waits in 20 ms steps up to kDrainWaitMs, which is at most 1000
// waits, before freeing the maker.
MakerDialog::~MakerDialog() {
  if (!maker_) return;
  // The layout must outlive its jobs.
  maker_cancel(*maker_, kMakerClosed);
  for (int waited = 0; !maker_drained(*maker_) && waited < kDrainWaitMs; waited += 20)
    engine_wait(20);
  if (!maker_drained(*maker_)) (void)maker_.release();  // never free what a job may touch
}

void MakerDialog::add_file() {
  const std::optional<std::u16string> path =
      pick_file(24, ui_qstring(29), last_file_.empty() ? to_u16(source_->text()) : last_file_,
                kPickOpen | kPickFileMustExist);
  if (!path) return;
  last_file_ = *path;
  source_->setText(to_qstring(*path));
}

void MakerDialog::add_directory() {
  const std::optional<std::u16string> folder = pick_folder(to_u16(source_->text()), ui_qstring(30));
  if (folder) source_->setText(to_qstring(*folder));
}

void MakerDialog::focus_source() {
  source_->setFocus();
  source_->selectAll();
}

// Checks the source, then the trackers (Yes proceeds anyway), then lists the source into a local
// maker and sets the piece length. Only when both succeed does maker_ take the maker, start
// hashing and start the poll timer. Any failure leaves the dialog idle with focus on the control
// at fault.
void MakerDialog::create() {
  if (maker_) return;
  const std::u16string source = to_u16(source_->text());
  if (source.empty() || !fs_exists(source)) {
    show_message(maker_listing_message(source.empty() ? kMakerNoSource : kMakerNotFound, source));
    focus_source();
    return;
  }
  if (!maker_trackers_look_valid(to_u16(trackers_->toPlainText())) &&
      message_box(kMbYesNo | kMbIconQuestion, ui_text(22)) != kIdYes) {
    trackers_->setFocus();
    return;
  }

  // On any return before the move below, the local maker is freed and maker_ stays empty. The
  // controls are disabled during listing, because ask_many_files may show a box in the middle of
  // it.
  auto maker = std::make_unique<TorrentMaker>();
  set_busy(true);
  MakerError error;
  const MakerListResult listed = maker_list_source(*maker, source, ask_many_files, this, &error);
  if (listed != kMakerListed) {
    set_busy(false);
    // Only a failed folder walk logs the failing path and its error text.
    if (listed == kMakerWalkFailed) log(u"%s: %s", error.path.c_str(), error_text(error.code));
    show_message(maker_listing_message(listed, source));
    focus_source();
    return;
  }
  if (!maker_set_piece_length(*maker, maker_piece_choice(pieces_->currentIndex()))) {
    set_busy(false);
    show_message(maker_piece_count_message());
    pieces_->setFocus();
    return;
  }
  maker_ = std::move(maker);
  // closing_ is cleared so a new run does not inherit an earlier close request.
  closing_ = false;
  progress_->setValue(0);
  maker_start(*maker_);
  timer_.start();
}

// Disables the inputs and Create while a maker runs; the seed and private check boxes stay usable.
// The Close button's text switches between two texts.
void MakerDialog::set_busy(bool busy) {
  for (QWidget* w : {static_cast<QWidget*>(source_), static_cast<QWidget*>(add_file_),
                     static_cast<QWidget*>(add_dir_), static_cast<QWidget*>(trackers_),
                     static_cast<QWidget*>(comment_), static_cast<QWidget*>(pieces_),
                     static_cast<QWidget*>(create_)})
    w->setEnabled(!busy);
  close_->setText(ui_qstring(busy ? 15 : 17));
}

// On each tick, shows progress while the outcome is still 0 and waits for the maker to drain.
// After that it either ends a requested close quietly, or writes the torrent or reports the
// outcome, then releases the maker.
void MakerDialog::poll() {
  if (!maker_) {
    timer_.stop();
    return;
  }
  TorrentMaker& m = *maker_;
  const int outcome = maker_outcome(m);
  if (outcome == 0) progress_->setValue(int(maker_progress(m)));
  if (!maker_drained(m)) return;
  timer_.stop();
  // closeEvent set closing_: the dialog ends Rejected without saving and without a message.
  if (closing_) {
    maker_.reset();
    done(QDialog::Rejected);
    return;
  }
  if (outcome == 0) {
    progress_->setValue(100);
    write_torrent();
  } else {
    show_message(maker_outcome_message(outcome));
  }
  release();
}

// Builds the metainfo from the current tracker, comment and private settings, then asks where to
// save it, offering the maker's name plus ".torrent". The trackers are stored in settings before
// the picker, so they are kept even if saving is cancelled. Seeding is tried only after a
// successful save.
void MakerDialog::write_torrent() {
  TorrentMaker& m = *maker_;
  MakerOptions options;
  options.trackers = to_u16(trackers_->toPlainText());
  options.comment = to_u16(comment_->text());
  options.private_torrent = private_->isChecked();
  g_settings.tracker_last = options.trackers;
  const std::string bytes = maker_metainfo(m, options, clock_unix_seconds());

  const std::optional<std::u16string> chosen =
      pick_file(25, ui_qstring(28), m.name + u".torrent", kPickSave | kPickOverwritePrompt);
  if (!chosen) return;
  const std::u16string& path = *chosen;
  // A nonzero return means the file was not saved; the message names the path.
  if (maker_save(path, bytes, true) != 0) {
    show_message(maker_save_message(path));
    return;
  }
  if (!seed_->isChecked()) return;
  std::u16string why;
  if (!maker_add_seed(m, path, &why)) show_message(maker_seed_message(why));
}

// Frees the finished maker and re-enables the controls; poll calls it after both success and
// failure.
void MakerDialog::release() {
  maker_.reset();
  set_busy(false);
}

// Close or Escape during a run cancels with kMakerCancelled and keeps the dialog open; poll
// reports the outcome once the jobs drain.
void MakerDialog::reject() {
  if (maker_) {
    maker_cancel(*maker_, kMakerCancelled);
    return;
  }
  QDialog::reject();
}

// A window close during a run is refused for now: closing_ is set and the jobs are cancelled, and
// poll ends the dialog with done(Rejected) once the maker has drained.
void MakerDialog::closeEvent(QCloseEvent* event) {
  if (!maker_) {
    QDialog::closeEvent(event);
    return;
  }
  // Keep the window until the jobs in flight have drained; then it ends without a word.
  closing_ = true;
  maker_cancel(*maker_, kMakerClosed);
  event->ignore();
}

// Drags are accepted only while idle and only when they carry URLs.
void MakerDialog::dragEnterEvent(QDragEnterEvent* event) {
  if (!maker_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MakerDialog::dropEvent(QDropEvent* event) {
  if (maker_) return;
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile());
  // Exactly one local path is accepted; none (for example only remote URLs) or several brings a
  // warning.
  if (paths.size() != 1) {
    (void)message_box(kMbOk | kMbIconWarning, ui_text(20));
    return;
  }
  source_->setText(paths[0]);
  focus_source();
  event->acceptProposedAction();
}

// Without an owner the dialog is parented to modal_owner(); the result is not used.
void show_maker_dialog(QWidget* owner) {
  MakerDialog dialog(owner ? owner : modal_owner());
  (void)run_modal(&dialog);
}

}  // namespace ke
