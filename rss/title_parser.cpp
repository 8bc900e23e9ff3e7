// The title parser works in place on the 8-bit title, one word at a time: numbers that name
// a season and episode are taken out, known release words set the quality and are dropped,
// and the rest is copied as the show's name.
#include "rss/title_parser.h"

#include <strings.h>

#include <cstring>

namespace ke {
namespace {

bool is_separator(char c) {
  return c == 0 || c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == ':' ||
         c == '[' || c == ']';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

struct TitleWord {
  const char* text;
  uint8_t quality;  // 0: none
  bool skip_dash;   // a "-GROUP" suffix after it goes too
  bool ends_name;   // after more than two copied separators, nothing after it is the name
};

// Tried in this order; the first whose text starts the word wins.
constexpr TitleWord kTitleWords[] = {
    {"hdtv", 1, true, false},   {"tvrip", 2, true, false},   {"dvdrip", 3, true, false},
    {"dvbrip", 6, true, false}, {"dsrip", 5, true, false},   {"dsr", 5, true, false},
    {"svcd", 4, true, false},   {"pdtv", 7, true, false},    {"ac3.5.1", 0, false, false},
    {"ws", 0, false, false},    {"proper", 0, false, false}, {"xvid", 0, true, true},
};

const TitleWord* title_word_at(const char* text) {
  for (const TitleWord& w : kTitleWords)
    if (strncasecmp(text, w.text, std::strlen(w.text)) == 0) return &w;
  return nullptr;
}

// Decimal digits at p (after blanks when allowed): the end of the digits, or null when there
// are none.
template <class C>
const C* read_number(const C* p, bool blanks, uint32_t* out) {
  if (blanks)
    while (*p == ' ' || *p == '\t') ++p;
  if (!(*p >= '0' && *p <= '9')) return nullptr;
  uint32_t n = 0;
  while (*p >= '0' && *p <= '9') n = n * 10 + uint32_t(*p++ - '0');
  *out = n;
  return p;
}

// "dd.dd.dd"
bool is_dotted_date(const char* p) {
  return is_digit(p[0]) && is_digit(p[1]) && p[2] == '.' && is_digit(p[3]) && is_digit(p[4]) &&
         p[5] == '.' && is_digit(p[6]) && is_digit(p[7]);
}

}  // namespace

const char16_t* rss_quality_name(int32_t q) {
  static const char16_t* const kNames[kRssQualityCount] = {u"HDTV",  u"TVRip",  u"DVDRip", u"SVCD",
                                                           u"DSRip", u"DVBRip", u"PDTV"};
  return q >= 1 && q <= kRssQualityCount ? kNames[q - 1] : u"";
}

void parse_title(char* title, RssItem* item) {
  const bool has_blank = std::strchr(title, ' ') != nullptr;
  bool has_upper = false;
  for (const char* p = title; *p; ++p) has_upper |= (*p >= 'A' && *p <= 'Z');

  bool season_known = false, episode_known = false;
  uint32_t season = 0, episode = 0, range_end = 0;
  int32_t quality = 0;
  int copied_separators = 0;
  char* in = title;
  char* out = title;  // never ahead of `in`
  while (*in) {
    uint32_t n = 0;
    if (!season_known && (*in == 'S' || *in == 's')) {  // S01, Season 1
      const char* p = in + 1;
      if (strncasecmp(p, "eason", 5) == 0) p += 5;
      if (const char* end = read_number(p, true, &n)) {
        season = n;
        season_known = true;
        in += end - in;
      }
    }
    if (!episode_known && (*in == 'E' || *in == 'e')) {  // E05, Episode 5, E05-E07
      const char* p = in + 1;
      if (strncasecmp(p, "pisode", 6) == 0) p += 6;
      if (const char* end = read_number(p, true, &n)) {
        episode = n;
        episode_known = true;
        in += end - in;
        if (in[0] == '-' && (in[1] == 'E' || in[1] == 'e')) {
          if (const char* last = read_number<char>(in + 2, true, &n)) {
            range_end = n;
            in += last - in;
          }
        }
      }
    }
    if (is_dotted_date(in)) {  // 05.12.31 stays in the name as written
      std::memmove(out, in, 8);
      out += 8;
      in += 8;
      continue;
    }
    if (!season_known && !episode_known && is_digit(*in)) {  // 1x02, 305
      uint32_t first = 0, second = 0;
      const char* p = read_number<char>(in, false, &first);
      const char* q = (*p == 'x' || *p == 'X') ? read_number<char>(p + 1, false, &second) : nullptr;
      if (q && is_separator(*q)) {
        season = first;
        episode = second;
        season_known = episode_known = true;
        in += (q - in) + (*q ? 1 : 0);
      } else if (is_separator(*p) && first >= 100 && first <= 499 && first % 100 <= 24) {
        season = first / 100;
        episode = first % 100;
        season_known = episode_known = true;
        in += (p - in) + (*p ? 1 : 0);
      }
    }
    if (!has_upper && *in >= 'a' && *in <= 'z') *in = char(*in - 'a' + 'A');
    while (!is_separator(*in)) *out++ = *in++;
    if (!*in) break;

    if (const TitleWord* word = title_word_at(in + 1)) {
      in += 1 + std::strlen(word->text);
      if (word->quality) quality = word->quality;
      if (word->skip_dash) {
        while (in[0] == '-' && !is_separator(in[1])) {
          ++in;
          while (!is_separator(*in)) ++in;
        }
      }
      if (*in == ')' || *in == ']') ++in;
      if (word->ends_name && copied_separators > 2) break;
      continue;
    }
    if (*in == '.' && !has_blank) {
      *out++ = ' ';
      ++copied_separators;
      ++in;
      continue;
    }
    if (*in == '[') {  // [group] tags go
      const char* p = in + 1;
      while (is_letter(*p)) ++p;
      if (*p == ']') {
        in += p + 1 - in;
        continue;
      }
    }
    *out++ = *in++;
    ++copied_separators;
  }
  *out = 0;

  item->season = uint16_t(season);
  item->episode = uint16_t(episode);
  item->episode_end = uint16_t(range_end ? range_end : episode);
  item->quality = quality;
}

bool parse_episode_spec(std::u16string_view text, EpisodeSpec* out) {
  // A terminated copy with anything outside ASCII turned into a byte no form accepts.
  char buffer[64];
  if (text.size() >= sizeof buffer) return false;
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = text[i] < 0x80 ? char(text[i]) : '\x7f';
  buffer[text.size()] = 0;

  const char* p = buffer;
  uint32_t season = 0, from = 0, to = 0;
  const bool s_form = (*p == 'S' || *p == 's');
  if (s_form) ++p;
  if (!(p = read_number<char>(p, true, &season))) return false;
  if (s_form ? (*p != 'E' && *p != 'e') : (*p != 'x' && *p != 'X')) return false;
  if (!(p = read_number<char>(p + 1, true, &from))) return false;
  to = from;
  if (*p == '-') {
    ++p;
    if (s_form && (*p == 'E' || *p == 'e')) ++p;
    if (!(p = read_number<char>(p, true, &to))) return false;
  }
  if (*p != 0 || to < from) return false;
  out->season = uint16_t(season);
  out->from = uint16_t(from);
  out->to = uint16_t(to);
  return true;
}

}  // namespace ke
