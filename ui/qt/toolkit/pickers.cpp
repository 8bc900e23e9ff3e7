/*
 * Runs Qt file and folder dialogs owned by the top of the modal stack, and converts Windows-style
 * filter lists into Qt name filters. pick_files and pick_folder run through run_modal, so boxes
 * opened meanwhile get the dialog as owner. pick_file is pick_files limited to one file, and the
 * clipboard setters put plain text on the system clipboard.
 */
#include "ui/qt/toolkit/pickers.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "session/settings.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {
namespace {

// "*.*" matches every file on Windows; here a name need not have a dot.
QString qt_patterns(const QString& pattern) {
  // Patterns are split at semicolons and empty parts dropped, so "*.txt; *.*" becomes "*.txt *".
  QStringList parts = pattern.split(u';', Qt::SkipEmptyParts);
  for (QString& p : parts) {
    p = p.trimmed();
    if (p == QStringLiteral("*.*")) p = QStringLiteral("*");
  }
  return parts.join(u' ');
}

}  // namespace

FileFilter file_filter(const QStringList& items) {
  FileFilter filter;
  // Items come in description and pattern pairs; a trailing unpaired item is ignored.
  for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
    QString description = items[i];
    const QString& pattern = items[i + 1];
    // A description that shows its pattern already ("All files (*.*)") shows Qt's form.
    const QString shown = QStringLiteral("(") + pattern + QStringLiteral(")");
    // "Text (*.txt)" with pattern "*.txt" is cut to "Text" before Qt's form is appended, so the
    // pattern is not shown twice.
    if (description.endsWith(shown)) description.chop(shown.size());
    filter.name_filters.push_back(description.trimmed() + QStringLiteral(" (") +
                                  qt_patterns(pattern) + QStringLiteral(")"));
    // Only the first pair's first pattern gives the default suffix: "*.txt;*.log" gives "txt",
    // while "*.*" has a wildcard suffix and gives none.
    if (i == 0) {
      const QString first = pattern.section(u';', 0, 0).trimmed();
      if (first.startsWith(QStringLiteral("*."))) {
        const QString suffix = first.mid(2);
        if (!suffix.contains(u'*') && !suffix.contains(u'?')) filter.default_suffix = suffix;
      }
    }
  }
  return filter;
}

std::vector<std::u16string> pick_files(int filter_text, const QString& title,
                                       const std::u16string& path, unsigned flags) {
  const FileFilter filter = file_filter(ui_items(filter_text));
  QFileDialog dialog(modal_owner(), title);
  dialog.setNameFilters(filter.name_filters);
  dialog.setDefaultSuffix(filter.default_suffix);
  const bool save = flags & kPickSave;
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (save) {
    dialog.setFileMode(QFileDialog::AnyFile);
  } else {
    dialog.setFileMode((flags & kPickMultiple)        ? QFileDialog::ExistingFiles
                       : (flags & kPickFileMustExist) ? QFileDialog::ExistingFile
                                                      : QFileDialog::AnyFile);
  }
  // Overwriting is confirmed only when kPickOverwritePrompt is given.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !(flags & kPickOverwritePrompt));
  if (!path.empty()) {
    const QFileInfo initial(to_qstring(path));
    // A folder opens the dialog in it; a file path opens its folder with the name preselected.
    if (initial.isDir()) {
      dialog.setDirectory(initial.absoluteFilePath());
    } else {
      dialog.setDirectory(initial.absolutePath());
      dialog.selectFile(initial.fileName());
    }
  }
  std::vector<std::u16string> chosen;
  // A cancelled dialog gives an empty list.
  if (run_modal(&dialog) != QDialog::Accepted) return chosen;
  for (const QString& file : dialog.selectedFiles()) {
    // A save path must name a folder that exists when asked for.
    if ((flags & kPickPathMustExist) && !QFileInfo(file).absoluteDir().exists()) continue;
    chosen.push_back(to_u16(file));
  }
  return chosen;
}

std::optional<std::u16string> pick_file(int filter_text, const QString& title,
                                        const std::u16string& path, unsigned flags) {
  // kPickMultiple is cleared so at most one file comes back; none chosen gives no value.
  std::vector<std::u16string> files = pick_files(filter_text, title, path, flags & ~kPickMultiple);
  if (files.empty()) return std::nullopt;
  return std::move(files.front());
}

std::optional<std::u16string> pick_folder(const std::u16string& initial, const QString& title) {
  QFileDialog dialog(modal_owner(), title);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  // A non-zero gui_compat_diropen setting switches to Qt's own dialog instead of the platform one.
  dialog.setOption(QFileDialog::DontUseNativeDialog, g_settings.gui_compat_diropen != 0);
  if (!initial.empty()) {
    // Opened at the folder's parent with the folder itself selected.
    const QFileInfo folder(QDir::cleanPath(to_qstring(initial)));
    // cleanPath drops a trailing separator that would leave fileName empty. A root, or a path that
    // is not a folder, opens at that path itself.
    if (folder.isDir() && !folder.isRoot()) {
      dialog.setDirectory(folder.absolutePath());
      dialog.selectFile(folder.fileName());
    } else {
      dialog.setDirectory(folder.absoluteFilePath());
    }
  }
  if (run_modal(&dialog) != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return to_u16(files.front());
}

void set_clipboard_text(const QString& text) {
  QApplication::clipboard()->setText(text);
}

void set_clipboard_text(const std::u16string& text) {
  set_clipboard_text(to_qstring(text));
}

}  // namespace ke
