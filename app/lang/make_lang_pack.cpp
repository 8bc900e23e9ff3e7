// Build tool: makes the language pack shipped beside the executable from translation text
// files. Usage: make_lang_pack OUT.lang ISO639:NAME:FILE.lang.txt ...
// Fails (exit 1) when a file holds an English line that matches no UI string, so a stale
// translation breaks the build instead of shipping half-applied.
#include <cstdio>
#include <string>
#include <vector>

#include "app/language.h"
#include "foundation/files.h"
#include "foundation/text.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_lang_pack OUT.lang ISO639:NAME:FILE ...\n");
    return 64;
  }
  std::vector<ke::PackLanguage> languages;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    size_t a = arg.find(':'), b = arg.find(':', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) {
      std::fprintf(stderr, "make_lang_pack: bad argument '%s'\n", argv[i]);
      return 64;
    }
    ke::WholeFile file = ke::read_whole_file(ke::u16(arg.substr(b + 1)));
    if (!file.ok) {
      std::fprintf(stderr, "make_lang_pack: cannot read '%s'\n", arg.c_str() + b + 1);
      return 1;
    }
    std::string unknown;
    std::string text = ke::translation_pack_text(file.data, &unknown);
    if (!unknown.empty()) {
      std::fprintf(stderr, "make_lang_pack: %s:\n%s", arg.c_str() + b + 1, unknown.c_str());
      return 1;
    }
    languages.push_back({uint32_t(ke::language_key(arg.substr(0, a))), arg.substr(a + 1, b - a - 1),
                         std::move(text)});
  }
  std::string pack = ke::make_language_pack(languages);
  if (pack.empty() || !ke::write_whole_file(ke::u16(argv[1]), pack.data(), pack.size())) {
    std::fprintf(stderr, "make_lang_pack: cannot write '%s'\n", argv[1]);
    return 1;
  }
  return 0;
}
