// The "Add new torrent" and "Add Torrent from URL" dialogs without their widgets: the save
// folder history, the file list with its ticks and the size they select, the choices OK
// hands to the add operation, and the rules of the URL box and the save pickers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "session/engine_api.h"

namespace ke {

// ---- The save folder history (setting add_dialog_hist, newest last) ----

inline constexpr size_t kAddHistoryMax = 16;

// An empty history gets the user's download folder (created when missing).
void ensure_save_history(std::vector<std::u16string>& history);
// The drop-down's entries: newest first, each joined with the torrent's name.
[[nodiscard]] std::vector<std::u16string> save_path_items(
    const std::vector<std::u16string>& history, std::u16string_view name);
// Enters the save path's folder (up to its last '/') as the newest entry: an equal entry
// (without regard to case) moves there, the oldest goes beyond kAddHistoryMax.
void remember_save_folder(std::vector<std::u16string>& history, std::u16string_view save_path);

// ---- The dialog ----

// What the dialog holds while it is open.
struct AddForm {
  std::u16string save_path;
  bool open_for_seeding = false;
  bool start = true;
  std::u16string label;
  std::vector<bool> ticked;   // per file
  bool props_edited = false;  // "&Advanced..." was confirmed
  bool tiers_edited = false;
  TorrentProps props;
};

// The form as the dialog opens: the newest history entry joined with the name, every file
// ticked, the start choice from `defaults`.
[[nodiscard]] AddForm add_form(const PendingTorrent& t, const AddChoices& defaults,
                               const std::vector<std::u16string>& history);

// The file list's cells: the path and the size without the bytes form.
[[nodiscard]] std::u16string file_size_cell(uint64_t size);
// The size label: the ticked files' size, "%s (of %s)" when that is not the whole torrent.
[[nodiscard]] std::u16string selected_size_text(const PendingTorrent& t,
                                                const std::vector<bool>& ticked);
// The creation date, or empty when the metainfo has none.
[[nodiscard]] std::u16string creation_date_text(uint32_t unix_seconds);

// The file list's menu: the first two act on the selected rows, the others on all.
enum class TickCommand { kSelect, kDeselect, kSelectAll, kDeselectAll };
void apply_tick_command(std::vector<bool>& ticked, const std::vector<size_t>& selected_rows,
                        TickCommand command);

// A path up to its last '/' (empty without one): the folder entered into the history, and
// where the folder picker of "..." starts.
[[nodiscard]] std::u16string folder_part(std::u16string_view path);
// "..." of a multi-file torrent: the chosen folder joined with the part of the save path
// after its last '/' becomes the save path.
[[nodiscard]] std::u16string browsed_save_path(std::u16string_view chosen_folder,
                                               std::u16string_view save_path);

// OK: the choices for the add operation. Unticked files are skipped; the save path is
// taken as it is (a multi-file torrent's folder, a single file's full path).
[[nodiscard]] AddChoices add_choices(const AddForm& form);

// ---- The plain pickers (no dialog) ----

// The save-file picker's filter for a single file: "<ext>-files" and "All files" when the
// name has an extension of at most 7 characters, else UI string 304. Items separated by
// NUL, ended by an empty item.
[[nodiscard]] std::u16string single_file_filter(std::u16string_view file_name);
// A location the save-file picker may return: a path with a folder part.
[[nodiscard]] bool valid_save_location(std::u16string_view path);

// ---- "Add Torrent from URL" ----

[[nodiscard]] bool is_http_url(std::u16string_view text);
// The clipboard's text when it is a URL worth proposing (shorter than 200 characters),
// else empty.
[[nodiscard]] std::u16string proposed_url(std::u16string_view clipboard);

}  // namespace ke
