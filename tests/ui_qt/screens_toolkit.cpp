// Renders the toolkit's own windows to PNG files so that they can be looked at without a
// desktop: a message box, the input box, a list view and its header menu. Runs only when
// KESTRUNE_SCREENSHOTS names the output folder.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QString>
#include <cstdlib>
#include <vector>

#include "session/settings.h"
#include "ui/qt/toolkit/list_view.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

// Shrinks or grows the widget to its size hint so the picture holds all of it. Then it writes
// `out_dir/name.png` as PNG and returns whether the write succeeded.
bool save(QWidget* widget, const QString& out_dir, const QString& name) {
  widget->adjustSize();
  return widget->grab().save(out_dir + u'/' + name + QStringLiteral(".png"), "PNG");
}

// Name, Size, Availability (short title), a column hidden by default.
constexpr ColumnDef kColumns[] = {
    {57, 180, true}, {59, 80, true}, {379, 60, true}, {429, 110, false}};

// `size` is printed as megabytes and `avail` in thousandths by `cell_text`: an `avail` of 2150
// shows as 2.150.
struct Sample {
  const char* name;
  int size;
  int avail;
};
const Sample kSamples[] = {{"debian-12.5.0-amd64-netinst.iso", 628, 1000},
                           {"Big Buck Bunny (1080p)", 276, 2150},
                           {"archive-of-public-domain-books", 4096, 875},
                           {"sintel-4k", 5632, 0},
                           {"tears-of-steel", 1536, 1500}};

}  // namespace

// Writes four pictures. `gui_alternate_color` is turned on for the list and restored at the end,
// so later code sees the setting unchanged.
void render_toolkit(const QString& out_dir) {
  QDir().mkpath(out_dir);

  // The box is only shown, not run modally, so this function is not blocked and can grab it.
  auto box = create_message_box(
      kMbYesNoCancel | kMbIconQuestion,
      QStringLiteral("The torrent you are trying to add is already in the list of torrents. "
                     "Do you want to load the trackers from it?"));
  box->show();
  EXPECT_TRUE(save(box.get(), out_dir, "toolkit_message_box"));

  auto input = create_input_box(ui_qstring(46), ui_qstring(49), "https://example.org/a.torrent");
  input->show();
  EXPECT_TRUE(save(input.get(), out_dir, "toolkit_input_box"));

  const uint8_t alternate = g_settings.gui_alternate_color;
  g_settings.gui_alternate_color = 1;
  std::string blob;
  ListDescriptor d;
  d.columns = kColumns;
  d.layout = &blob;
  d.handle = [](size_t r) { return uint64_t(r); };
  d.compare = [](size_t a, size_t b, int column) {
    // Returns a signed difference: negative, zero or positive places record `a` before, level
    // with, or after `b`. Column 0 and any other column compare by name.
    if (column == 1) return kSamples[a].size - kSamples[b].size;
    if (column == 2) return kSamples[a].avail - kSamples[b].avail;
    return QString::compare(kSamples[a].name, kSamples[b].name);
  };
  d.cell_text = [](size_t r, int column) {
    if (column == 1) return QStringLiteral("%1 MB").arg(kSamples[r].size);
    if (column == 2) return QString::number(kSamples[r].avail / 1000.0, 'f', 3);
    return QString::fromUtf8(kSamples[r].name);
  };
  // Bits 1 and 2 are set, so the Size and Availability columns are right-aligned and Name stays
  // left.
  d.right_aligned = 0b110;
  ListView list(d);
  list.resize(420, 160);
  list.set_rows(std::size(kSamples));
  list.click_header(1, false);
  // These are indices into `kSamples` (Big Buck Bunny and tears-of-steel). They are selected
  // wherever the sort placed them.
  list.select_records(std::vector<size_t>{1, 4});
  list.show();
  // With focus, the selection is drawn as in an active window.
  list.setFocus();
  // Grabbed directly rather than through `save`, which would resize the list to its size hint
  // first.
  EXPECT_TRUE(list.grab().save(out_dir + QStringLiteral("/toolkit_list_view.png"), "PNG"));

  QMenu menu;
  list.fill_header_menu(&menu);
  menu.show();
  EXPECT_TRUE(save(&menu, out_dir, "toolkit_header_menu"));
  menu.hide();
  // Puts the setting back as it was before this function changed it.
  g_settings.gui_alternate_color = alternate;
}

TEST(Screens, Toolkit) {
  const char* dir = std::getenv("KESTRUNE_SCREENSHOTS");
  if (!dir || !*dir) GTEST_SKIP() << "KESTRUNE_SCREENSHOTS names no folder";
  render_toolkit(QString::fromLocal8Bit(dir));
}

}  // namespace ke
