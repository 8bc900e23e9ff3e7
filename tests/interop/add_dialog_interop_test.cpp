// A torrent added the way the "Add new torrent" dialog adds it, with two of its files
// unticked, downloads only the other files from a python3-libtorrent seeder on loopback.
// Kestrune runs in this process and dials the seeder; each has its own fresh address.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "session/engine_api.h"
#include "tests/interop/interop_util.h"
#include "tests/support/temp_dir.h"
#include "ui/add_torrent_model.h"

namespace ke::test {
namespace {

constexpr int kWaitSeconds = 60;

// What the dialog does on OK with the rows of the files named in `g_untick` cleared.
std::vector<std::u16string> g_untick;
std::u16string g_save;

bool answer_like_the_dialog(const PendingTorrent& t, AddChoices* choices) {
  std::vector<std::u16string> history = {g_save};
  AddForm form = add_form(t, *choices, history);
  for (size_t row = 0; row < t.files.size(); ++row)
    for (const std::u16string& name : g_untick)
      if (t.files[row].path == name) form.ticked[row] = false;
  form.start = true;
  *choices = add_choices(form);
  return true;
}

TEST(AddDialogInterop, UntickedFilesAreNotDownloaded) {
  const std::string python = python_with("libtorrent");
  if (python.empty()) GTEST_SKIP() << "python3-libtorrent not installed";
  TempDir tmp;
  // Whole pieces per file, so that no piece is shared by a wanted and an unticked file
  // whatever order the maker puts them in.
  constexpr size_t kPiece = 65536;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Show/a.bin", random_bytes(2 * kPiece, 21)},
      {"Show/b.bin", random_bytes(kPiece, 22)},
      {"Show/c.bin", random_bytes(3 * kPiece, 23)},
      {"Show/d.bin", random_bytes(kPiece, 24)}};
  for (const auto& [name, bytes] : files) tmp.write("seed/" + name, bytes);
  tmp.write("make.py", kLibtorrentMake);
  const RunResult made = run_program({python, tmp.file("make.py"), tmp.file("seed/Show"),
                                      tmp.file("show.torrent"), std::to_string(kPiece)});
  ASSERT_EQ(made.status, 0) << made.err;

  const Endpoint seed = fresh_endpoint();
  tmp.write("lt_peer.py", kLibtorrentPeer);
  Background seeder;
  ASSERT_TRUE(seeder.start({python, tmp.file("lt_peer.py"), "seed", tmp.file("show.torrent"),
                            tmp.file("seed"), seed.ip, std::to_string(seed.port)},
                           tmp.file("seeder.log")));
  ASSERT_TRUE(seeder.wait_for("ready", kWaitSeconds)) << seeder.log();

  EngineConfig config;
  const Endpoint self = fresh_endpoint();
  config.settings = {{"dht", "0"},
                     {"net.bind_ip", self.ip},
                     {"bind_port", std::to_string(self.port)},
                     {"torrents_start_stopped", "0"}};
  std::u16string error;
  ASSERT_EQ(engine_start(config, &error), 0) << wide_to_utf8(error);
  g_untick = {u"b.bin", u"c.bin"};
  g_save = tmp.wfile("get");
  AddAnswers answers;
  answers.ask_location = answer_like_the_dialog;
  engine_set_add_answers(answers);
  TorrentId id{};
  bool existing = false;
  ASSERT_TRUE(engine_add_with_questions(tmp.wfile("show.torrent"), 0, u"", &id, &existing));
  in_addr seed_addr{};
  ASSERT_EQ(inet_pton(AF_INET, seed.ip.c_str(), &seed_addr), 1);
  ASSERT_TRUE(engine_add_peer(id, ntohl(seed_addr.s_addr), uint16_t(seed.port)));

  TorrentSnapshot s;
  for (int i = 0; i < kWaitSeconds * 10; ++i) {
    ASSERT_TRUE(engine_snapshot(id, &s));
    if (s.complete) break;
    engine_wait(100);
  }
  EXPECT_TRUE(s.complete) << wide_to_utf8(s.status) << "\n" << seeder.log();
  EXPECT_EQ(s.wanted_size, 3 * kPiece);
  EXPECT_LT(s.downloaded, s.total_size);
  engine_set_add_answers({});
  engine_stop();

  // The torrent's folder is the save path itself (as the dialog proposes it: folder + name).
  EXPECT_TRUE(tmp.read("get/Show/a.bin") == files[0].second) << "a.bin differs";
  EXPECT_TRUE(tmp.read("get/Show/d.bin") == files[3].second) << "d.bin differs";
  EXPECT_FALSE(tmp.exists("get/Show/b.bin"));
  EXPECT_FALSE(tmp.exists("get/Show/c.bin"));
}

}  // namespace
}  // namespace ke::test
