/*
 * Builds the Files page's cells, sort order, piece-bar colours and commands from one FileDetail
 * per file. file_cell_text and compare_files share file_done_permille, so the Percent column is
 * shown and sorted by the same per-mille value. compare_files breaks every tie by the row's index,
 * which gives the sort one fixed order. open_files asks is_risky_to_open about each path, and at
 * most one confirmation covers the whole selection.
 */
#include "ui/detail_files.h"

#include <algorithm>
#include <array>

#include "foundation/format.h"
#include "foundation/ui_strings.h"
#include "ui/detail_text.h"

namespace ke {

namespace {

constexpr int kTextSkip = 208;      // "skip", "low", "normal", "high"
constexpr int kTextModeNone = 205;  // "", "read", "write"

constexpr std::array<std::u16string_view, 15> kRiskyExtensions = {
    u"exe", u"vbs", u"com", u"pif", u"doc", u"msi", u"bat", u"cmd",
    u"vbe", u"js",  u"jse", u"wsf", u"wsh", u"scr", u"cpl"};

// Only ASCII A–Z are folded; any other character is kept as it is.
char16_t lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

}  // namespace

uint32_t file_done_permille(const FileDetail& f) {
  // For example, done 250 of size 1000 gives 250. A zero size counts as complete, so empty files
  // never divide by zero.
  return f.size ? uint32_t(f.done * 1000 / f.size) : 1000;
}

std::u16string file_cell_text(const FileDetail& f, int column) {
  switch (column) {
    case kFileName:
      return f.path;
    case kFileSize:
      return size_cell(f.size, false);
    case kFileDone:
      return size_cell(f.done, false);
    case kFilePercent:
      return wformat_alloc(u"%:.1d %%", file_done_permille(f));
    case kFileFirstPiece:
      return number_text(f.first_piece);
    case kFilePieceCount:
      return number_text(f.num_pieces);
    case kFilePriority:
      // Levels 0–3 pick "skip" through "high"; a level above 3 shows as "high".
      return ui_text(kTextSkip + std::min<int>(f.level, 3));
    case kFileMode:
      return ui_text(kTextModeNone + std::min<int>(f.open_mode, 2));
    default:
      return {};
  }
}

int compare_files(const FileDetail& a, const FileDetail& b, int column, size_t index_a,
                  size_t index_b) {
  int c = 0;
  switch (column) {
    case kFileName:
      c = a.path.compare(b.path);
      // Folds compare()'s result to -1, 0 or 1 to match three_way.
      c = c < 0 ? -1 : c > 0;
      break;
    case kFileSize:
      c = three_way(a.size, b.size);
      break;
    case kFileDone:
      c = three_way(a.done, b.done);
      break;
    case kFilePercent:
      c = three_way(file_done_permille(a), file_done_permille(b));
      break;
    case kFileFirstPiece:
      c = three_way(a.first_piece, b.first_piece);
      break;
    case kFilePieceCount:
      c = three_way(a.num_pieces, b.num_pieces);
      break;
    case kFilePriority:
      c = three_way(a.level, b.level);
      break;
    case kFileMode:
      c = three_way(a.open_mode, b.open_mode);
      break;
    default:
      break;
  }
  // Columns with no order of their own (Pieces, unknown ones) leave c at 0, so rows fall back to
  // index order.
  return c ? c : three_way(index_a, index_b);
}

std::vector<uint32_t> file_piece_colours(const FileDetail& f) {
  std::vector<uint32_t> c(f.pieces.size(), kFilePieceColourNone);
  for (size_t i = 0; i < f.pieces.size(); ++i) {
    // Any piece state other than these two keeps the None colour.
    if (f.pieces[i] == kFilePieceVerified) c[i] = kFilePieceColourVerified;
    if (f.pieces[i] == kFilePieceStarted) c[i] = kFilePieceColourStarted;
  }
  return c;
}

int file_command_level(uint16_t command) {
  switch (command) {
    case kFileHigh:
      return 3;
    case kFileNormal:
      return 2;
    case kFileLow:
      return 1;
    case kFileSkip:
      return 0;
    default:
      return -1;
  }
}

bool is_risky_to_open(std::u16string_view path) {
  // The extension is taken after the last dot, and only if no '/' follows it. For example,
  // "a.b/readme" has none, while "Setup.EXE" gives "exe" and is risky.
  const size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos || path.find(u'/', dot) != std::u16string_view::npos)
    return false;
  std::u16string ext(path.substr(dot + 1));
  for (char16_t& c : ext) c = lower(c);
  for (std::u16string_view risky : kRiskyExtensions)
    if (ext == risky) return true;
  return false;
}

bool open_files(const std::vector<std::u16string>& paths, const std::function<bool()>& confirm,
                const std::function<bool(const std::u16string&)>& open) {
  bool asked = false, all_opened = true;
  for (const std::u16string& path : paths) {
    if (!asked && is_risky_to_open(path)) {
      asked = true;
      // Declining stops the loop, so the risky path and every later one stay unopened. Paths
      // before it are already open, and the result still reflects only their opens.
      if (!confirm()) break;
    }
    if (!open(path)) all_opened = false;
  }
  return all_opened;
}

// One entry per FileColumn in enum order: UI string of the title, width, shown by default.
const ColumnDef kFileColumns[kFileColumnCount] = {
    {199, 300, true}, {204, 60, true}, {196, 60, true},  {201, 60, true}, {197, 65, false},
    {200, 65, true},  {202, 120, true}, {203, 60, true}, {198, 40, false},
};

const MenuEntry kFilesMenu[5] = {
    {346, kFileOpen},
    {343, kFileHigh, 0, kMenuSeparator},
    {345, kFileNormal},
    {344, kFileLow},
    {342, kFileSkip, 0, kMenuSeparator | kMenuLast},
};

}  // namespace ke
