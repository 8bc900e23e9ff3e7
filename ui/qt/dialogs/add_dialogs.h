// Adding torrents through the window: the add operation's questions answered by dialogs
// and pickers, the File menu's "Add Torrent..." commands and "Add Torrent from URL".
// GUI thread.
#pragma once

#include <optional>
#include <string>

#include "session/engine_api.h"

class QWidget;

namespace ke {

// Makes the add operation ask through the window: the duplicate question, "Add new
// torrent" (or the plain pickers while show_add_dialog is off), the completed-folder
// question, Retry/Cancel when the .torrent cannot be kept, and the load failure box.
// Once, when the main window exists.
void install_add_questions();

// Adds one .torrent with the questions (options: kAdd* bits). The torrent, or none when
// nothing was added.
std::optional<TorrentId> add_torrent_asking(std::u16string_view path, uint32_t options = 0);

// "&Add Torrent..." and, with `no_default_save`, "A&dd Torrent (no default save)...": an
// open-file picker for one or more .torrent files starting in the last folder used; each
// is added.
void add_torrent_with_picker(QWidget* owner, bool no_default_save);

// "Add Torrent from &URL...": the dialog, then the fetched file is added (and deleted when
// it was a temporary download).
void add_torrent_from_url(QWidget* owner);

// Where to save without the dialog: a folder picker for a multi-file torrent, a save-file
// picker for a single file (asked again until the path has a folder). False: cancelled.
bool ask_save_location(const PendingTorrent& torrent, AddChoices* choices);

}  // namespace ke
