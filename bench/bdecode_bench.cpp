// Parsing and encoding throughput on a generated resume-like file of about 5 MB: one
// dictionary holding a dictionary per torrent with strings, integers, a piece bitfield and
// a tracker list.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bencode/bencode.h"

namespace {

std::string make_resume(size_t torrents) {
  ke::BencValue root;
  ke::benc_make_dict(&root);
  // A xorshift generator with a fixed seed, so every run builds the same file.
  uint32_t x = 88172645u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (size_t t = 0; t < torrents; ++t) {
    // Each torrent's dictionary is keyed by 20 random bytes.
    std::string hash(20, '\0');
    for (auto& c : hash) c = char(next());
    ke::BencValue* d = ke::dict_set(&root, hash);
    ke::benc_make_dict(d);
    ke::benc_set_int(ke::dict_set(d, "added_on"), 1700000000 + int64_t(next() % 100000));
    ke::benc_set_int(ke::dict_set(d, "downloaded"), int64_t(next()) << 8);
    ke::benc_set_int(ke::dict_set(d, "uploaded"), int64_t(next()) << 4);
    ke::benc_set_int(ke::dict_set(d, "seedtime"), next() % 1000000);
    ke::benc_set_int(ke::dict_set(d, "order"), int64_t(t));
    ke::benc_set_string(ke::dict_set(d, "path"),
                        "/home/user/Downloads/Some.Linux.Distribution-" + std::to_string(t));
    ke::benc_set_string(ke::dict_set(d, "caption"), "Some Linux Distribution " +
                                                        std::to_string(t) + " DVD image");
    // 700 random bytes stand for the piece bitfield and make up most of each entry's size.
    std::string bits(700, '\0');
    for (auto& c : bits) c = char(next());
    ke::benc_set_string(ke::dict_set(d, "have"), bits);
    std::string prio(40, '\x08');
    ke::benc_set_string(ke::dict_set(d, "prio"), prio);
    ke::BencValue* trackers = ke::dict_set(d, "trackers");
    ke::benc_make_list(trackers);
    for (int i = 0; i < 3; ++i)
      ke::benc_set_string(ke::list_append(trackers),
                          "http://tracker" + std::to_string(i) + ".example.org:6969/announce");
  }
  return ke::bencode(root);
}

const std::string& resume_file() {
  // Built once on first use, for 5000 torrents, and shared by both benchmarks, so generation is
  // never timed.
  static const std::string data = make_resume(5000);
  return data;
}

void BM_BdecodeResume(benchmark::State& state) {
  const std::string& data = resume_file();
  for (auto _ : state) {
    // A fresh value each iteration, so building and destroying the tree is timed along with the
    // parse.
    ke::BencValue v;
    const bool ok = ke::bdecode_all(data.data(), data.size(), &v);
    benchmark::DoNotOptimize(ok);
  }
  // Throughput is the file's size times the iterations.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.counters["file_bytes"] = double(data.size());
}
BENCHMARK(BM_BdecodeResume)->Unit(benchmark::kMillisecond);

void BM_BencodeResume(benchmark::State& state) {
  const std::string& data = resume_file();
  ke::BencValue v;
  // The file is decoded once outside the loop, so only encoding is timed.
  if (!ke::bdecode_all(data.data(), data.size(), &v)) {
    state.SkipWithError("generated file does not parse");
    return;
  }
  for (auto _ : state) {
    std::string out = ke::bencode(v);
    benchmark::DoNotOptimize(out.data());
  }
  // The count uses the generated file's size for each encode.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_BencodeResume)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
