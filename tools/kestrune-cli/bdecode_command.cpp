// kestrune-cli bdecode FILE: any bencoded file as an indented tree. Strings are shown as
// quoted text when they are printable UTF-8, else as hex:<digits> with their length.
#include <cstdio>

#include "bencode/bencode.h"
#include "cli.h"
#include "foundation/files.h"

namespace ke::cli {

namespace {

std::string show_string(std::string_view bytes) {
  if (printable_text(bytes)) return json_quote(bytes);
  return "hex:" + to_hex(bytes.data(), bytes.size()) + " (" + std::to_string(bytes.size()) +
         " bytes)";
}

void print_value(const BencValue& v, int depth, std::string& out) {
  const std::string indent(size_t(depth + 1) * 2, ' ');
  switch (v.kind) {
    case kBencInt:
      out += std::to_string(v.integer);
      break;
    case kBencString:
      out += show_string(v.view());
      break;
    case kBencList:
      if (v.count == 0) {
        out += "[]";
        break;
      }
      out += "[\n";
      for (size_t i = 0; i < v.count; ++i) {
        out += indent;
        print_value(v.items[i], depth + 1, out);
        out += '\n';
      }
      out.append(size_t(depth) * 2, ' ');
      out += ']';
      break;
    case kBencDict:
      if (v.count == 0) {
        out += "{}";
        break;
      }
      out += "{\n";
      for (size_t i = 0; i < v.count; ++i) {
        out += indent;
        out += show_string(v.entries[i].key_view());
        out += ": ";
        print_value(v.entries[i].value, depth + 1, out);
        out += '\n';
      }
      out.append(size_t(depth) * 2, ' ');
      out += '}';
      break;
    default:
      break;
  }
}

}  // namespace

int run_bdecode(int argc, char** argv) {
  if (argc != 2) return usage_error("bdecode", "give exactly one file");
  WholeFile file = read_whole_file(arg_to_wide(argv[1]));
  if (!file.ok) {
    std::fprintf(stderr, "kestrune-cli bdecode: cannot read %s\n", argv[1]);
    return kExitFailure;
  }
  BencValue value;
  if (!bdecode_all(file.data.data(), file.data.size(), &value)) {
    std::fprintf(stderr, "kestrune-cli bdecode: %s is not a bencoded value\n", argv[1]);
    return kExitFailure;
  }
  std::string out;
  print_value(value, 0, out);
  out += '\n';
  write_out(out);
  return kExitOk;
}

}  // namespace ke::cli
