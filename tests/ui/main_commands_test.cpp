/*
 * Checks the main window's helper functions without creating any widgets. It covers the menu table
 * and its accelerators, the check marks on the show items, the saved window placement record and
 * whether it lands on a screen, and the splitter clamp. It also covers the status bar texts, the
 * rate and web search menus, the boss key, the tray texts, the UI timer's duties and the festive
 * trigger. Most tests fill a plain input struct, call one function and compare its output.
 * ShowItemsFollowTheirSettings writes g_settings and does not restore it.
 */
#include "ui/main_commands.h"

#include <gtest/gtest.h>

#include <set>

#include "foundation/text.h"
#include "session/settings.h"

namespace ke {
namespace {

// Submenu headers carry no command, so they are counted separately. Every other entry's command
// goes into a set, which merges duplicates, so each command is listed once even if two entries run
// it.
TEST(MainMenu, EveryCommandAndAcceleratorIsReachable) {
  std::set<int> commands;
  int submenus = 0;
  for (const MenuEntry& e : main_menu()) {
    if (e.flags & kMenuSubmenu) {
      ++submenus;
      continue;
    }
    commands.insert(e.command);
  }
  EXPECT_EQ(submenus, 3);
  EXPECT_EQ(commands, (std::set<int>{64, 65, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 79, 80}));

  // Each case gives an accelerator code, the command it should run (0 means none) and the text
  // menus show for it.
  struct Case {
    uint16_t code;
    int command;
    const char* text;
  } cases[] = {
      {kAccelCtrl | 'O', kCmdAddTorrent, "Ctrl+O"},
      {kAccelCtrl | 'D', kCmdAddTorrentAsk, "Ctrl+D"},
      {kAccelCtrl | 'U', kCmdAddUrl, "Ctrl+U"},
      {kAccelCtrl | 'N', kCmdMaker, "Ctrl+N"},
      {kAccelCtrl | 'P', kCmdPreferences, "Ctrl+P"},
      {kAccelCtrl | 'R', kCmdRss, "Ctrl+R"},
      {kVkF1 + 3, kCmdShowToolbar, "F4"},
      {kVkF1 + 4, kCmdShowDetails, "F5"},
      {kVkF1 + 5, kCmdShowStatus, "F6"},
      {kAccelShift | kAccelCtrl | 'O', 0, "Shift+Ctrl+O"},
      {'O', 0, "O"},
  };
  for (const Case& c : cases) {
    // Modifiers must match exactly: Ctrl+O runs a command, but Shift+Ctrl+O and plain O find none.
    // accelerator_text still renders all three.
    EXPECT_EQ(find_accelerator(main_menu(), c.code), c.command) << c.text;
    EXPECT_EQ(accelerator_text(c.code), u16(c.text));
  }
}

TEST(MainMenu, ShowItemsFollowTheirSettings) {
  // Only show_details is off, so its entry alone must come out unchecked.
  g_settings.show_toolbar = 1;
  g_settings.show_details = 0;
  g_settings.show_status = 1;
  const uint32_t bits = main_menu_conditions();
  for (const MenuEntry& e : main_menu()) {
    // An entry with a negative check_bit has no check mark and is skipped. For every other entry,
    // the bit at check_bit in the condition word decides the mark.
    if (e.check_bit < 0) continue;
    const bool checked = (bits >> e.check_bit) & 1;
    EXPECT_EQ(checked, e.command != kCmdShowDetails) << e.command;
  }
  // Starting at 0, menu_end walks the whole top level, so it must reach the end of both the main
  // and the tray tables.
  EXPECT_EQ(menu_end(main_menu(), 0), main_menu().size());
  EXPECT_EQ(menu_end(tray_menu(), 0), tray_menu().size());
}

TEST(Placement, RecordRoundTripsWithSignedPosition) {
  // The flags combine maximized and hidden, and the negative x and y check that signed positions
  // survive the round trip.
  WindowPlacement p{-200, -5, 1024, 700, kPlacementMaximized | kPlacementHidden};
  uint8_t blob[kPlacementBytes];
  placement_to_blob(p, blob);
  // -200 ends in the bytes FF 38 in two's complement. With the low byte stored first, blob[0] is
  // 0x38 and blob[1] is 0xFF.
  EXPECT_EQ(blob[0], 0x38);
  EXPECT_EQ(blob[1], 0xFF);
  const WindowPlacement q = placement_from_blob(blob);
  EXPECT_EQ(q.x, -200);
  EXPECT_EQ(q.y, -5);
  EXPECT_EQ(q.width, 1024);
  EXPECT_EQ(q.height, 700);
  EXPECT_EQ(q.flags, p.flags);
}

TEST(Placement, UsableOnlyWithWidthAndOnAScreen) {
  // Screens are x, y, width, height: the first spans x 0 to 1919, and the second starts at x 1920
  // and is 1280 by 1024.
  const std::vector<ScreenRect> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    WindowPlacement p;
    bool usable;
  } cases[] = {
      {{100, 100, 800, 600, 0}, true},
      {{3000, 100, 800, 600, 0}, true},     // on the second screen
      {{-700, -500, 800, 600, 0}, true},    // partly on the first
      {{100, 100, 0, 600, 0}, false},       // width 0: never saved
      {{5000, 100, 800, 600, 0}, false},    // right of every screen
      {{-900, 100, 800, 600, 0}, false},    // left edge touching only
      {{100, 1080, 800, 600, 0}, false},    // below the first, beside the second's bottom
  };
  for (const Case& c : cases)
    EXPECT_EQ(placement_usable(c.p, screens), c.usable) << c.p.x << "," << c.p.y;
  // With no screens nothing can overlap, so even a placement that fits a usual screen is unusable.
  EXPECT_FALSE(placement_usable({100, 100, 800, 600, 0}, {}));
}

// The position is kept between 100 and the total minus 100. For 900 in 600 the upper limit is 500.
// For 150 in 150 the upper limit of 50 is below 100, and the lower limit wins.
TEST(Split, BothPanesKeepAHundredPixels) {
  EXPECT_EQ(clamp_split(100, 600), 100);
  EXPECT_EQ(clamp_split(250, 600), 250);
  EXPECT_EQ(clamp_split(900, 600), 500);  // saved larger than the window allows
  EXPECT_EQ(clamp_split(40, 600), 100);
  EXPECT_EQ(clamp_split(150, 150), 100);  // too small for both: the list keeps its 100
}

TEST(StatusBar, PartsFollowTheEngineState) {
  // The baseline has DHT on with 120 nodes, a 2048 download rate and 3 MiB downloaded. Every other
  // field keeps its StatusInputs default, which leaves parts 0 to 2 empty.
  StatusInputs in;
  in.dht_enabled = true;
  in.dht_bootstrap = -2;
  in.dht_nodes = 120;
  in.down_rate = 2048;
  in.downloaded = 3 * 1024 * 1024;
  auto t = status_texts(in);
  ASSERT_EQ(t.size(), size_t(kStatusParts));
  EXPECT_EQ(t[0], u"");
  EXPECT_EQ(t[1], u"");
  EXPECT_EQ(t[2], u"");
  EXPECT_EQ(t[3], u"DHT: 120 peers");
  // Part 4 starts with the download rate and gives the total after two spaces. The exact number
  // format is not pinned here.
  EXPECT_EQ(t[4].substr(0, 3), u"D: ");
  EXPECT_NE(t[4].find(u"  (total: "), std::u16string::npos);

  // Each case copies the baseline and changes a few fields, so the cases also show precedence:
  // disk overload beats the scheduler state, and a listen failure beats the UPnP text. With no
  // incoming connection, 51 outgoing gives NAT error and 50 gives nothing. With one incoming
  // connection, 6 outgoing gives Network OK and 5 gives nothing.
  struct Case {
    void (*set)(StatusInputs&);
    int part;
    const char16_t* text;
  } cases[] = {
      {[](StatusInputs& s) { s.disk_overloaded = true, s.scheduler_cell = 2; }, 1,
       u"Disk overloaded"},
      {[](StatusInputs& s) { s.scheduler_cell = 1; }, 1, u"Limited by scheduler"},
      {[](StatusInputs& s) { s.scheduler_cell = 2; }, 1, u"Stopped by scheduler"},
      {[](StatusInputs& s) { s.listening = false, s.upnp_port = 7000; }, 2, u"Listen error"},
      {[](StatusInputs& s) { s.upnp_port = 7000; }, 2, u"UPnP(7000)"},
      {[](StatusInputs& s) { s.upnp_port = 7000, s.incoming = 1; }, 2, u"UPnP(7000) OK"},
      {[](StatusInputs& s) { s.outgoing = 51; }, 2, u"NAT error"},
      {[](StatusInputs& s) { s.outgoing = 50; }, 2, u""},
      {[](StatusInputs& s) { s.incoming = 1, s.outgoing = 6; }, 2, u"Network OK"},
      {[](StatusInputs& s) { s.incoming = 1, s.outgoing = 5; }, 2, u""},
      {[](StatusInputs& s) { s.dht_enabled = false; }, 3, u"DHT: Disabled"},
      {[](StatusInputs& s) { s.dht_bootstrap = 30; }, 3, u"DHT: Waiting to log in"},
      {[](StatusInputs& s) { s.dht_bootstrap = -1, s.dht_nodes = 8; }, 3, u"DHT: 8 peers (Login)"},
      {[](StatusInputs& s) { s.dht_lookups = 1; }, 3, u"DHT: 120 peers (Updating)"},
  };
  for (const Case& c : cases) {
    StatusInputs s = in;
    c.set(s);
    EXPECT_EQ(status_texts(s)[size_t(c.part)], std::u16string(c.text));
  }
}

TEST(RateMenu, EntriesSeparatorsAndLimit) {
  // The empty item between two commas becomes a separator, and 0 is labelled Unlimited.
  const auto e = parse_rate_menu(u"0,,10");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(rate_menu_label(e[0].kbps), u"Unlimited");
  EXPECT_TRUE(e[1].separator);
  EXPECT_FALSE(e[2].separator);
  EXPECT_EQ(rate_menu_label(e[2].kbps), u"10 kB/s");

  std::u16string many;
  // Forty entries are cut down to kRateMenuMax. Spaces around a number are trimmed, and empty text
  // gives no entries.
  for (int i = 0; i < 40; ++i) many += u"1,";
  EXPECT_EQ(parse_rate_menu(many).size(), kRateMenuMax);
  EXPECT_EQ(parse_rate_menu(u" 5 , 20").back().kbps, 20);
  EXPECT_TRUE(parse_rate_menu(u"").empty());
}

TEST(WebSearch, SelectedEngineAndEncodedQuery) {
  // Engines are name|url lines separated by CRLF. The empty middle line still parses as an entry
  // with an empty name.
  const std::u16string list = u"One|http://a.example/?q=\r\n\r\nTwo|http://b.example/s?x=";
  // The query is trimmed, an inner space becomes %20, and é is sent as its UTF-8 bytes in
  // lowercase hex.
  EXPECT_EQ(web_search_url(list, 0, u"  linux iso\t"), u"http://a.example/?q=linux%20iso");
  // The empty line is a separator, not an engine.
  EXPECT_EQ(web_search_url(list, 1, u"é"), u"http://b.example/s?x=%c3%a9");
  // The index counts only real engines, so index 1 is Two and index 2 is past the end. A blank
  // query and one of 1024 units give nothing, while 1023 units still work.
  EXPECT_FALSE(web_search_url(list, 2, u"x"));
  EXPECT_FALSE(web_search_url(list, 0, u" \t "));
  EXPECT_FALSE(web_search_url(list, 0, std::u16string(1024, u'a')));
  EXPECT_TRUE(web_search_url(list, 0, std::u16string(1023, u'a')));

  const auto engines = parse_search_list(list);
  ASSERT_EQ(engines.size(), 3u);
  EXPECT_EQ(engines[0].name, u"One");
  EXPECT_TRUE(engines[1].name.empty());
}

TEST(BossKey, VirtualKeyAndModifiers) {
  // The low byte is the virtual key and the high byte holds modifier bits: 0x03 sets shift and
  // ctrl, and 0x04 sets alt.
  const BossKey k = parse_boss_key(0x0342);  // Shift+Ctrl+B
  EXPECT_EQ(k.vk, 0x42);
  EXPECT_TRUE(k.shift);
  EXPECT_TRUE(k.ctrl);
  EXPECT_FALSE(k.alt);
  EXPECT_EQ(parse_boss_key(0).vk, 0);
  EXPECT_TRUE(parse_boss_key(0x0441).alt);
}

TEST(Tray, TooltipAndBalloons) {
  // The four counts appear as a(b) downloading, c(d) seeding on the line after the given name.
  const std::u16string tip = tray_tooltip(u"Kestrune 1.3.1 BETA", {1, 2, 3, 4}, 0, 0);
  EXPECT_EQ(tip.substr(0, 51), u"Kestrune 1.3.1 BETA\r\n1(2) downloading, 3(4) seeding");
  // An over-long first line is cut so that the whole tip stays at 127 units.
  EXPECT_EQ(tray_tooltip(std::u16string(200, u'x'), {}, 0, 0).size(), 127u);

  // notification_text builds the string that parse_balloon splits. The error kind sets the error
  // flag and names the file. The finished kind makes a sentence even with an empty message.
  Balloon b = parse_balloon(notification_text(kNotifyError, u"ubuntu", u"Disk full"));
  EXPECT_TRUE(b.error);
  EXPECT_EQ(b.title, u"Torrent Error");
  EXPECT_EQ(b.body, u"File: ubuntu\nDisk full");
  b = parse_balloon(notification_text(kNotifyFinished, u"debian", u""));
  EXPECT_FALSE(b.error);
  EXPECT_EQ(b.title, u"Download Complete");
  EXPECT_EQ(b.body, u"debian has finished downloading.");
  // Raw text splits at '|' into title and body, capped at 63 and 255 units.
  b = parse_balloon(std::u16string(100, u't') + u"|" + std::u16string(300, u'b'));
  EXPECT_EQ(b.title.size(), 63u);
  EXPECT_EQ(b.body.size(), 255u);
}

TEST(UiTimer, IntervalsAndDutiesOverThirtyTicks) {
  EXPECT_EQ(ui_tick_interval(0), 500u);
  EXPECT_EQ(ui_tick_interval(5), 10000u);
  EXPECT_EQ(ui_tick_interval(6), 1000u);

  // The first tick is special: it reports first and asks about the file association, but does not
  // refresh.
  UiTickSchedule s;
  TickInputs in;
  in.check_assoc = true;
  in.check_update = true;
  in.unix_now = 200000;
  // The last update check is 86401 seconds old, one second past a day, so an update check is due
  // on each thirtieth tick.
  in.last_update_check = 200000 - 86401;
  in.prevent_standby = true;
  in.any_active = true;
  TickDuties d = s.tick(in);
  EXPECT_TRUE(d.first);
  EXPECT_TRUE(d.ask_association);
  EXPECT_FALSE(d.refresh);
  int thirtieth = 0;
  // Refresh follows visibility and is off only at tick 45. The thirtieth duty fires at ticks 30
  // and 60, after which the counter has wrapped to 0.
  for (int i = 1; i <= 60; ++i) {
    in.visible = i != 45;
    d = s.tick(in);
    EXPECT_FALSE(d.first);
    EXPECT_EQ(d.refresh, i != 45);
    if (d.thirtieth) {
      ++thirtieth;
      EXPECT_EQ(i % 30, 0);
      EXPECT_TRUE(d.keep_awake);
      EXPECT_TRUE(d.update_check);
    }
  }
  EXPECT_EQ(thirtieth, 2);
  EXPECT_EQ(s.counter(), 0);

  // A fresh schedule is on its first tick again, but with automation set it does not ask about the
  // association.
  UiTickSchedule automation;
  in.automation = true;
  EXPECT_FALSE(automation.tick(in).ask_association);
}

TEST(Festive, OnlyOnTheTwoDaysWhenThePointerMoves) {
  // The baseline is 24 December at 14:00 with the pointer moved from 12 to 10. Each variant
  // changes one input, and each change stops the trigger.
  FestiveInputs in;
  in.local.month = 12;
  in.local.day = 24;
  in.local.hour = 14;
  in.mouse_x = 10;
  in.prev_mouse_x = 12;
  EXPECT_TRUE(festive_due(in));
  FestiveInputs f = in;
  f.local.hour = 21;
  EXPECT_FALSE(festive_due(f));
  f = in, f.local.day = 26;
  EXPECT_FALSE(festive_due(f));
  f = in, f.prev_mouse_x.reset();
  EXPECT_FALSE(festive_due(f));
  f = in, f.prev_mouse_x = 10;
  EXPECT_FALSE(festive_due(f));
  f = in, f.extras = kExtrasFestiveDone;
  EXPECT_FALSE(festive_due(f));
  f = in, f.automation = true;
  EXPECT_FALSE(festive_due(f));
}

}  // namespace
}  // namespace ke
