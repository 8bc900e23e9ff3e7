/*
 * Makes one fresh folder per TempDir under $TMPDIR (or /tmp when that is unset or empty), hands
 * out narrow and UTF-16 paths into it, and writes or reads whole files there. The destructor first
 * grants the owner full rights on every entry and on the folder itself, then removes the whole
 * tree, ignoring errors throughout. The wide paths come from a small UTF-8 to UTF-16 decoder local
 * to this file.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ke::test {
namespace fs = std::filesystem;

namespace {
std::u16string widen(const std::string& s) {
  // Test paths are ASCII plus whatever UTF-8 a test writes; decode UTF-8 simply.
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    char32_t cp;
    int n;
    // The lead byte sets the sequence length and its payload bits; each continuation byte adds six
    // bits, so "é" (0xC3 0xA9) gives (0x03 << 6) | 0x29 = 0xE9. A sequence cut short by the end of
    // the string keeps the bits read so far.
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
    else { cp = c & 0x07; n = 4; }
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += n;
    // Code points past the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD83D then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}
}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kestrune-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in place; no test can run without the folder, so failure aborts.
  char* made = mkdtemp(tmpl.data());
  if (!made) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Undo read-only modes a test may have set so that removal succeeds.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The iterator visits only entries below path_, so the root needs its own call.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::u16string TempDir::wpath() const { return widen(path_); }
std::u16string TempDir::wfile(const std::string& name) const { return widen(file(name)); }

void TempDir::write(const std::string& name, const std::string& bytes) const {
  fs::path p = file(name);
  fs::create_directories(p.parent_path());
  // trunc makes a rewrite replace the old content rather than overlay it.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool TempDir::exists(const std::string& name) const { return fs::exists(file(name)); }

}  // namespace ke::test
