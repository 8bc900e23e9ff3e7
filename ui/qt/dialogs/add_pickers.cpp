/*
 * Builds and runs a modal save-file dialog. Its name filters and default suffix come from
 * file_filter over the given items, and it opens in the folder of the proposed path with that
 * path's file name preselected.
 */
#include "ui/qt/dialogs/add_pickers.h"

#include <QFileDialog>
#include <QFileInfo>

#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/pickers.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

std::optional<std::u16string> pick_save_path(const QStringList& filter_items, const QString& title,
                                             const std::u16string& path) {
  const FileFilter filter = file_filter(filter_items);
  QFileDialog dialog(modal_owner(), title);
  dialog.setNameFilters(filter.name_filters);
  dialog.setDefaultSuffix(filter.default_suffix);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // The proposed path is split in two. "/dl/a.iso" opens in "/dl" with "a.iso" already typed in.
  const QFileInfo initial(to_qstring(path));
  dialog.setDirectory(initial.absolutePath());
  dialog.selectFile(initial.fileName());
  // Cancel gives none, and so does an accept with no selected file; otherwise the first selected
  // path is returned.
  if (run_modal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  return to_u16(dialog.selectedFiles().front());
}

}  // namespace ke
