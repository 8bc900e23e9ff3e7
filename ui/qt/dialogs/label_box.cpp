/*
 * Rebuilds a label combo from collect_labels over the persistent labels and the current torrent
 * rows, turning each empty string into a separator and keeping whatever text was typed.
 */
#include "ui/qt/dialogs/label_box.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <string>
#include <vector>

#include "session/engine_api.h"
#include "session/settings.h"
#include "ui/qt/toolkit/ui_text.h"
#include "ui/torrent_rows.h"

namespace ke {

void fill_label_box(QComboBox* box) {
  std::vector<TorrentRow> rows;
  engine_rows(&rows, false);
  const std::vector<std::u16string> labels = collect_labels(g_settings.gui_persistent_labels, rows);
  // Signals stay blocked during the refill, and the typed text is saved first because clear()
  // would drop it.
  const QSignalBlocker quiet(box);
  const QString typed = box->currentText();
  box->clear();
  for (const std::u16string& label : labels) {
    if (label.empty()) {
      box->insertSeparator(box->count());
    } else {
      box->addItem(to_qstring(label));
    }
  }
  box->setEditText(typed);
}

}  // namespace ke
