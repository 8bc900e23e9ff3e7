// Column layouts of the list views, without Qt: the column table of a list kind, the
// layout blob kept in a binary setting, the sort state with its header-click rules, the
// two title forms and the copy text of Ctrl+C.
//
// Layout blob: 2 bytes sort state (little-endian), then for each column of the table, in
// table order, 1 byte order (bit 7 hidden, bits 0-6 display position) and 2 bytes width
// (little-endian): 2 + 3 x columns bytes. A blob of any other length is ignored and the
// defaults apply, so adding a column to a table resets the lists of that kind once.
//
// Sort state: low byte the primary key, high byte the secondary key (the tie-break); each
// is a column number in bits 0-6 and a reverse flag in bit 7.
//
// GUI thread (plain functions over values; no state of their own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ke {

// One column of a list kind: UI string of its title, default width in pixels, shown by
// default.
struct ColumnDef {
  int title;
  uint16_t width;
  bool shown;
};

inline constexpr uint8_t kSortReverse = 0x80;
inline constexpr uint8_t kSortColumnMask = 0x7F;
inline constexpr uint8_t kColumnHidden = 0x80;
inline constexpr uint8_t kColumnPositionMask = 0x7F;

struct ColumnState {
  uint8_t position = 0;  // display position (0 leftmost); kept while hidden
  bool hidden = false;
  uint16_t width = 0;

  friend bool operator==(const ColumnState&, const ColumnState&) = default;
};

struct ListLayout {
  uint16_t sort = 0;                 // the sort state
  std::vector<ColumnState> columns;  // one per column of the table, in table order

  friend bool operator==(const ListLayout&, const ListLayout&) = default;
};

[[nodiscard]] constexpr size_t layout_blob_size(size_t columns) {
  return 2 + 3 * columns;
}

// The width in pixels that a column's header needs to show its whole title
// (column_header_text), given the title's UI string number; the view measures it.
using TitleWidth = std::function<int(int title)>;

// All columns in table order, hidden as the table says, default widths, sort state 0. With
// `title_width`, a default width is widened where the header's title (in the language in
// use) would not fit.
[[nodiscard]] ListLayout default_layout(std::span<const ColumnDef> columns,
                                        const TitleWidth& title_width = {});
// The layout stored in `blob` (its widths as they were saved), or the defaults when its
// length does not fit the table. A sort key naming a column the table lacks falls back to
// column 0.
[[nodiscard]] ListLayout parse_layout(std::span<const ColumnDef> columns, std::string_view blob,
                                      const TitleWidth& title_width = {});
[[nodiscard]] std::string encode_layout(const ListLayout& layout);

// The shown columns (table indices) from left to right: by display position, ties in
// table order, so a blob with repeated positions still gives every shown column once.
[[nodiscard]] std::vector<int> display_order(const ListLayout& layout);

// Sort state parts.
[[nodiscard]] constexpr int sort_primary(uint16_t sort) {
  return sort & kSortColumnMask;
}
[[nodiscard]] constexpr int sort_secondary(uint16_t sort) {
  return (sort >> 8) & kSortColumnMask;
}
[[nodiscard]] constexpr bool sort_primary_reversed(uint16_t sort) {
  return (sort & kSortReverse) != 0;
}
[[nodiscard]] constexpr bool sort_secondary_reversed(uint16_t sort) {
  return ((sort >> 8) & kSortReverse) != 0;
}

// A click on the header of `column`: Shift changes the secondary key, otherwise the
// primary. When the key already is that column its reverse flag toggles; else the key
// becomes that column with the flag clear. Returns the new state.
[[nodiscard]] uint16_t header_click(uint16_t sort, int column, bool shift);

// Compares two rows (owner's record indices) by one column: <0, 0, >0.
using ColumnCompare = std::function<int(size_t a, size_t b, int column)>;

// Orders `rows` (record indices) by the sort state: the primary key, then the secondary
// key, each reversed when its flag says so, then by record index, so that equal rows keep
// a fixed order from one refresh to the next.
void sort_rows(std::vector<uint32_t>& rows, uint16_t sort, const ColumnCompare& compare);

// The two forms of a column title. A title whose UI string begins with an item separator
// has the short header text as its next item and the long name (for the column menu) as
// the one after; any other title is both.
[[nodiscard]] std::u16string_view column_header_text(int title);
[[nodiscard]] std::u16string_view column_long_name(int title);

// The Ctrl+C text: the long names of the shown columns in display order, each followed by
// a tab, then "\r\n"; then for every row of `rows` the texts of those columns, each
// followed by a tab, and "\r\n".
using CellText = std::function<std::u16string(size_t row, int column)>;
[[nodiscard]] std::u16string copy_text(std::span<const ColumnDef> columns, const ListLayout& layout,
                                       std::span<const size_t> rows, const CellText& cell_text);

}  // namespace ke
