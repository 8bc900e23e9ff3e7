#include "ui/qt/dialogs/add_pickers.h"

#include <QFileDialog>

#include "foundation/ui_strings.h"
#include "session/settings.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// "Torrents\0*.torrent\0All files\0*.*\0\0" as Qt's "Torrents (*.torrent);;All files (*.*)".
QStringList name_filters(const std::u16string& filter, QString* default_suffix) {
  QStringList filters;
  const char16_t* item = filter.c_str();
  while (*item) {
    const char16_t* pattern = ui_next_item(item);
    if (!*pattern) break;
    const QString patterns =
        QString::fromUtf16(pattern).replace(QLatin1Char(';'), QLatin1Char(' '));
    if (filters.isEmpty() && patterns.startsWith(QLatin1String("*.")) && patterns != "*.*")
      *default_suffix = patterns.mid(2).section(QLatin1Char(' '), 0, 0);
    filters.push_back(QString::fromUtf16(item) + QStringLiteral(" (") + patterns +
                      QLatin1Char(')'));
    item = ui_next_item(pattern);
  }
  return filters;
}

}  // namespace

std::vector<std::u16string> pick_files(PickFile kind, const std::u16string& filter,
                                       const std::u16string& title, const std::u16string& path) {
  QFileDialog dialog(modal_owner(), to_qstring(title), to_qstring(path));
  QString suffix;
  dialog.setNameFilters(name_filters(filter, &suffix));
  dialog.setDefaultSuffix(suffix);
  dialog.setAcceptMode(kind == PickFile::kSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(kind == PickFile::kSave       ? QFileDialog::AnyFile
                     : kind == PickFile::kOpenMany ? QFileDialog::ExistingFiles
                                                   : QFileDialog::ExistingFile);
  std::vector<std::u16string> chosen;
  if (run_modal(&dialog) != QDialog::Accepted) return chosen;
  for (const QString& file : dialog.selectedFiles()) chosen.push_back(to_u16(file));
  return chosen;
}

std::optional<std::u16string> pick_file(PickFile kind, const std::u16string& filter,
                                        const std::u16string& title, const std::u16string& path) {
  std::vector<std::u16string> chosen = pick_files(kind, filter, title, path);
  if (chosen.empty()) return std::nullopt;
  return chosen.front();
}

std::optional<std::u16string> pick_folder(const std::u16string& title,
                                          const std::u16string& initial) {
  QFileDialog dialog(modal_owner(), to_qstring(title), to_qstring(initial));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (g_settings.gui_compat_diropen) dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (run_modal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  return to_u16(dialog.selectedFiles().front());
}

}  // namespace ke
