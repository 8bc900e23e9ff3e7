// Client names and country flags.

#include "peer/client_id.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/files.h"
#include "net/country.h"

namespace ke {
namespace {

// ---- Client names ----

struct DashClient {
  char code[3];
  const char16_t* name;
};

// Clients that write "-XXnnnn-" at the start of their ids.
constexpr DashClient kDashClients[] = {
    {"AZ", u"Azureus"},      {"BB", u"BitBuddy"},     {"BC", u"BitComet"},
    {"BX", u"Bittorrent X"}, {"CT", u"CTorrent"},     {"KT", u"KTorrent"},
    {"LT", u"libtorrent"},   {"lt", u"libtorrent"},   {"MT", u"MoonlightTorrent"},
    {"SS", u"SwarmScope"},   {"SZ", u"Shareaza"},     {"TN", u"Torrent .NET"},
    {"TR", u"Transmission"}, {"TS", u"TorrentStorm"}, {"KE", u"Kestrune"},
    {"XT", u"XanTorrent"},   {"ZT", u"ZipTorrent"},
};

// Peer id bytes as characters, one each.
void append_bytes(std::u16string& out, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) out += char16_t(bytes[i]);
}

// "name/version" with the version as the id's bytes.
std::u16string name_and_version(std::u16string name, const uint8_t* version, size_t n) {
  name += u'/';
  append_bytes(name, version, n);
  return name;
}

// "<prefix>a.b.c" from three id bytes.
std::u16string dotted(const char16_t* prefix, uint8_t a, uint8_t b, uint8_t c) {
  std::u16string s(prefix);
  s += char16_t(a);
  s += u'.';
  s += char16_t(b);
  s += u'.';
  s += char16_t(c);
  return s;
}

bool starts(const uint8_t* id, std::string_view prefix) {
  return std::equal(prefix.begin(), prefix.end(), id,
                    [](char a, uint8_t b) { return uint8_t(a) == b; });
}

std::u16string dash_style(const uint8_t* id) {
  for (const DashClient& c : kDashClients)
    if (id[1] == uint8_t(c.code[0]) && id[2] == uint8_t(c.code[1]))
      return name_and_version(c.name, id + 3, 4);
  std::u16string unknown(u"Unknown ");
  append_bytes(unknown, id + 1, 2);
  return name_and_version(std::move(unknown), id + 3, 4);
}

std::u16string single_letter_style(const uint8_t* id) {
  std::u16string name;
  switch (id[0]) {
    case 'A':
      name = u"ABC";
      break;
    case 'S':
      name = u"Shadow";
      break;
    case 'T':
      name = u"BitTornado";
      break;
    case 'U':
      name = u"UPnP";
      break;
    default:
      name = u"Unknown ";
      append_bytes(name, id, 1);
  }
  return name_and_version(std::move(name), id + 1, 3);
}

std::u16string other_style(const uint8_t* id) {
  if (starts(id, "exbc")) {
    std::u16string s(u"BitComet/");
    // Each byte as its tens and its units, "%i%i": 59 gives "59", 200 gives "200".
    for (uint8_t v : {id[4], id[5]}) {
      if (v >= 100) s += char16_t(u'0' + v / 100);
      s += char16_t(u'0' + v / 10 % 10);
      s += char16_t(u'0' + v % 10);
    }
    return s;
  }
  if (id[0] == 'M' && id[2] == '-' && id[4] == '-' && id[6] == '-' && id[7] == '-')
    return dotted(u"Mainline ", id[1], id[3], id[5]);
  if (starts(id, "Mbrst")) return dotted(u"Burst! ", id[5], id[7], id[9]);
  if (starts(id, "-G3")) return u"G3 Torrent";
  if (starts(id, "-ML")) return dotted(u"MLdonkey ", id[3], id[5], id[7]);
  std::u16string raw;
  append_bytes(raw, id, 20);
  return raw;
}

// ---- Flags ----

// A two-letter code as a table key: first letter × 256 + second letter. Numeric country
// codes (12 bits) share the key space without colliding with printable letter pairs.
constexpr uint16_t code_key(char a, char b) {
  return uint16_t(uint8_t(a) << 8 | uint8_t(b));
}

struct BuiltinCountry {
  char code[3];
  uint16_t number;  // ISO 3166-1 numeric
};

// In the order of the flag pictures; "00" is the "no country" flag.
constexpr BuiltinCountry kBuiltinCountries[] = {
    {"AR", 32},  {"AT", 40},  {"AU", 36},  {"AW", 533}, {"BE", 56},  {"BG", 100}, {"BR", 76},
    {"CA", 124}, {"CH", 756}, {"CL", 152}, {"CN", 156}, {"CO", 170}, {"CZ", 203}, {"DE", 276},
    {"DK", 208}, {"EE", 233}, {"ES", 724}, {"FI", 246}, {"FR", 250}, {"GR", 300}, {"HK", 344},
    {"HR", 191}, {"HU", 348}, {"ID", 360}, {"IE", 372}, {"IL", 376}, {"IN", 356}, {"IS", 352},
    {"IT", 380}, {"JP", 392}, {"KR", 410}, {"LT", 440}, {"LU", 442}, {"LV", 428}, {"MA", 504},
    {"MG", 450}, {"MX", 484}, {"MY", 458}, {"NL", 528}, {"NO", 578}, {"NZ", 554}, {"PE", 604},
    {"PL", 616}, {"PT", 620}, {"RO", 642}, {"RU", 643}, {"SA", 682}, {"SE", 752}, {"SG", 702},
    {"SI", 705}, {"SK", 703}, {"TH", 764}, {"TN", 788}, {"TR", 792}, {"TW", 158}, {"UA", 804},
    {"UK", 826}, {"US", 840}, {"00", 0},   {"YU", 891}, {"ZA", 710},
};

struct Provider {
  std::string domain;  // e.g. "example.com", matched exactly
  uint16_t country;    // code_key of its CC
};

struct FlagTables {
  std::vector<std::pair<uint16_t, uint16_t>> countries;  // key, flag index; sorted by key
  std::vector<Provider> providers;                       // sorted by domain
};

// The number of a built-in two-letter code, or -1.
int builtin_number(uint16_t key) {
  for (const BuiltinCountry& c : kBuiltinCountries)
    if (code_key(c.code[0], c.code[1]) == key) return c.number;
  return -1;
}

// Adds a code under its letters and, when it is one of the built-in countries, under its
// number too, so that countries found by number keep their flags whatever the list's order.
void add_country(FlagTables& t, uint16_t key, uint16_t flag) {
  t.countries.emplace_back(key, flag);
  if (int number = builtin_number(key); number >= 0)
    t.countries.emplace_back(uint16_t(number), flag);
}

void sort_tables(FlagTables& t) {
  // Stable, so that a code listed twice keeps its first flag (lower_bound finds it).
  std::stable_sort(t.countries.begin(), t.countries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::stable_sort(t.providers.begin(), t.providers.end(),
                   [](const Provider& a, const Provider& b) { return a.domain < b.domain; });
}

FlagTables builtin_tables() {
  FlagTables t;
  uint16_t flag = 0;
  for (const BuiltinCountry& c : kBuiltinCountries)
    add_country(t, code_key(c.code[0], c.code[1]), flag++);
  sort_tables(t);
  return t;
}

FlagTables& tables() {
  static FlagTables t = builtin_tables();
  return t;
}

int flag_by_key(uint16_t key) {
  const auto& c = tables().countries;
  auto it = std::lower_bound(c.begin(), c.end(), key,
                             [](const auto& e, uint16_t k) { return e.first < k; });
  return it != c.end() && it->first == key ? it->second : -1;
}

// The next line of text (without its LF or CR LF); false at the end.
bool next_line(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  size_t end = text.find('\n');
  line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

bool upper_letter(char c) {
  return c >= 'A' && c <= 'Z';
}

}  // namespace

std::u16string identify_client(const uint8_t peer_id[20]) {
  if (starts(peer_id + 16, "UDP0")) return u"Fake BitComet";
  if (peer_id[0] == '-' && peer_id[7] == '-') return dash_style(peer_id);
  if (peer_id[4] != '-' || peer_id[5] != '-') return other_style(peer_id);
  return single_letter_style(peer_id);
}

void parse_flags_conf(std::string_view text) {
  FlagTables t = tables();
  t.providers.clear();
  bool codes_seen = false, first_section = true;
  uint32_t flag = 0;
  std::string_view line;
  while (next_line(text, line)) {
    if (!line.empty() && line[0] == '#') continue;
    if (first_section) {
      if (line.empty()) {
        first_section = false;
        continue;
      }
      if (!codes_seen) {
        t.countries.clear();
        codes_seen = true;
      }
      // Every blank-separated code takes the next picture; codes past the 16-bit range of
      // indices are ignored.
      for (size_t pos = 0; pos <= line.size(); ++pos) {
        size_t end = std::min(line.find(' ', pos), line.size());
        std::string_view code = line.substr(pos, end - pos);
        pos = end;
        if (code.empty()) continue;
        if (code.size() >= 2 && flag <= 0xFFFF)
          add_country(t, code_key(code[0], code[1]), uint16_t(flag));
        ++flag;
      }
      continue;
    }
    size_t bar = line.find('|');
    if (bar == std::string_view::npos || line.size() < bar + 3) continue;
    t.providers.push_back(
        {std::string(line.substr(0, bar)), code_key(line[bar + 1], line[bar + 2])});
  }
  sort_tables(t);
  tables() = std::move(t);
}

void load_flags_conf() {
  if (settings_dir().empty()) return;
  WholeFile f = read_whole_file(settings_path(u"flags.conf"));
  if (f.ok) parse_flags_conf(f.data);
}

void reset_flags() {
  tables() = builtin_tables();
}

int flag_by_number(int code) {
  // Numbers (12 bits) share the key space with letter pairs, which lie above.
  if (code < 0 || code > 0xFFF) return -1;
  return flag_by_key(uint16_t(code));
}

int flag_by_host(std::string_view host) {
  const size_t dot = host.rfind('.');
  if (dot == std::string_view::npos) return -1;
  char tld[3];
  const std::string_view domain = host.substr(dot + 1);
  if (domain.empty() || domain.size() > 3) return -1;
  for (size_t i = 0; i < domain.size(); ++i) {
    char c = domain[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (!upper_letter(c)) return -1;
    tld[i] = c;
  }
  const std::string_view up(tld, domain.size());
  if (up == "EDU" || up == "GOV") return flag_by_key(code_key('U', 'S'));
  if (up == "COM" || up == "NET") {
    // A provider's domain: the last two labels of a name that has at least three.
    const size_t second = dot == 0 ? std::string_view::npos : host.rfind('.', dot - 1);
    if (second != std::string_view::npos) {
      const std::string_view provider = host.substr(second + 1);
      const auto& p = tables().providers;
      auto it =
          std::lower_bound(p.begin(), p.end(), provider,
                           [](const Provider& e, std::string_view d) { return e.domain < d; });
      if (it != p.end() && it->domain == provider) return flag_by_key(it->country);
    }
    return flag_by_key(code_key('0', '0'));
  }
  if (up.size() == 2) return flag_by_key(code_key(up[0], up[1]));
  return -1;
}

int peer_flag(const PeerName& name, bool resolve_country) {
  if (resolve_country && name.country_state != kCountryFromName)
    return name.country_state < 0 ? -1 : flag_by_number(name.country_state);
  return name.host_state == HostState::kKnown ? flag_by_host(name.host) : -1;
}

}  // namespace ke
