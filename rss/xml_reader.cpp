// The table-driven XML reader. One pass over the bytes, lenient: whatever does not fit the
// schema is skipped, never reported. Recursion follows the schema's levels only (unknown
// elements are transparent and read at the current level), so its depth is the schema's.
#include "rss/xml_reader.h"

#include <cstring>
#include <string_view>

#include "foundation/memory.h"
#include "foundation/strings.h"

namespace ke {
namespace {

// End tags are compared with their opener on this many characters only.
constexpr size_t kEndTagCompared = 23;
constexpr size_t kEntityNameMax = 6;

struct Entity {
  const char* name;
  uint8_t code;
};

// The 77 names the reader knows, with their Latin-1 codes ("nbsp" is a plain blank).
constexpr Entity kEntities[] = {
    {"lt", 60},      {"gt", 62},      {"amp", 38},     {"nbsp", 32},    {"iexcl", 161},
    {"cent", 162},   {"pound", 163},  {"curren", 164}, {"yen", 165},    {"brvbar", 166},
    {"sect", 167},   {"copy", 169},   {"micro", 181},  {"iquest", 191}, {"Agrave", 192},
    {"Aacute", 193}, {"Acirc", 194},  {"Atilde", 195}, {"Auml", 196},   {"Aring", 197},
    {"AElig", 198},  {"Ccedil", 199}, {"Egrave", 200}, {"Eacute", 201}, {"Ecirc", 202},
    {"Euml", 203},   {"Igrave", 204}, {"Iacute", 205}, {"Icirc", 206},  {"Iuml", 207},
    {"ETH", 208},    {"Ntilde", 209}, {"Ograve", 210}, {"Oacute", 211}, {"Ocirc", 212},
    {"Otilde", 213}, {"Ouml", 214},   {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218},
    {"Ucirc", 219},  {"Uuml", 220},   {"Yacute", 221}, {"THORN", 222},  {"szlig", 223},
    {"agrave", 224}, {"aacute", 225}, {"acirc", 226},  {"atilde", 227}, {"auml", 228},
    {"aring", 229},  {"aelig", 230},  {"ccedil", 231}, {"egrave", 232}, {"eacute", 233},
    {"ecirc", 234},  {"euml", 235},   {"igrave", 236}, {"iacute", 237}, {"icirc", 238},
    {"iuml", 239},   {"eth", 240},    {"ntilde", 241}, {"ograve", 242}, {"oacute", 243},
    {"ocirc", 244},  {"otilde", 245}, {"ouml", 246},   {"divide", 247}, {"oslash", 248},
    {"ugrave", 249}, {"uacute", 250}, {"ucirc", 251},  {"uuml", 252},   {"yacute", 253},
    {"thorn", 254},  {"yuml", 255},
};
static_assert(sizeof(kEntities) / sizeof(kEntities[0]) == 77);

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':';
}

struct Reader {
  const char* p;
  const char* end;
  const XmlLimits* limits;
  ByteBuffer text;  // the text being collected, reused for every element
};

const char* find_char(const char* p, const char* end, char c) {
  const void* hit = std::memchr(p, c, size_t(end - p));
  return hit ? static_cast<const char*>(hit) : end;
}

const char* past_char(const char* p, const char* end, char c) {
  const char* q = find_char(p, end, c);
  return q < end ? q + 1 : end;
}

bool starts(const Reader& r, std::string_view s) {
  return size_t(r.end - r.p) >= s.size() && std::memcmp(r.p, s.data(), s.size()) == 0;
}

// Blanks and comments between tokens.
void skip_space(Reader& r) {
  for (;;) {
    while (r.p < r.end && is_blank(*r.p)) ++r.p;
    if (!starts(r, "<!--")) return;
    const void* close = memmem(r.p + 4, size_t(r.end - r.p - 4), "-->", 3);
    r.p = close ? static_cast<const char*>(close) + 3 : r.end;
  }
}

std::string_view read_name(Reader& r) {
  const char* start = r.p;
  while (r.p < r.end && is_name_char(*r.p)) ++r.p;
  return {start, size_t(r.p - start)};
}

// Collects [p, stop) into r.text with the known entities replaced; returns the byte count.
size_t collect_text(Reader& r, const char* p, const char* stop) {
  r.text.clear();
  while (p < stop) {
    const char* amp = find_char(p, stop, '&');
    r.text.append(p, size_t(amp - p));
    if (amp == stop) break;
    size_t used = 0;
    int code = xml_entity_at(amp, stop, &used);
    if (code < 0) {
      r.text.push('&');
      p = amp + 1;
    } else {
      r.text.push(uint8_t(code));
      p = amp + used;
    }
  }
  return r.text.count;
}

// Stores the collected text in the char* field at `field`; empty text leaves it absent.
void store_text(Reader& r, uint8_t* field) {
  char* old;
  std::memcpy(&old, field, sizeof old);
  mem_free(old);
  char* value = r.text.count ? dup_text_n(r.text.chars(), r.text.count) : nullptr;
  std::memcpy(field, &value, sizeof value);
}

// The entry after `e` and everything below it.
const XmlEntry* skip_entry(const XmlEntry* e) {
  const XmlEntry* next = e + 1;
  if (!(e->flags & kXmlChildren)) return next;
  for (;;) {
    const XmlEntry* child = next;
    next = skip_entry(child);
    if (child->flags & kXmlLast) return next;
  }
}

const XmlEntry* find_entry(const XmlEntry* level, std::string_view name) {
  for (const XmlEntry* e = level;; e = skip_entry(e)) {
    if (std::strlen(e->name) == name.size() && std::memcmp(e->name, name.data(), name.size()) == 0)
      return e;
    if (e->flags & kXmlLast) return nullptr;
  }
}

// A text entry among a level's entries, for an attribute.
const XmlEntry* find_text_entry(const XmlEntry* level, std::string_view name) {
  const XmlEntry* e = find_entry(level, name);
  return e && (e->flags & kXmlText) ? e : nullptr;
}

// Appends a zeroed record; null when the array is full (the caller reads into scratch).
uint8_t* append_record(Reader& r, uint8_t* field, uint16_t size) {
  auto* array = reinterpret_cast<XmlRecords*>(field);
  if (array->count >= r.limits->max_records) return nullptr;
  if (array->count == array->capacity) {
    uint32_t n =
        array->capacity * 2 > kArrayMinRecords ? array->capacity * 2 : uint32_t(kArrayMinRecords);
    array->records = static_cast<uint8_t*>(mem_realloc(array->records, size_t(n) * size));
    array->capacity = n;
  }
  uint8_t* rec = array->records + size_t(array->count++) * size;
  std::memset(rec, 0, size);
  return rec;
}

bool same_end_tag(std::string_view a, std::string_view b) {
  a = a.substr(0, kEndTagCompared);
  b = b.substr(0, kEndTagCompared);
  return equal_nocase(a, b);
}

void read_level(Reader& r, const XmlEntry* level, uint8_t* record, std::string_view opener);

// After a start tag's name: attributes, then the content. `entry` is the schema's entry for
// the element, or null for an element the schema does not know.
void read_element(Reader& r, const XmlEntry* level, uint8_t* record, std::string_view name) {
  const XmlEntry* entry = find_entry(level, name);
  uint8_t* target = record;
  uint8_t* scratch = nullptr;
  if (entry && (entry->flags & kXmlRepeated)) {
    target = append_record(r, record + entry->offset, entry->record_size);
    // Beyond the limit the occurrence is still read (so that its children do not land in
    // the enclosing record) and then dropped.
    if (!target) target = scratch = static_cast<uint8_t*>(mem_alloc_zeroed(1, entry->record_size));
  }
  const XmlEntry* children = entry && (entry->flags & kXmlChildren) ? entry + 1 : nullptr;

  bool empty = false;
  for (;;) {
    while (r.p < r.end && is_blank(*r.p)) ++r.p;
    if (r.p >= r.end) {
      empty = true;
      break;
    }
    if (is_name_char(*r.p)) {
      std::string_view attribute = read_name(r);
      while (r.p < r.end && is_blank(*r.p)) ++r.p;
      if (r.p < r.end && *r.p == '=') ++r.p;
      while (r.p < r.end && is_blank(*r.p)) ++r.p;
      if (r.p < r.end && *r.p == '"') {
        const char* close = find_char(r.p + 1, r.end, '"');
        const XmlEntry* field = children ? find_text_entry(children, attribute) : nullptr;
        if (field) {
          collect_text(r, r.p + 1, close);
          store_text(r, target + field->offset);
        }
        r.p = close < r.end ? close + 1 : r.end;
      }
      continue;
    }
    if (starts(r, "/>")) {
      r.p += 2;
      empty = true;
      break;
    }
    if (*r.p == '>') {
      ++r.p;
      break;
    }
    // Anything else: up to the next '<' (the tag ends there) or past the next '>'.
    const char* lt = find_char(r.p, r.end, '<');
    const char* gt = find_char(r.p, r.end, '>');
    if (lt <= gt) {
      r.p = lt;
      empty = true;
    } else {
      r.p = gt + 1;
    }
    break;
  }

  if (entry && name != "br") {
    if (entry->flags & kXmlText) {
      // An empty element or empty content leaves the field absent.
      const char* stop = empty ? r.p : find_char(r.p, r.end, '<');
      collect_text(r, r.p, stop);
      store_text(r, target + entry->offset);
      r.p = stop;
    } else if (children && !empty) {
      read_level(r, children, target, name);
    }
  }
  if (scratch) {
    xml_free(children, scratch);
    mem_free(scratch);
  }
}

void read_level(Reader& r, const XmlEntry* level, uint8_t* record, std::string_view opener) {
  for (;;) {
    skip_space(r);
    if (r.p >= r.end) return;
    if (*r.p != '<') {  // text outside a known element
      r.p = find_char(r.p, r.end, '<');
      continue;
    }
    ++r.p;
    if (r.p < r.end && *r.p == '/') {
      ++r.p;
      std::string_view name = read_name(r);
      r.p = past_char(r.p, r.end, '>');
      if (!opener.empty() && same_end_tag(name, opener)) return;
      continue;
    }
    if (r.p < r.end && (*r.p == '!' || *r.p == '?')) {  // declarations, CDATA, instructions
      r.p = past_char(r.p, r.end, '>');
      continue;
    }
    std::string_view name = read_name(r);
    if (name.empty()) continue;  // a stray '<'
    read_element(r, level, record, name);
  }
}

}  // namespace

