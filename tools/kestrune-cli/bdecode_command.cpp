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

void print_value(const BencValue& v, int depth, std::string& out);

// A list or dictionary: its elements one per line, one level deeper than the brackets.
void print_container(const BencValue& v, int depth, std::string& out) {
  const bool dict = v.is_dict();
  if (v.count == 0) {
    out += dict ? "{}" : "[]";
    return;
  }
  out += dict ? "{\n" : "[\n";
  for (size_t i = 0; i < v.count; ++i) {
    out.append(size_t(depth + 1) * 2, ' ');
    if (dict) {
      out += show_string(v.entries[i].key_view());
      out += ": ";
    }
    print_value(dict ? v.entries[i].value : v.items[i], depth + 1, out);
    out += '\n';
  }
  out.append(size_t(depth) * 2, ' ');
  out += dict ? '}' : ']';
}

void print_value(const BencValue& v, int depth, std::string& out) {
  if (v.is_int()) {
    out += std::to_string(v.integer);
  } else if (v.is_string()) {
    out += show_string(v.view());
  } else if (v.is_list() || v.is_dict()) {
    print_container(v, depth, out);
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
