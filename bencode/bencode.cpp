// The value record, its release, and the encoder.
#include "bencode/bencode.h"

#include <charconv>
#include <cstring>

#include "foundation/memory.h"

namespace ke {

// Self-assignment is skipped because benc_free(this) would otherwise release the source's contents
// before they are taken. The source is reset to kBencNone with a zero count, so its destructor
// releases nothing.
BencValue& BencValue::operator=(BencValue&& o) noexcept {
  if (this != &o) {
    benc_free(this);
    kind = o.kind;
    integer = o.integer;
    count = o.count;
    o.kind = kBencNone;
    o.integer = 0;
    o.count = 0;
  }
  return *this;
}

BencValue::~BencValue() { benc_free(this); }

// Releases children before the arrays that hold them. It ends with kind kBencNone, so a second
// call or a later destructor falls to the default case and frees nothing again.
void benc_free(BencValue* v) {
  switch (v->kind) {
    case kBencString:
      mem_free(v->bytes);
      break;
    case kBencList:
      for (size_t i = 0; i < v->count; ++i) benc_free(&v->items[i]);
      mem_free(v->items);
      break;
    case kBencDict:
      for (size_t i = 0; i < v->count; ++i) {
        mem_free(v->entries[i].key);
        benc_free(&v->entries[i].value);
      }
      mem_free(v->entries);
      break;
    default:
      break;
  }
  v->kind = kBencNone;
  v->integer = 0;
  v->count = 0;
}

// ---- Encoder ----
// Two passes: the exact size, then the bytes, so every call works in its own buffer of the
// final size and never grows or shares one.

namespace {

// Counts digits, and zero still takes one. For example, 12345 gives 5.
size_t decimal_width(uint64_t n) {
  size_t w = 1;
  while (n >= 10) {
    n /= 10;
    ++w;
  }
  return w;
}

// The length prefix, the colon and the bytes. A 300-byte string takes 3 + 1 + 300 = 304.
size_t string_size(size_t length) { return decimal_width(length) + 1 + length; }

size_t encoded_size(const BencValue& v) {
  switch (v.kind) {
    case kBencInt: {
      const bool neg = v.integer < 0;
      // Negating in unsigned arithmetic keeps the magnitude of INT64_MIN defined. For example, -42
      // gives 'i', '-', two digits and 'e', which is 5.
      const uint64_t mag = neg ? 0 - uint64_t(v.integer) : uint64_t(v.integer);
      return 2 + (neg ? 1 : 0) + decimal_width(mag);
    }
    case kBencString:
      return string_size(v.count);
    case kBencList: {
      size_t n = 2;
      for (size_t i = 0; i < v.count; ++i) n += encoded_size(v.items[i]);
      return n;
    }
    case kBencDict: {
      size_t n = 2;
      for (size_t i = 0; i < v.count; ++i)
        n += string_size(v.entries[i].key_length) + encoded_size(v.entries[i].value);
      return n;
    }
    // Zero here matches write_value writing nothing for kBencNone, so the two passes stay equal.
    default:
      return 0;
  }
}

char* write_string(char* o, const char* bytes, size_t length) {
  // Twenty characters hold any 64-bit length in decimal.
  o = std::to_chars(o, o + 20, length).ptr;
  *o++ = ':';
  // A zero-length string writes only "0:" and never touches its bytes pointer.
  if (length != 0) std::memcpy(o, bytes, length);
  return o + length;
}

char* write_value(char* o, const BencValue& v) {
  switch (v.kind) {
    case kBencInt:
      *o++ = 'i';
      // Twenty-one characters leave room for any 64-bit integer with its sign.
      o = std::to_chars(o, o + 21, v.integer).ptr;
      *o++ = 'e';
      return o;
    case kBencString:
      return write_string(o, v.bytes, v.count);
    case kBencList:
      *o++ = 'l';
      for (size_t i = 0; i < v.count; ++i) o = write_value(o, v.items[i]);
      *o++ = 'e';
      return o;
    case kBencDict:
      *o++ = 'd';
      for (size_t i = 0; i < v.count; ++i) {
        // The stored key length, so keys holding a NUL byte survive a round trip.
        o = write_string(o, v.entries[i].key, v.entries[i].key_length);
        o = write_value(o, v.entries[i].value);
      }
      *o++ = 'e';
      return o;
    default:
      return o;
  }
}

}  // namespace

// Grows the string once to the exact final size and writes in place after the old end. This relies
// on encoded_size and write_value agreeing byte for byte.
void bencode_append(const BencValue& value, std::string& out) {
  const size_t old = out.size();
  out.resize(old + encoded_size(value));
  write_value(out.data() + old, value);
}

std::string bencode(const BencValue& value) {
  std::string out;
  bencode_append(value, out);
  return out;
}

// The buffer comes from mem_alloc and belongs to the caller. It holds exactly *out_length bytes
// with no terminator.
char* bencode(const BencValue& value, size_t* out_length) {
  const size_t n = encoded_size(value);
  auto* buffer = static_cast<char*>(mem_alloc(n));
  write_value(buffer, value);
  *out_length = n;
  return buffer;
}

}  // namespace ke
