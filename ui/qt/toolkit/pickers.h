// File and folder pickers and the clipboard. GUI thread; the pickers are modal and owned
// by modal_owner().
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace ke {

enum PickerFlags : unsigned {
  kPickOpen = 0x0,
  kPickSave = 0x1,
  kPickOverwritePrompt = 0x2,  // save: ask before replacing a file
  kPickPathMustExist = 0x4,
  kPickFileMustExist = 0x8,  // open: only existing files
  kPickMultiple = 0x10,      // open: several files
};
[[nodiscard]] constexpr PickerFlags operator|(PickerFlags a, PickerFlags b) {
  return static_cast<PickerFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// A file filter from a list text of items alternating description and pattern
// ("Torrent files", "*.torrent", "All files (*.*)", "*.*"): the name filters in Qt's
// form, and the default extension (the part after "*." of the first pattern; empty when
// that is a wildcard).
struct FileFilter {
  QStringList name_filters;
  QString default_suffix;
};
[[nodiscard]] FileFilter file_filter(const QStringList& items);

// The file picker: `filter_text` is the UI string of the filter list, `path` the initial
// file or folder. Returns the chosen full paths (one unless kPickMultiple), empty when
// cancelled.
[[nodiscard]] std::vector<std::u16string> pick_files(int filter_text, const QString& title,
                                                     const std::u16string& path, unsigned flags);
// The one-file form.
[[nodiscard]] std::optional<std::u16string> pick_file(int filter_text, const QString& title,
                                                      const std::u16string& path, unsigned flags);

// The folder picker: file-system folders only, `initial` selected when it opens. With the
// setting gui.compat_diropen the plain built-in browser is used instead of the desktop's.
[[nodiscard]] std::optional<std::u16string> pick_folder(const std::u16string& initial,
                                                        const QString& title);

// Replaces the clipboard's content with a text.
void set_clipboard_text(const std::u16string& text);
void set_clipboard_text(const QString& text);

}  // namespace ke
