/*
 * Builds, reads and writes list-view column layouts and applies their sort state. default_layout
 * and parse_layout produce a ListLayout, encode_layout writes it back as the blob, and
 * display_order fixes the visible column order that copy_text follows. header_click updates the
 * sort word that sort_rows then applies through the owner's compare callback.
 */
#include "ui/list_layout.h"

#include <algorithm>

#include "foundation/ui_strings.h"

namespace ke {

ListLayout default_layout(std::span<const ColumnDef> columns, const TitleWidth& title_width) {
  ListLayout layout;
  layout.columns.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    int width = columns[i].width;
    // The title width can only widen a column: a title needing 90 turns a default of 70 into 90,
    // one needing 40 keeps 70.
    if (title_width) width = std::clamp(title_width(columns[i].title), width, 0xFFFF);
    // The table index becomes the display position, and hidden is the negation of shown.
    layout.columns.push_back({static_cast<uint8_t>(i & kColumnPositionMask), !columns[i].shown,
                              static_cast<uint16_t>(width)});
  }
  return layout;
}

namespace {

uint16_t read_u16(std::string_view bytes, size_t at) {
  // Little-endian: bytes 0x34 0x12 give 0x1234.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}

// A key naming a column outside the table becomes column 0, not reversed.
uint8_t checked_key(uint8_t key, size_t columns) {
  // The reverse flag goes with the bad column: in a four-column table, 0x85 becomes 0.
  return (key & kSortColumnMask) < columns ? key : 0;
}

}  // namespace

ListLayout parse_layout(std::span<const ColumnDef> columns, std::string_view blob,
                        const TitleWidth& title_width) {
  // Only this fallback uses title_width; a blob of the right length keeps its stored widths.
  if (blob.size() != layout_blob_size(columns.size())) return default_layout(columns, title_width);
  ListLayout layout;
  uint16_t sort = read_u16(blob, 0);
  layout.sort = static_cast<uint16_t>(checked_key(sort & 0xFF, columns.size()) |
                                      checked_key(sort >> 8, columns.size()) << 8);
  layout.columns.resize(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    // Each column takes three bytes after the two sort bytes: order byte, then width low and high.
    auto order = static_cast<uint8_t>(blob[2 + 3 * i]);
    layout.columns[i] = {static_cast<uint8_t>(order & kColumnPositionMask),
                         (order & kColumnHidden) != 0, read_u16(blob, 3 + 3 * i)};
  }
  return layout;
}

std::string encode_layout(const ListLayout& layout) {
  std::string blob;
  blob.reserve(layout_blob_size(layout.columns.size()));
  blob.push_back(static_cast<char>(layout.sort & 0xFF));
  blob.push_back(static_cast<char>(layout.sort >> 8));
  for (const ColumnState& c : layout.columns) {
    blob.push_back(
        static_cast<char>((c.position & kColumnPositionMask) | (c.hidden ? kColumnHidden : 0)));
    blob.push_back(static_cast<char>(c.width & 0xFF));
    blob.push_back(static_cast<char>(c.width >> 8));
  }
  return blob;
}

std::vector<int> display_order(const ListLayout& layout) {
  std::vector<int> order;
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    if (!layout.columns[i].hidden) order.push_back(static_cast<int>(i));
  }
  // Stable sort keeps table order among equal positions.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return layout.columns[a].position < layout.columns[b].position;
  });
  return order;
}

uint16_t header_click(uint16_t sort, int column, bool shift) {
  const int shift_bits = shift ? 8 : 0;
  auto key = static_cast<uint8_t>(sort >> shift_bits);
  // Example: sort 0x0203 and a plain click on column 3 flips bit 7 of the low byte, giving 0x0283;
  // a click on column 1 gives 0x0201.
  if ((key & kSortColumnMask) == column) {
    key ^= kSortReverse;
  } else {
    key = static_cast<uint8_t>(column & kSortColumnMask);
  }
  // Keeps the key that was not clicked: the high byte for a plain click, the low byte with Shift.
  const auto keep = static_cast<uint16_t>(shift ? sort & 0x00FF : sort & 0xFF00);
  return static_cast<uint16_t>(keep | key << shift_bits);
}

void sort_rows(std::vector<uint32_t>& rows, uint16_t sort, const ColumnCompare& compare) {
  const int primary = sort_primary(sort);
  const int secondary = sort_secondary(sort);
  const bool primary_reversed = sort_primary_reversed(sort);
  const bool secondary_reversed = sort_secondary_reversed(sort);
  std::sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
    int r = compare(a, b, primary);
    if (primary_reversed) r = -r;
    // The secondary key is skipped when it names the same column as the primary, since it could
    // not break the tie.
    if (r == 0 && secondary != primary) {
      r = compare(a, b, secondary);
      if (secondary_reversed) r = -r;
    }
    // Rows still equal order by record index, so the comparison never calls two different rows
    // equal.
    return r != 0 ? r < 0 : a < b;
  });
}

namespace {

// Item `index` (0-based) of text n, bounded by its length: a title's last item may be
// ended by the table's terminator alone.
std::u16string_view title_item(int n, int index) {
  // Items are separated by null characters inside the string's known length.
  std::u16string_view text(ui_text(n), ui_text_length(n));
  for (int i = 0; i < index; ++i) {
    size_t end = text.find(u'\0');
    if (end == std::u16string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  return text.substr(0, text.find(u'\0'));
}

bool has_two_forms(int title) {
  // A leading null means item 0 is empty and the header and long forms follow as items 1 and 2.
  return ui_text_length(title) > 0 && ui_text(title)[0] == 0;
}

}  // namespace

std::u16string_view column_header_text(int title) {
  return title_item(title, has_two_forms(title) ? 1 : 0);
}

std::u16string_view column_long_name(int title) {
  if (!has_two_forms(title)) return title_item(title, 0);
  std::u16string_view name = title_item(title, 2);
  // A two-form title with no third item falls back to the header text.
  return name.empty() ? title_item(title, 1) : name;
}

std::u16string copy_text(std::span<const ColumnDef> columns, const ListLayout& layout,
                         std::span<const size_t> rows, const CellText& cell_text) {
  const std::vector<int> order = display_order(layout);
  std::u16string out;
  for (int c : order) {
    // A shown index beyond the table gets no name but still its tab, so the header keeps one cell
    // per column.
    if (static_cast<size_t>(c) < columns.size()) out += column_long_name(columns[c].title);
    out += u'\t';
  }
  out += u"\r\n";
  for (size_t row : rows) {
    for (int c : order) {
      out += cell_text(row, c);
      out += u'\t';
    }
    out += u"\r\n";
  }
  return out;
}

}  // namespace ke
