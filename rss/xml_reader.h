// The feed reader's XML: a small, lenient, table-driven reader that fills plain records from
// a schema instead of building a tree.
//
// A schema is a flat list of entries {name, flags, offset, record size}. An entry with
// children is followed directly by its children's entries; a level ends at the entry with
// kXmlLast. A text entry stores the element's text (or the attribute's value) as an owned
// 8-bit string (char*, mem_alloc) at its offset in the current record; a repeated entry
// appends a zeroed record of its size to the XmlRecords array at its offset, and its children
// fill that record; an entry with children that is not repeated fills its children into the
// current record.
//
// The reader is pure and bounded: it reads nothing but the bytes it is given, expands only
// the fixed entity table below (never entities a document declares, never anything a
// document names outside itself), refuses documents larger than the caller's limit and
// documents that declare entities, and appends at most `max_records` records.
//
// Any thread; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ke {

enum XmlFlags : uint8_t {
  kXmlText = 1,      // store the text or attribute value at `offset`
  kXmlChildren = 2,  // the children's entries follow
  kXmlRepeated = 4,  // each occurrence appends a record to the XmlRecords at `offset`
  kXmlLast = 8,      // the last entry of its level
};

struct XmlEntry {
  const char* name;
  uint8_t flags;
  uint16_t offset;       // of the char* (text) or the XmlRecords (repeated) in the record
  uint16_t record_size;  // repeated entries: the size of one appended record
};

// The records of a repeated entry: `count` zero-initialised records of the entry's size,
// in document order.
struct XmlRecords {
  uint8_t* records = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
};

struct XmlLimits {
  size_t max_document = 8u << 20;  // bytes; a larger document is refused whole
  uint32_t max_records = 10000;    // per repeated array; later occurrences are read and dropped
};

enum XmlResult : int {
  kXmlOk = 0,
  kXmlTooLarge = 1,          // the document is larger than max_document
  kXmlDeclaresEntities = 2,  // a <!ENTITY declaration: internal or external entities
};

// Fills `record` (zeroed by the caller, or left by an earlier xml_free) from the document.
// The text ends at `length` or at its first NUL. Whatever the document holds, the result of
// an accepted document is whatever the reader could fill; on refusal nothing is stored.
[[nodiscard]] XmlResult xml_parse(const char* text, size_t length, const XmlEntry* schema,
                                  void* record, const XmlLimits& limits = {});

// Releases every text and repeated array the schema names in `record`, recursively, and
// zeroes those fields.
void xml_free(const XmlEntry* schema, void* record);

// Replaces the entity at `text` ("&name;", the name at most 6 letters, from the reader's
// table of 77 Latin-1 names) by its code: the code, and in *consumed the bytes it takes;
// -1 when the text does not start with a known entity.
[[nodiscard]] int xml_entity_at(const char* text, const char* end, size_t* consumed);

}  // namespace ke
