// Hashing the pieces of a new torrent: one recheck-hash job per piece on the disk thread, at
// most kMakerMaxPending in flight, each with a SHA-1 context of the maker's own.
#include <cstring>

#include "foundation/memory.h"
#include "maker/maker.h"
#include "net/engine.h"
#include "platform/fs.h"
#include "storage/disk_thread.h"

namespace ke {

namespace {

void on_piece_hashed(DiskJob* job);

// Hands out the next piece, if any is left. False when every piece has been handed out.
bool hand_out(TorrentMaker& m) {
  const uint32_t i = m.next_piece.load(std::memory_order_relaxed);
  if (i >= m.piece_count) return false;
  DiskJob* job = disk_job_new(kJobRecheck, m.layout.get(), on_piece_hashed, &m);
  job->offset = uint64_t(i) * m.piece_length;
  job->length = int32_t(piece_size(*m.layout, i));
  Sha1& ctx = m.contexts[m.free_contexts[--m.free_count]];
  sha1_init(ctx);
  job->buffer = &ctx;
  job->extra2 = i;
  m.next_piece.store(i + 1, std::memory_order_release);
  disk_submit(job);
  return true;
}

// Where disk_collect runs, after pending_jobs has been lowered for this job.
void on_piece_hashed(DiskJob* job) {
  auto& m = *static_cast<TorrentMaker*>(job->context);
  auto* ctx = static_cast<Sha1*>(job->buffer);
  const uint32_t piece = job->extra2;
  if (m.outcome.load() == 0) {
    int expected = 0;
    if (job->result == 0) {
      sha1_final(*ctx, reinterpret_cast<uint8_t*>(m.digests) + size_t(piece) * kSha1Size);
    } else if (m.outcome.compare_exchange_strong(expected, job->result)) {
      m.failed_piece = piece;
    }
  }
  m.free_contexts[m.free_count++] = uint8_t(ctx - m.contexts);
  if (m.outcome.load() == 0) {
    while (m.layout->pending_jobs.load() < kMakerMaxPending && hand_out(m)) {
    }
  }
  if (m.layout->pending_jobs.load() == 0) m.drained.store(true);
}

}  // namespace

TorrentMaker::TorrentMaker() = default;

TorrentMaker::~TorrentMaker() {
  if (digests) mem_free(digests);
}

void maker_start(TorrentMaker& m) {
  EngineLock lock;
  if (m.digests) mem_free(m.digests);
  m.digests = static_cast<char*>(mem_alloc(size_t(m.piece_count) * kSha1Size));
  for (int32_t i = 0; i < kMakerMaxPending; ++i) m.free_contexts[i] = uint8_t(i);
  m.free_count = kMakerMaxPending;
  m.failed_piece = 0;
  m.outcome.store(0);
  m.drained.store(false);
  m.next_piece.store(0);
  // The whole pipeline at once: the completions, which hand out the rest, run under the
  // engine lock held here, so they cannot interleave with this.
  while (m.layout->pending_jobs.load() < kMakerMaxPending && hand_out(m)) {
  }
  if (m.next_piece.load() == 0) m.drained.store(true);
}

void maker_cancel(TorrentMaker& m, int why) {
  if (why == kMakerClosed) {
    // Closing wins over everything: the window goes once the jobs have drained.
    m.outcome.store(kMakerClosed);
    return;
  }
  int expected = 0;
  m.outcome.compare_exchange_strong(expected, why);
}

uint32_t maker_pieces_done(const TorrentMaker& m) {
  const uint32_t out = m.next_piece.load(std::memory_order_acquire);
  const int32_t pending = m.layout ? m.layout->pending_jobs.load() : 0;
  return pending > 0 && uint32_t(pending) <= out ? out - uint32_t(pending) : out;
}

uint32_t maker_progress(const TorrentMaker& m) {
  return m.piece_count ? uint32_t(uint64_t(maker_pieces_done(m)) * 100 / m.piece_count) : 0;
}

MakerError maker_hash_error(const TorrentMaker& m) {
  const FileStorage& st = *m.layout;
  const int code = m.outcome.load();
  const uint64_t begin = uint64_t(m.failed_piece) * m.piece_length;
  const uint64_t end = begin + piece_size(st, m.failed_piece);
  const FileEntry* first = nullptr;
  for (const FileEntry& e : st.files) {
    if (e.offset + e.size < begin || (e.offset + e.size == begin && e.size > 0)) continue;
    if (e.offset >= end) break;
    if (!first) first = &e;
    int fd = -1;
    if (const int err = fs_open(file_path(st, e), FsOpenFlags(), &fd); err != 0)
      return {err, file_path(st, e)};
    fs_close(fd);
  }
  return {code, first ? file_path(st, *first) : m.source_path};
}

}  // namespace ke
