// Torrents with more files than the process may keep open: the storage writes, hashes and
// checks them all with a low descriptor limit, through the handle cache.
#include "storage/handle_cache.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/sha1.h"
#include "storage/disk_thread.h"
#include "storage/file_storage.h"
#include "tests/support/temp_dir.h"

namespace ke {
namespace {

TEST(HandleCache, BoundLeavesHalfTheDescriptorsToTheRest) {
  const struct {
    uint64_t limit;
    size_t bound;
  } cases[] = {{0, 4}, {8, 4}, {256, 128}, {1024, 512}, {1u << 20, 2048}, {UINT64_MAX, 2048}};
  for (const auto& c : cases) EXPECT_EQ(handle_cache_bound_for(c.limit), c.bound) << c.limit;
}

TEST(HandleCache, LeastRecentlyUsedHandleClosesFirst) {
  test::TempDir tmp;
  FileStorage st;
  for (const char16_t* name : {u"a", u"b", u"c"}) add_file(st, name, 10);
  set_directory_name(st, u"Three");
  set_piece_length(st, 16);
  set_save_path(st, tmp.wpath());
  const std::string data(30, 'x');
  ASSERT_EQ(storage_io(st, (void*)data.data(), 0, 30, kIoWrite), 0);
  close_files(st, -1);
  ASSERT_EQ(handle_cache_open_count(), 0u);

  handle_cache_set_bound(2);
  char buf[10];
  for (uint64_t at : {0, 10, 0, 20})  // a, b, a again, then c needs room
    ASSERT_EQ(storage_io(st, buf, at, 10, kIoRead), 0) << at;
  EXPECT_EQ(handle_cache_open_count(), 2u);
  EXPECT_NE(st.files[0].handle, kInvalidFile);
  EXPECT_EQ(st.files[1].handle, kInvalidFile);
  EXPECT_NE(st.files[2].handle, kInvalidFile);
  close_files(st, -1);
  EXPECT_EQ(handle_cache_open_count(), 0u);
  handle_cache_set_bound(0);
}

uint8_t g_have[1024];
int g_bad_results = 0;

void count_result(DiskJob* job) {
  if (job->result != 0) ++g_bad_results;
}

// Runs in a child process, whose descriptor limit (soft and hard) drops to `limit`: writes
// `count` small files in 16 KiB blocks, hashes every piece with recheck jobs on the disk
// module (the hash crew included) and checks the files. The handle cache's bound is derived
// from the limit when `bound` is 0. Returns 0 when every piece reads back as written.
int many_files_child(size_t count, uint64_t limit, size_t bound) {
  test::TempDir tmp;
  const struct rlimit r = {rlim_t(limit), rlim_t(limit)};
  if (setrlimit(RLIMIT_NOFILE, &r) != 0) return 10;
  handle_cache_set_bound(bound);
  disk_reset_for_test();
  FileStorage st;
  std::string data;
  for (size_t i = 0; i < count; ++i) {
    const size_t size = 1 + i % 61;
    const std::string name = "d" + std::to_string(i % 20) + "/f" + std::to_string(i);
    add_file(st, std::u16string(name.begin(), name.end()), size);
    for (size_t k = 0; k < size; ++k) data.push_back(char(i * 31 + k));
  }
  set_directory_name(st, u"Many");
  set_piece_length(st, 1024);
  set_save_path(st, tmp.wpath());
  for (uint64_t at = 0; at < data.size(); at += 16384) {
    const uint32_t n = uint32_t(std::min<uint64_t>(16384, data.size() - at));
    if (storage_io(st, data.data() + at, at, n, kIoWrite) != 0) return 11;
  }
  close_files(st, -1);

  std::vector<Sha1> contexts(st.num_pieces);
  for (uint32_t p = 0; p < st.num_pieces; ++p) {
    sha1_init(contexts[p]);
    DiskJob* j = disk_job_new(kJobRecheck, &st, count_result, nullptr);
    j->offset = uint64_t(p) * st.piece_length;
    j->length = int32_t(piece_size(st, p));
    j->buffer = &contexts[p];
    disk_submit(j);
  }
  (void)disk_run_once();
  if (disk_collect() != int(st.num_pieces) || g_bad_results != 0) return 12;
  if (handle_cache_open_count() > handle_cache_bound()) return 13;
  for (uint32_t p = 0; p < st.num_pieces; ++p) {
    uint8_t got[kSha1Size], want[kSha1Size];
    sha1_final(contexts[p], got);
    sha1_digest(data.data() + size_t(p) * st.piece_length, piece_size(st, p), want);
    if (memcmp(got, want, kSha1Size) != 0) return 14;
  }
  memset(g_have, 0xFF, sizeof g_have);
  if (!check_files(st, g_have)) return 15;
  close_files(st, -1);
  return 0;
}

TEST(HandleCache, FiveThousandFilesUnderADescriptorLimitOf256) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Derived from the limit, and a bound set far above what the limit allows: opens then run
  // out of descriptors, and the cache closes some of its own and tries again.
  for (size_t bound : {size_t(0), size_t(4096)}) {
    SCOPED_TRACE(bound);
#ifdef KESTRUNE_SANITIZED
    // UBSan tests whether memory is readable through a pipe, and with every descriptor taken
    // it reports the hash crew's thread start as undefined behaviour. The default build runs
    // the case where opens run out.
    if (bound != 0) continue;
#endif
    EXPECT_EXIT(_exit(many_files_child(5000, 256, bound)), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace ke
