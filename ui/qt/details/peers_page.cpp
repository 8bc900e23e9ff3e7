/*
 * Lists the shown torrent's peers in a ListView whose callbacks index rows_. rows_ is the snapshot
 * vector that set_torrent_and_refresh replaces on each refresh, so set_rows must follow every
 * change to it. The column layout lives in g_settings.lv_peers. The IP column shows a flag only
 * while address resolution is on. The context menu is conditioned on that setting, and nothing in
 * the menu runs without a torrent.
 */
#include "ui/qt/details/peers_page.h"

#include <QVBoxLayout>

#include "session/settings.h"
#include "ui/detail_logger.h"
#include "ui/detail_peers.h"
#include "ui/qt/details/flag_images.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/menus.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/pickers.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

constexpr int kTextAddPeerCaption = 513;
constexpr int kTextAddPeerPrompt = 514;
// Numbers: aligned right.
constexpr uint32_t kNumberColumns = (1u << kPeerPort) | (1u << kPeerPercent) |
                                    (1u << kPeerRelevance) | (1u << kPeerDownSpeed) |
                                    (1u << kPeerUpSpeed) | (1u << kPeerUploaded) |
                                    (1u << kPeerDownloaded) | (1u << kPeerPeerDl);

}  // namespace

PeersPage::PeersPage(QWidget* parent) : DetailPage(parent) {
  ListDescriptor d;
  d.columns = kPeerColumns;
  d.layout = &g_settings.lv_peers;
  d.handle = [this](size_t r) { return peer_handle(rows_[r]); };
  d.compare = [this](size_t a, size_t b, int column) {
    return compare_peers(rows_[a], rows_[b], column);
  };
  d.cell_text = [this](size_t r, int column) {
    return to_qstring(peer_cell_text(rows_[r], column));
  };
  d.right_aligned = kNumberColumns;
  d.icon = [this](size_t r, int column) {
    // Only the IP column gets an icon, and peer_flag_icon returns a null one while resolution is
    // off.
    return column == kPeerIp ? peer_flag_icon(rows_[r]) : QIcon();
  };
  list_ = new ListView(std::move(d), this);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, &PeersPage::show_menu);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
}

void PeersPage::set_torrent_and_refresh(const std::optional<TorrentId>& torrent) {
  torrent_ = torrent;
  // The engine is asked for relevance only when its column is visible.
  const bool relevance = !list_->column_hidden(kPeerRelevance);
  // With no torrent or a failed query, the list is emptied.
  if (!torrent || !engine_peers(*torrent, relevance, &rows_)) rows_.clear();
  list_->set_rows(rows_.size());
}

void PeersPage::store_layout() {
  list_->store_layout();
}

void PeersPage::show_menu(const QPoint& pos) {
  if (!torrent_) return;
  MenuOptions options;
  // Bit 1 tells the menu that resolution is on.
  options.conditions = g_settings.resolve_peerips ? 1u : 0u;
  const QPoint global = list_->viewport()->mapToGlobal(pos);
  run_command(popup_menu(kPeersMenu, options, &global));
}

void PeersPage::run_command(int command) {
  if (!torrent_) return;
  switch (command) {
    case kPeersAddPeer: {
      const auto text =
          input_box(ui_qstring(kTextAddPeerCaption), ui_qstring(kTextAddPeerPrompt), QString());
      uint32_t ip = 0;
      uint16_t port = 0;
      // Cancelled or unparsable input adds nothing. The engine's result is ignored.
      if (text && parse_peer_address(*text, &ip, &port)) (void)engine_add_peer(*torrent_, ip, port);
      break;
    }
    case kPeersCopyList:
      set_clipboard_text(peer_list_text(engine_known_peers(*torrent_)));
      break;
    case kPeersLogTraffic: {
      const std::vector<size_t> selected = list_->selected_rows();
      // Only the first selected peer is logged, and ip 0 is passed when none is selected.
      engine_set_peer_log(kPeerLogAll, selected.empty() ? 0 : rows_[selected.front()].ip);
      break;
    }
    case kPeersResolve:
      // The setting flips between 0 and 1 and is applied to the engine. A refresh then makes the
      // flag column follow the new value.
      g_settings.resolve_peerips = g_settings.resolve_peerips ? 0 : 1;
      engine_apply_settings();
      set_torrent_and_refresh(torrent_);
      break;
    default:
      break;
  }
}

}  // namespace ke
