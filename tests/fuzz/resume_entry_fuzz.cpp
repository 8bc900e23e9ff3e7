// One torrent's resume entry from arbitrary bytes, applied to a small torrent of three files
// (the entry's "info" and "path" are made to match, so every other field is reached): the
// piece state must stay consistent, every restored piece must keep a block to fetch, and the
// entry saved from the result must restore the same pieces and blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bencode/bencode.h"
#include "net/engine.h"
#include "session/metainfo.h"
#include "session/peer_record.h"
#include "session/piece_state.h"
#include "session/resume_data.h"
#include "session/settings.h"
#include "session/torrent.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Three files over five pieces of 32 KiB (two blocks each), the last piece short.
const std::string& metainfo() {
  static const std::string bytes = [] {
    ke::BencValue top;
    ke::benc_make_dict(&top);
    ke::benc_set_cstring(ke::dict_set(&top, "announce"), "http://t.test/announce");
    ke::BencValue* info = ke::dict_set(&top, "info");
    ke::benc_make_dict(info);
    ke::BencValue* files = ke::dict_set(info, "files");
    ke::benc_make_list(files);
    for (int64_t size : {40000, 70000, 50000}) {
      ke::BencValue* f = ke::list_append(files);
      ke::benc_make_dict(f);
      ke::benc_set_int(ke::dict_set(f, "length"), size);
      ke::BencValue* path = ke::dict_set(f, "path");
      ke::benc_make_list(path);
      ke::benc_set_string(ke::list_append(path), std::to_string(size));
    }
    ke::benc_set_cstring(ke::dict_set(info, "name"), "F");
    ke::benc_set_int(ke::dict_set(info, "piece length"), 32768);
    ke::benc_set_string(ke::dict_set(info, "pieces"), std::string(5 * 20, 'h'));
    return ke::bencode(top);
  }();
  return bytes;
}

std::unique_ptr<ke::Torrent> fresh() {
  auto t = std::make_unique<ke::Torrent>();
  require(ke::read_metainfo(*t, metainfo().data(), metainfo().size()));
  t->torrent_file = u"/nonexistent-kestrune-fuzz/F.torrent";
  return t;
}

void check(const ke::Torrent& t) {
  require(ke::piece_state_check(t));
  for (const ke::PartialPiece* pp : t.partials) require(pp->unwritten >= 1);
  for (const ke::PeerRecord* p : t.peers) require(p->ip != 0 && p->port != 0 && p->resumed);
  require(t.block_size >= 1024 && t.block_size <= 131072);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ke::BencValue entry;
  if (!ke::bdecode_all(data, size, &entry) || !entry.is_dict()) return 0;
  static const bool once = [] {
    ke::settings_init();
    return true;
  }();
  (void)once;
  ke::EngineLock lock;
  std::unique_ptr<ke::Torrent> t = fresh();
  ke::benc_set_bytes(ke::dict_set(&entry, "info"), t->info_hash.data(), t->info_hash.size());
  if (!ke::dict_get_string(&entry, "path"))
    ke::benc_set_cstring(ke::dict_set(&entry, "path"), "/nonexistent-kestrune-fuzz/F");
  (void)ke::apply_resume_entry(*t, entry);
  check(*t);

  ke::BencValue saved;
  ke::build_resume_entry(*t, false, &saved);
  std::unique_ptr<ke::Torrent> again = fresh();
  (void)ke::apply_resume_entry(*again, saved);
  check(*again);
  require(again->have == t->have && again->num_have == t->num_have);
  require(again->storage->slot_to_piece == t->storage->slot_to_piece);
  require(again->done_bytes == t->done_bytes);
  require(again->peers.size() == t->peers.size());
  return 0;
}
