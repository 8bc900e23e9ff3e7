// The metainfo of a new torrent, saving it, and handing it to the session as a seed.
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "bencode/bencode.h"
#include "foundation/files.h"
#include "foundation/random.h"
#include "maker/maker.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "session/engine_api.h"

namespace ke {

namespace {

constexpr char kCreatedBy[] = "Kestrune/131B";

// Copies the view into an owned string so that benc_set_wstring gets a null-terminated string; the
// views passed here point into the middle of the trackers text or of a file path, so they do not
// end at a terminator.
void set_text(BencValue* slot, std::u16string_view text) {
  const std::u16string copy(text);
  benc_set_wstring(slot, copy.c_str());
}

}  // namespace

// Splits the text at '\n' and drops one trailing '\r' from each line. A run of non-empty lines
// forms one tier and a blank line closes it, so "a\nb\n\nc" gives {a, b} and {c}; several blank
// lines in a row open no empty tier. The views point into the caller's text, which must outlive
// the result.
std::vector<std::vector<std::u16string_view>> maker_tracker_tiers(std::u16string_view text) {
  std::vector<std::vector<std::u16string_view>> tiers;
  bool tier_open = false;
  while (!text.empty()) {
    size_t end = text.find(u'\n');
    std::u16string_view line = text.substr(0, end);
    text = end == text.npos ? std::u16string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (line.empty()) {
      tier_open = false;
      continue;
    }
    if (!tier_open) tiers.emplace_back();
    tier_open = true;
    tiers.back().push_back(line);
  }
  return tiers;
}

namespace {

// "announce" and "announce-list" from the trackers text. A single URL gives no list.
void add_trackers(BencValue& root, std::u16string_view text) {
  const std::vector<std::vector<std::u16string_view>> tiers = maker_tracker_tiers(text);
  size_t urls = 0;
  for (const auto& tier : tiers) urls += tier.size();
  if (urls == 0) return;
  // tiers[0][0] exists: urls is above zero, and a tier is only opened together with a line pushed
  // into it.
  set_text(dict_set(&root, "announce"), tiers[0][0]);
  // Two or more URLs, even within one tier, add an announce-list holding every tier, so the first
  // URL appears in both keys.
  if (urls < 2) return;
  BencValue list;
  benc_make_list(&list);
  for (const auto& tier : tiers) {
    BencValue* inner = list_append(&list);
    benc_make_list(inner);
    for (std::u16string_view url : tier) set_text(list_append(inner), url);
  }
  *dict_set(&root, "announce-list") = std::move(list);
}

// One dictionary per file in layout order, its path split into components.
void add_files(BencValue& info, const FileStorage& layout) {
  BencValue files;
  benc_make_list(&files);
  for (const FileEntry& f : layout.files) {
    BencValue* entry = list_append(&files);
    benc_make_dict(entry);
    benc_set_int(dict_set(entry, "length"), int64_t(f.size));
    BencValue* path = dict_set(entry, "path");
    benc_make_list(path);
    std::u16string_view rest = f.path;
    // Always appends at least one component: "a/b" gives "a" then "b", and a path with no slash
    // gives itself.
    for (;;) {
      const size_t slash = rest.find(u'/');
      set_text(list_append(path), rest.substr(0, slash));
      if (slash == rest.npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  *dict_set(&info, "files") = std::move(files);
}

std::u16string temp_name_for(std::u16string_view path) {
  char suffix[24];
  // Eight random hex digits plus ".part" after the destination name keep the temporary file in the
  // destination's folder, so the later rename stays within that folder.
  std::snprintf(suffix, sizeof suffix, ".%08x.part", unsigned(random_u32()));
  std::u16string temp(path);
  for (const char* p = suffix; *p; ++p) temp += char16_t(*p);
  return temp;
}

int write_all(std::u16string_view path, std::string_view bytes) {
  int fd = -1;
  int err = fs_open(path, {FsAccess::kReadWrite, FsCreate::kCreateAlways, false}, &fd);
  if (err != 0) return err;
  size_t done = 0;
  err = fs_write(fd, bytes.data(), bytes.size(), &done);
  // A write that reports success but stores fewer bytes counts as a full disk; the sync happens
  // before close so the data is on disk before the rename puts it in place.
  if (err == 0 && done != bytes.size()) err = kErrDiskFull;
  if (err == 0) err = fs_sync(fd);
  fs_close(fd);
  return err;
}

}  // namespace

std::string maker_metainfo(TorrentMaker& m, const MakerOptions& options,
                           int64_t creation_date) {
  const FileStorage& layout = *m.layout;
  BencValue info;
  benc_make_dict(&info);
  if (options.private_torrent) benc_set_int(dict_set(&info, "private"), 1);
  set_text(dict_set(&info, "name"), m.name);
  benc_set_int(dict_set(&info, "piece length"), m.piece_length);
  // The bencoded value adopts the digest buffer and m.digests becomes null, so the maker's
  // destructor no longer frees it.
  benc_adopt_bytes(dict_set(&info, "pieces"), std::exchange(m.digests, nullptr),
                   size_t(m.piece_count) * kSha1Size);
  if (m.is_folder) {
    add_files(info, layout);
  } else {
    benc_set_int(dict_set(&info, "length"), int64_t(layout.total_size));
  }

  BencValue root;
  benc_make_dict(&root);
  add_trackers(root, options.trackers);
  benc_set_cstring(dict_set(&root, "encoding"), "utf-8");
  benc_set_cstring(dict_set(&root, "created by"), kCreatedBy);
  if (!options.comment.empty()) set_text(dict_set(&root, "comment"), options.comment);
  benc_set_int(dict_set(&root, "creation date"), creation_date);
  *dict_set(&root, "info") = std::move(info);
  return bencode(root);
}

// Writes to a temporary file, then renames it onto the path; on any failure the temporary file is
// removed and the error returned. After the rename the parent folder is synced, using "." when the
// path has no folder part.
int maker_save(std::u16string_view path, std::string_view bytes, bool overwrite) {
  if (!overwrite && fs_exists(path)) return kErrFileExists;
  const std::u16string temp = temp_name_for(path);
  int err = write_all(temp, bytes);
  // Checked again at the last moment: the file may have appeared while we hashed.
  if (err == 0 && !overwrite && fs_exists(path)) err = kErrFileExists;
  if (err == 0) err = fs_rename(temp, path);
  if (err != 0) {
    (void)fs_unlink(temp);
    return err;
  }
  std::u16string folder(path);
  parent_of(folder);
  (void)fs_sync_dir(folder.empty() ? std::u16string(u".") : folder);
  return 0;
}

int maker_finish(TorrentMaker& m, const MakerOptions& options, int64_t creation_date,
                 std::u16string_view path, bool overwrite, std::string* bytes) {
  // A cancel or a failed piece returns its outcome before the metainfo is built, so the digests
  // stay with the maker.
  if (const int outcome = m.outcome.load(); outcome != 0) return outcome;
  std::string metainfo = maker_metainfo(m, options, creation_date);
  const int err = maker_save(path, metainfo, overwrite);
  // The bytes are handed back even when saving failed.
  if (bytes) *bytes = std::move(metainfo);
  return err;
}

bool maker_add_seed(const TorrentMaker& m, std::u16string_view torrent_path,
                    std::u16string* error) {
  AddOptions options;
  // The seed's save path is the layout's base path, the place the hashed files were read from.
  options.save_path = maker_save_location(m);
  options.seed = true;
  TorrentId id;
  if (!engine_add_torrent(torrent_path, options, &id, error)) return false;
  (void)engine_act(id, TorrentAction::kStart);
  return true;
}

}  // namespace ke
