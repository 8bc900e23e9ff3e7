/*
 * Connects the engine's add-torrent flow to Qt dialogs. install_add_questions gives the engine an
 * AddAnswers set of callbacks that it calls whenever it needs the user. Adds start from a file
 * picker or a URL dialog and go through add_torrent_asking, which leaves every question to those
 * callbacks. ask_save_location picks a folder for multi-file torrents or a file path for
 * single-file ones, and remembers the last folder in g_settings.dir_last.
 */
#include "ui/qt/dialogs/add_dialogs.h"

#include "foundation/files.h"
#include "foundation/format.h"
#include "foundation/ui_strings.h"
#include "platform/fs.h"
#include "session/settings.h"
#include "session/torrent_add.h"
#include "ui/add_torrent_model.h"
#include "ui/qt/dialogs/add_pickers.h"
#include "ui/qt/dialogs/add_torrent_dialog.h"
#include "ui/qt/dialogs/add_url_dialog.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/pickers.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// A list text (items ended by NUL, then an empty item) as its items.
QStringList list_items(const std::u16string& text) {
  QStringList items;
  // ui_next_item steps past each NUL. The loop stops at the first empty item, so an empty text
  // gives an empty list.
  for (const char16_t* item = text.c_str(); *item; item = ui_next_item(item))
    items.push_back(QString::fromUtf16(item));
  return items;
}

constexpr int kTorrentFilter = 302;
constexpr int kSelectTorrent = 311;    // "Select a torrent to open"
constexpr int kMergeTrackers = 321;    // "... Do you want to load the trackers from it?"
constexpr int kUseCompleted = 305;     // "It looks like the file ... already exists ..."
constexpr int kCannotKeepCopy = 289;   // "Unable to save .torrent to '%s'."
constexpr int kChooseFolder = 295;     // "Choose where to download '%s' to:"
constexpr int kChooseFile = 296;       // "Choose where to save %s"
constexpr int kInvalidLocation = 294;  // "The selected location is not valid. ..."

bool merge_trackers_question() {
  // The question goes in as the argument of a plain %s format rather than as the format itself.
  return message_box(kMbYesNo | kMbIconQuestion, u"%s", ui_text(kMergeTrackers)) == kIdYes;
}

bool where_to_save(const PendingTorrent& torrent, AddChoices* choices) {
  // show_add_dialog chooses between the full add dialog and the bare location picker.
  if (g_settings.show_add_dialog) return ask_add_torrent(torrent, choices);
  return ask_save_location(torrent, choices);
}

int completed_folder_question() {
  // Yes maps to 1 and No to 0. Cancel, or any other result such as closing the box, maps to -1.
  switch (message_box(kMbYesNoCancel | kMbIconInformation, u"%s", ui_text(kUseCompleted))) {
    case kIdYes:
      return 1;
    case kIdNo:
      return 0;
    default:
      return -1;
  }
}

bool retry_copy_question(std::u16string_view destination) {
  // This returns true only when the user picks Retry.
  return message_box(kMbRetryCancel | kMbIconWarning, ui_text(kCannotKeepCopy),
                     std::u16string(destination)) == kIdRetry;
}

void load_failed_box(std::u16string_view text) {
  message_box(kMbOk | kMbIconError, u"%s", std::u16string(text));
}

}  // namespace

void install_add_questions() {
  AddAnswers answers;
  answers.merge_trackers = merge_trackers_question;
  answers.ask_location = where_to_save;
  answers.use_completed_folder = completed_folder_question;
  answers.retry_copy = retry_copy_question;
  answers.load_failed = load_failed_box;
  engine_set_add_answers(answers);
}

bool ask_save_location(const PendingTorrent& torrent, AddChoices* choices) {
  const std::u16string& start = g_settings.dir_last;
  // A multi-file torrent gets a folder to download into, and in_folder is set to true.
  if (torrent.multi_file) {
    const QString title = to_qstring(wformat_alloc(ui_text(kChooseFolder), torrent.name));
    const auto folder = pick_folder(start, title);
    if (!folder) return false;
    g_settings.dir_last = *folder;
    choices->save_path = *folder;
    choices->in_folder = true;
    return true;
  }
  const QString title = to_qstring(wformat_alloc(ui_text(kChooseFile), torrent.name));
  const QStringList filter = list_items(single_file_filter(torrent.name));
  // The first proposal is the torrent's name inside the last folder used.
  std::u16string proposal = join_path(start, torrent.name);
  // The loop repeats until a valid path or a cancel. An invalid pick shows a warning and becomes
  // the next proposal.
  for (;;) {
    const auto path = pick_save_path(filter, title, proposal);
    if (!path) return false;
    if (valid_save_location(*path)) {
      // Only the folder part is remembered, so the next picker opens there.
      g_settings.dir_last = folder_part(*path);
      choices->save_path = *path;
      choices->in_folder = false;
      return true;
    }
    message_box(kMbOk | kMbIconWarning, u"%s", ui_text(kInvalidLocation));
    proposal = *path;
  }
}

std::optional<TorrentId> add_torrent_asking(std::u16string_view path, uint32_t options) {
  TorrentId id{};
  bool existing = false;
  // The engine's existing flag is ignored. Any failure gives nullopt.
  if (!engine_add_with_questions(path, options, u"", &id, &existing)) return std::nullopt;
  return id;
}

// owner is unused.
void add_torrent_with_picker(QWidget* /*owner*/, bool no_default_save) {
  // The picker belongs to the current modal window, the main window when none runs.
  const std::vector<std::u16string> files =
      pick_files(kTorrentFilter, ui_qstring(kSelectTorrent), g_settings.dir_last,
                 kPickOpen | kPickFileMustExist | kPickMultiple);
  if (files.empty()) return;
  // The folder of the first chosen file becomes the remembered folder.
  g_settings.dir_last = folder_part(files.front());
  for (const std::u16string& file : files)
    (void)add_torrent_asking(file, no_default_save ? uint32_t(kAddAskLocation) : 0u);
}

void add_torrent_from_url(QWidget* owner) {
  std::u16string path;
  bool temporary = false;
  if (!ask_torrent_url(owner, &path, &temporary)) return;
  (void)add_torrent_asking(path);
  // A temporary download file is deleted after the add attempt, whether or not the add succeeded,
  // and the deletion's result is ignored.
  if (temporary) (void)fs_unlink(path);
}

}  // namespace ke
