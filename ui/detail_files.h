// The Files page without Qt: one row per file (FileDetail, session/engine_api.h), the text
// and order of each column, the colours of a file's pieces, and the "&Open" command's rule
// of asking once before opening programs and scripts. GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "session/engine_api.h"
#include "ui/list_layout.h"
#include "ui/menu_table.h"

namespace ke {

enum FileColumn : int {
  kFileName,
  kFileSize,
  kFileDone,
  kFilePercent,
  kFileFirstPiece,
  kFilePieceCount,
  kFilePieces,  // drawn: a bar of the file's pieces
  kFilePriority,
  kFileMode,
  kFileColumnCount
};

// Done per mille of the file's size; 1000 for an empty file.
[[nodiscard]] uint32_t file_done_permille(const FileDetail& f);
[[nodiscard]] std::u16string file_cell_text(const FileDetail& f, int column);
// The order of one column (the name compared case by case, Pieces by nothing of its own);
// ties by file index (a, b).
[[nodiscard]] int compare_files(const FileDetail& a, const FileDetail& b, int column,
                                size_t index_a, size_t index_b);

inline constexpr uint32_t kFilePieceColourVerified = 0x6060FF;
inline constexpr uint32_t kFilePieceColourStarted = 0x60FF60;
inline constexpr uint32_t kFilePieceColourNone = 0xFFFFFF;
// One colour per piece touching the file, 0xRRGGBB.
[[nodiscard]] std::vector<uint32_t> file_piece_colours(const FileDetail& f);

// The Files menu's commands. The priority commands carry the class they set.
enum FileCommand : uint16_t {
  kFileOpen = 1,
  kFileHigh,
  kFileNormal,
  kFileLow,
  kFileSkip,
};
// The priority class a command sets (3 high ... 0 skip), or -1 for one that sets none.
[[nodiscard]] int file_command_level(uint16_t command);

// Programs and scripts: an extension of exe, vbs, com, pif, doc, msi, bat, cmd, vbe, js,
// jse, wsf, wsh, scr or cpl, in any case.
[[nodiscard]] bool is_risky_to_open(std::u16string_view path);
// Opens each path with `open` (false: it failed). Before the first risky one it calls
// `confirm` once; false from it stops there. Returns false when any open failed.
[[nodiscard]] bool open_files(const std::vector<std::u16string>& paths,
                              const std::function<bool()>& confirm,
                              const std::function<bool(const std::u16string&)>& open);

extern const ColumnDef kFileColumns[kFileColumnCount];
// "&Open"; "&High Priority", "&Normal Priority", "&Low Priority"; "&Don't Download".
extern const MenuEntry kFilesMenu[5];

}  // namespace ke
