// The torrent list: the upper half of the main window. One row per torrent, the columns the
// user chose, sorting by any column, a state icon per row, and the row menu with every
// command on the selected torrents.
//
// The rows are copies: refresh() copies them from the engine under the engine lock
// (engine_rows), then sorts and redraws without it. The selection follows the torrents,
// not the positions. GUI thread.
#pragma once

#include <QIcon>
#include <QWidget>

class QMenu;
#include <array>
#include <memory>
#include <vector>

#include "session/engine_api.h"
#include "ui/torrent_commands.h"

namespace ke {

class ListView;

class TorrentList : public QWidget {
  Q_OBJECT

 public:
  explicit TorrentList(QWidget* parent = nullptr);
  ~TorrentList() override;

  // Copies the rows from the engine, sorts them, redraws, and selects again the torrents
  // that were selected.
  void refresh();
  // The selected torrents, top to bottom.
  [[nodiscard]] std::vector<TorrentId> selection() const;
  // Selects exactly these torrents (those not in the list are skipped).
  void select(const std::vector<TorrentId>& torrents);

  // Runs a torrent command (20-37 from the toolbar, the menus and the keys; 126 onward from
  // the label sub-menu) on the selection, then refreshes when torrents changed.
  void run_command(int command);
  // The row menu for the selection at `global_pos` (the mouse when null); runs the command
  // chosen. Returns it (0 for none).
  int show_row_menu(const QPoint* global_pos = nullptr);
  // Adds the row menu's entries for the selection to `menu` (each action carries its
  // command as data), with greying, check marks and the label sub-menu.
  void fill_row_menu(QMenu* menu);

  // Where the questions of the commands go; null for the window's own (message boxes, the
  // input box, pickers). For tests and for a caller that routes them elsewhere.
  void set_command_host(CommandHost* host);

  [[nodiscard]] ListView* view() const { return view_; }
  // The rows of the last refresh (records of the view), in name order.
  [[nodiscard]] const std::vector<TorrentRow>& rows() const { return rows_; }
  // The state icon `index` as the list draws it.
  [[nodiscard]] const QIcon& state_icon(int index) const { return icons_[size_t(index)]; }

 signals:
  // The set of selected torrents changed (the first one becomes the detail tabs' torrent).
  void selection_changed();
  // The Properties dialog is wanted for this torrent (command 32, a double click).
  void properties_requested(const ke::TorrentId& torrent);
  // These torrents were removed by a command of the list.
  void torrents_removed(const std::vector<ke::TorrentId>& torrents);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class WindowHost;
  // Runs `command` on `torrents`; one that would wait for the disk thread is tried again
  // a little later instead, until `deadline` (then it runs and the engine waits).
  void run_on(int command, const std::vector<TorrentId>& torrents, int64_t deadline);
  void load_icons();
  [[nodiscard]] std::vector<const TorrentRow*> selected_rows() const;
  [[nodiscard]] bool availability_shown() const;

  ListView* view_ = nullptr;
  std::vector<TorrentRow> rows_;
  std::array<QIcon, 10> icons_;
  std::unique_ptr<WindowHost> window_host_;
  CommandHost* host_ = nullptr;
  LabelMenu label_menu_;  // the label sub-menu last shown (its commands index it)
};

}  // namespace ke
