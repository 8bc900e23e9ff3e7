/*
 * Supports the add-torrent dialogs with functions on plain values: a save-folder history kept
 * newest last, the form built from a pending torrent and its defaults, size and date texts, tick
 * edits, and the AddChoices built from the form. ensure_save_history seeds the history. The
 * history then supplies save_path_items and the form's first save path, and remember_save_folder
 * updates it with the folder of the chosen path. The picker filter and URL helpers stand alone.
 */
#include "ui/add_torrent_model.h"

#include <algorithm>

#include "foundation/files.h"
#include "foundation/format.h"
#include "foundation/strings.h"
#include "foundation/text.h"
#include "foundation/ui_strings.h"
#include "http/tracker_tier.h"
#include "platform/user_dirs.h"

namespace ke {

namespace {

constexpr size_t kProposedUrlMax = 200;
constexpr size_t kFilterExtensionMax = 7;

// A size text (buffers of the display texts hold well under 64 units).
std::u16string size_string(uint64_t size, bool allow_bytes) {
  char16_t buffer[64];
  size_text(buffer, allow_bytes, size);
  return buffer;
}

}  // namespace

void ensure_save_history(std::vector<std::u16string>& history) {
  // Only an empty history is seeded. If creating the folder fails, the error is ignored and the
  // folder is still added.
  if (!history.empty()) return;
  const std::u16string folder = download_dir();
  if (folder.empty()) return;
  (void)create_directories(folder + u'/');  // every prefix ending in '/'
  history.push_back(folder);
}

std::vector<std::u16string> save_path_items(const std::vector<std::u16string>& history,
                                            std::u16string_view name) {
  std::vector<std::u16string> items;
  // The entries are walked in reverse because the history is stored newest last.
  for (auto it = history.rbegin(); it != history.rend(); ++it)
    items.push_back(join_path(*it, name));
  return items;
}

void remember_save_folder(std::vector<std::u16string>& history, std::u16string_view save_path) {
  const std::u16string folder = folder_part(save_path);
  if (folder.empty()) return;
  // An entry equal apart from case is dropped, so the folder goes back at the end spelled as given
  // now. If that makes 17 entries, the oldest one at the front is removed, leaving 16.
  std::erase_if(history, [&](const std::u16string& h) { return equal_nocase(h, folder); });
  history.push_back(folder);
  if (history.size() > kAddHistoryMax)
    history.erase(history.begin(), history.end() - ptrdiff_t(kAddHistoryMax));
}

AddForm add_form(const PendingTorrent& t, const AddChoices& defaults,
                 const std::vector<std::u16string>& history) {
  AddForm f;
  // With an empty history the save path stays empty.
  if (!history.empty()) f.save_path = join_path(history.back(), t.name);
  f.start = defaults.start;
  f.open_for_seeding = defaults.as_seed;
  f.ticked.assign(t.files.size(), true);
  f.props = t.props;
  return f;
}

std::u16string file_size_cell(uint64_t size) {
  return size_string(size, false);
}

std::u16string selected_size_text(const PendingTorrent& t, const std::vector<bool>& ticked) {
  uint64_t selected = 0;
  // Only indices present in both lists are counted, so a ticked list shorter than the file list
  // leaves the remaining files unselected.
  for (size_t i = 0; i < t.files.size() && i < ticked.size(); ++i)
    if (ticked[i]) selected += t.files[i].size;
  const std::u16string text = size_string(selected, true);
  // When everything is selected, the size is shown alone; otherwise UI string 6 is filled with the
  // selected size and the total.
  if (selected == t.total_size) return text;
  return wformat_alloc(ui_text(6), text, size_string(t.total_size, true));
}

std::u16string creation_date_text(uint32_t unix_seconds) {
  // Zero means the metainfo has no date and gives empty text.
  if (unix_seconds == 0) return {};
  char16_t buffer[64];
  date_text(buffer, unix_seconds);
  return buffer;
}

void apply_tick_command(std::vector<bool>& ticked, const std::vector<size_t>& selected_rows,
                        TickCommand command) {
  // kSelect and kSelectAll tick, while the other two untick. Row numbers past the list are
  // ignored.
  const bool tick = command == TickCommand::kSelect || command == TickCommand::kSelectAll;
  if (command == TickCommand::kSelectAll || command == TickCommand::kDeselectAll) {
    std::fill(ticked.begin(), ticked.end(), tick);
    return;
  }
  for (size_t row : selected_rows)
    if (row < ticked.size()) ticked[row] = tick;
}

std::u16string folder_part(std::u16string_view path) {
  // A path without '/' gives empty text, and remember_save_folder then records nothing.
  if (path.find(u'/') == path.npos) return {};
  std::u16string folder(path);
  parent_of(folder);
  return folder;
}

std::u16string browsed_save_path(std::u16string_view chosen_folder, std::u16string_view save_path) {
  return join_path(chosen_folder, file_name_of(save_path));
}

AddChoices add_choices(const AddForm& f) {
  AddChoices c;
  c.save_path = f.save_path;
  c.start = f.start;
  c.as_seed = f.open_for_seeding;
  c.skip.resize(f.ticked.size());
  // skip is the inverse of ticked, with one entry per file.
  for (size_t i = 0; i < f.ticked.size(); ++i) c.skip[i] = !f.ticked[i];
  c.label = std::u16string(trim_blanks(f.label));
  c.props_edited = f.props_edited;
  c.tiers_edited = f.tiers_edited;
  c.props = f.props;
  return c;
}

std::u16string single_file_filter(std::u16string_view file_name) {
  const std::u16string ext(extension_of(file_name));
  // With no extension, or one longer than 7 characters, UI string 304 is used alone. It is copied
  // by its stored length, and a NUL is appended to end the list.
  if (ext.empty() || ext.size() > kFilterExtensionMax)
    return std::u16string(ui_text(304), ui_text_length(304)) + u'\0';
  std::u16string filter = wformat_alloc(ui_text(303), ext, ext);
  // The colons in the formatted text become the NUL separators between the filter's items.
  std::replace(filter.begin(), filter.end(), u':', u'\0');
  return filter + u'\0';
}

bool valid_save_location(std::u16string_view path) {
  return path.find(u'/') != path.npos;
}

bool is_http_url(std::u16string_view text) {
  return starts_nocase(text, u"http://");
}

std::u16string proposed_url(std::u16string_view clipboard) {
  // The check ignores case. A URL of 199 characters is proposed, while one of 200 is not.
  if (!is_http_url(clipboard) || clipboard.size() >= kProposedUrlMax) return {};
  return std::u16string(clipboard);
}

}  // namespace ke
