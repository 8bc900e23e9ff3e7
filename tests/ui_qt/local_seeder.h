// A local swarm for the window's download tests and screenshots: random data and its
// .torrent in a temporary folder, and kestrune-cli seeding it at 127.0.0.2 (an address of
// its own: peers are known by address), running the swarm's tracker and sending at a
// bounded rate, so a download is seen under way before it completes.
#pragma once

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "tests/app/program_instance.h"
#include "tests/support/torrent_builder.h"
#include "tests/support/temp_dir.h"

namespace ke::test {

struct LocalSeeder {
  std::string data;
  std::string torrent;  // path of the .torrent
  std::unique_ptr<Instance> seeder;
};

// Writes src/<name> (`size` random bytes) and in/<name>.torrent, and starts the seeder;
// a null seeder when it did not come up.
inline LocalSeeder start_local_seeder(TempDir& tmp, const std::string& name, size_t size,
                                      int max_ul_rate_kb) {
  LocalSeeder s;
  s.data.resize(size);
  std::mt19937 random{uint32_t(size)};
  for (char& c : s.data) c = char(random());
  const uint16_t port = free_port();
  const std::string tracker = "http://127.0.0.2:" + std::to_string(port) + "/announce";
  tmp.write("src/" + name, s.data);
  tmp.write("in/" + name + ".torrent", make_torrent(name, s.data, tracker, 65536));
  tmp.write("seeder/.keep", "");
  s.torrent = tmp.file("in/" + name + ".torrent");
  s.seeder = std::make_unique<Instance>(
      tmp.file("seeder"),
      std::vector<std::string>{"download", "--seed", s.torrent, tmp.file("src"), "--bind",
                               "127.0.0.2", "--port", std::to_string(port), "--set",
                               "bt.enable_tracker=1", "--set",
                               "max_ul_rate=" + std::to_string(max_ul_rate_kb)},
      std::string(KESTRUNE_BIN_DIR) + "/kestrune-cli");
  if (!s.seeder->wait_ready(std::chrono::seconds(30), "listening:")) s.seeder.reset();
  return s;
}

}  // namespace ke::test
