// The torrent list without Qt: its columns, the text of every cell, the row order of each
// column, the state icon of a row and the labels the list offers.
//
// The row record itself (TorrentRow) is the engine's copy (session/engine_api.h,
// engine_rows): the list copies the rows under the engine lock, then formats, sorts and
// draws from the copy here, without the lock. GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "session/engine_api.h"
#include "ui/list_layout.h"

namespace ke {

// Column numbers, in table order (the layout blob and the sort keys use them).
enum TorrentColumn : int {
  kColName,
  kColQueue,
  kColSize,
  kColCompleted,
  kColDownloaded,
  kColRemaining,
  kColDone,
  kColStatus,
  kColSeeds,
  kColPeers,
  kColDownSpeed,
  kColUpSpeed,
  kColEta,
  kColUploaded,
  kColRatio,
  kColAvailability,
  kColLabel,
  kColAddedOn,
  kColTracker,
  kColDebug,
  kTorrentColumnCount
};

extern const ColumnDef kTorrentColumns[kTorrentColumnCount];

// Room for any cell text that is formatted rather than taken from the row.
inline constexpr size_t kCellChars = 96;
using CellBuffer = char16_t[kCellChars];

// The text of one cell: a view into the row's own strings or into `buffer`, valid while
// both live and are unchanged.
[[nodiscard]] std::u16string_view torrent_cell_text(const TorrentRow& row, int column,
                                                    CellBuffer& buffer);

// The tracker's host: the URL without its scheme, cut at the first '/' and at the first
// ':' after that.
[[nodiscard]] std::u16string_view tracker_host(std::u16string_view url);

// Case-insensitive order of two texts (ASCII and Latin-1 letters fold): <0, 0, >0.
[[nodiscard]] int compare_nocase(std::u16string_view a, std::u16string_view b);

// The order of one column without its reverse flag: <0 when a comes first.
[[nodiscard]] int compare_torrent_key(const TorrentRow& a, const TorrentRow& b, int column);

// Rows compare by the primary key, then the secondary key (ui/list_layout.h, sort_rows),
// then by name ascending without regard to case. sort_rows breaks the last ties by record
// index, so the rows are kept in name order (equal names in the engine's order) and the
// index order is the name order.
void order_by_name(std::vector<TorrentRow>& rows);

// The row's image among the ten state icons.
enum TorrentStateIcon : int {
  kIconDownloading = 0,
  kIconSeeding = 1,
  kIconStoppedOrChecking = 2,
  kIconPaused = 3,
  kIconDownloadingTrouble = 4,
  kIconSeedingTrouble = 5,
  kIconError = 6,
  kIconFinished = 7,
  kIconQueued = 8,
  kIconQueuedSeed = 9,
  kStateIconCount = 10
};
[[nodiscard]] int torrent_state_icon(const TorrentRow& row);

// The labels the list offers: the persistent labels (the setting's "|"-separated entries,
// empty ones skipped, duplicates dropped, sorted without regard to case), then, when there
// were any, a separator (an empty entry), then every other label of `rows` sorted likewise.
[[nodiscard]] std::vector<std::u16string> collect_labels(std::u16string_view persistent,
                                                         const std::vector<TorrentRow>& rows);
// The label that every labelled row of the selection carries; empty when they differ or
// none has one.
[[nodiscard]] std::u16string common_label(const std::vector<const TorrentRow*>& selection);

}  // namespace ke
