// rss.dat: one bencoded dictionary of feeds, filters and history, keys sorted, texts in
// UTF-8. Items are not stored: the next fetch brings them back.
#include <string>

#include "bencode/bencode.h"
#include "foundation/files.h"
#include "rss/rss.h"
#include "session/settings.h"

namespace ke {
namespace {

// A key that gives no text reads as an empty string.
std::u16string text_of(const BencValue* dict, std::string_view key) {
  const char16_t* t = dict_get_wstring(dict, key);
  return t ? std::u16string(t) : std::u16string();
}

void set_int(BencValue* dict, std::string_view key, int64_t n) {
  benc_set_int(dict_set(dict, key), n);
}

void set_text(BencValue* dict, std::string_view key, const std::u16string& text) {
  benc_set_wstring(dict_set(dict, key), text.c_str());
}

// A new list under `key` of the dictionary.
BencValue* new_list(BencValue* dict, std::string_view key) {
  BencValue* list = dict_set(dict, key);
  benc_make_list(list);
  return list;
}

// A new empty dictionary at the end of the list.
BencValue* append_dict(BencValue* list) {
  BencValue* d = list_append(list);
  benc_make_dict(d);
  return d;
}

// Calls `each` for every dictionary of the list under `key`; other elements are skipped.
template <class F>
void for_each_dict(const BencValue* top, std::string_view key, F each) {
  const BencValue* list = dict_get_list(top, key);
  // A missing list gives null and the loop does not run; elements that are not dictionaries are
  // skipped.
  for (size_t i = 0; list && i < list->count; ++i)
    if (const BencValue* d = list_get_dict(list, i)) each(d);
}

}  // namespace

void rss_load(RssState& s, std::u16string_view path) {
  // The lists are cleared first, so a load that fails leaves them empty. The state now matches the
  // file, so the history is not dirty.
  s.feeds.clear();
  s.filters.clear();
  s.history.clear();
  s.history_dirty = false;
  BencValue top;
  if (!load_state_file(path, &top)) return;

  for_each_dict(&top, "feeds", [&](const BencValue* d) {
    RssFeed& f = s.feeds.emplace_back();
    // Masking with 1 folds any stored integer to 0 or 1. A missing key gives 0, a disabled feed,
    // although new feeds start enabled.
    f.enabled = uint8_t(dict_get_int(d, "enabled", 0) & 1);
    f.ident = uint32_t(dict_get_int(d, "ident", 0));
    f.feed_line = text_of(d, "url");
    // next_ident is only raised here, never lowered: with idents 3 and 7 read and next_ident at 5,
    // it becomes 7, and the next feed gets 8.
    if (f.ident > s.next_ident) s.next_ident = f.ident;
  });
  for_each_dict(&top, "filters", [&](const BencValue* d) {
    RssFilter& f = s.filters.emplace_back();
    f.directory = text_of(d, "directory");
    f.enabled = uint8_t(dict_get_int(d, "enabled", 0) & 1);
    f.episode_filter = uint8_t(dict_get_int(d, "episode_filter", 0) & 1);
    f.episode_filter2 = text_of(d, "episode_filter2");
    // A missing feed or quality reads as 0, not as the "any" value -1.
    f.feed = dict_get_int(d, "feed", 0);
    f.label = text_of(d, "label");
    f.match_prefix = uint8_t(dict_get_int(d, "match_prefix", 0) & 1);
    f.name = text_of(d, "name");
    f.quality = dict_get_int(d, "quality", 0);
  });
  for_each_dict(&top, "history", [&](const BencValue* d) {
    // The timestamp is read with the 64-bit getter, because it holds Unix seconds.
    s.history.push_back({text_of(d, "name"), dict_get_int64(d, "timestamp", 0)});
  });
}

bool rss_save(RssState& s, std::u16string_view path, bool force) {
  // Without force, only a history change causes a write; feed and filter edits need force.
  // Skipping the write counts as success.
  if (!force && !s.history_dirty) return true;
  BencValue top;
  benc_make_dict(&top);

  BencValue* feeds = new_list(&top, "feeds");
  for (const RssFeed& f : s.feeds) {
    BencValue* d = append_dict(feeds);
    set_int(d, "enabled", f.enabled);
    set_int(d, "ident", f.ident);
    set_text(d, "url", f.feed_line);
  }
  BencValue* filters = new_list(&top, "filters");
  for (const RssFilter& f : s.filters) {
    BencValue* d = append_dict(filters);
    set_text(d, "directory", f.directory);
    set_int(d, "enabled", f.enabled);
    set_int(d, "episode_filter", f.episode_filter);
    set_text(d, "episode_filter2", f.episode_filter2);
    set_int(d, "feed", f.feed);
    set_text(d, "label", f.label);
    set_int(d, "match_prefix", f.match_prefix);
    set_text(d, "name", f.name);
    set_int(d, "quality", f.quality);
  }
  BencValue* history = new_list(&top, "history");
  for (const RssHistoryEntry& h : s.history) {
    BencValue* d = append_dict(history);
    set_text(d, "name", h.name);
    set_int(d, "timestamp", h.timestamp);
  }

  std::string bytes = bencode(top);
  // When the write fails, the dirty flag is left set, so a later unforced save tries again.
  if (!save_atomic(path, bytes.data(), bytes.size())) return false;
  s.history_dirty = false;
  return true;
}

}  // namespace ke