int xml_entity_at(const char* text, const char* end, size_t* consumed) {
  if (text >= end || *text != '&') return -1;
  const char* name = text + 1;
  const char* semi = name;
  while (semi < end && semi - name <= ptrdiff_t(kEntityNameMax) && *semi != ';') ++semi;
  if (semi >= end || *semi != ';' || semi == name || semi - name > ptrdiff_t(kEntityNameMax))
    return -1;
  std::string_view key(name, size_t(semi - name));
  for (const Entity& e : kEntities) {
    if (key == e.name) {
      *consumed = key.size() + 2;
      return e.code;
    }
  }
  return -1;
}

XmlResult xml_parse(const char* text, size_t length, const XmlEntry* schema, void* record,
                    const XmlLimits& limits) {
  if (length > limits.max_document) return kXmlTooLarge;
  if (const void* nul = std::memchr(text, 0, length))
    length = size_t(static_cast<const char*>(nul) - text);
  // Entities a document declares are never expanded; a document that declares any (the
  // exponential and the external kinds alike) is not read at all.
  if (memmem(text, length, "<!ENTITY", 8)) return kXmlDeclaresEntities;
  Reader r{text, text + length, &limits, {}};
  read_level(r, schema, static_cast<uint8_t*>(record), {});
  return kXmlOk;
}

void xml_free(const XmlEntry* level, void* record) {
  if (!level || !record) return;
  auto* base = static_cast<uint8_t*>(record);
  for (const XmlEntry* e = level;; e = skip_entry(e)) {
    if (e->flags & kXmlText) {
      char* text;
      std::memcpy(&text, base + e->offset, sizeof text);
      mem_free(text);
      text = nullptr;
      std::memcpy(base + e->offset, &text, sizeof text);
    } else if (e->flags & kXmlRepeated) {
      auto* array = reinterpret_cast<XmlRecords*>(base + e->offset);
      for (uint32_t i = 0; i < array->count; ++i)
        xml_free(e + 1, array->records + size_t(i) * e->record_size);
      mem_free(array->records);
      *array = XmlRecords{};
    } else if (e->flags & kXmlChildren) {
      xml_free(e + 1, record);
    }
    if (e->flags & kXmlLast) return;
  }
}

}  // namespace ke
