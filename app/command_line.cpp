#include "app/command_line.h"

#include <strings.h>

namespace ke::app {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Reads the tokens from `next` on: the switch /NAME or its alias --name (ASCII case ignored).
class SwitchReader {
 public:
  explicit SwitchReader(const std::vector<std::string>& tokens) : tokens_(tokens) {}

  // Tokens not consumed yet, counting the last consumed one (the program at first), as
  // the rules of where a switch may stand count them.
  [[nodiscard]] size_t remaining() const { return tokens_.size() - next_ + 1; }

  bool take(const char* name, size_t at_least) {
    if (remaining() < at_least || !matches(tokens_[next_], name)) return false;
    ++next_;
    return true;
  }
  const std::string& take_value() { return tokens_[next_++]; }
  [[nodiscard]] bool done() const { return next_ >= tokens_.size(); }

 private:
  static bool matches(const std::string& token, const char* name) {
    if (token.size() > 1 && token[0] == '/') return strcasecmp(token.c_str() + 1, name) == 0;
    if (token.size() > 2 && token[0] == '-' && token[1] == '-')
      return strcasecmp(token.c_str() + 2, name) == 0;
    return false;
  }

  const std::vector<std::string>& tokens_;
  size_t next_ = 1;
};

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (tokens.size() < kMaxTokens) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size()) break;
    size_t end;
    if (line[i] == '"') {
      ++i;
      end = line.find('"', i);
      if (end == line.npos) end = line.size();
      tokens.emplace_back(line.substr(i, end - i));
      i = end + 1;
    } else {
      end = i;
      while (end < line.size() && !is_blank(line[end])) ++end;
      tokens.emplace_back(line.substr(i, end - i));
      i = end;
    }
  }
  return tokens;
}

std::vector<std::string> tokens_from_argv(int argc, char** argv) {
  std::vector<std::string> tokens;
  for (int i = 0; i < argc && tokens.size() < kMaxTokens; ++i) tokens.emplace_back(argv[i]);
  return tokens;
}

StartupOptions parse_startup_switches(const std::vector<std::string>& tokens) {
  StartupOptions o;
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (tokens[i] == "--help" || tokens[i] == "/?") o.help = true;
    if (tokens[i] == "--version") o.version = true;
  }
  if (tokens.empty() || o.help || o.version) return o;
  SwitchReader r(tokens);
  o.ansi_mode = r.take("ANSI", 2);
  o.automation_mode = r.take("AUTOMATION", 2);
  o.start_minimized = r.take("MINIMIZED", 2);
  if (r.take("AUTOUPDATE", 3)) {
    o.autoupdate = true;
    o.autoupdate_path = r.take_value();
    return o;
  }
  o.full_dumps = r.take("BIGDUMP", 2);
  if (r.take("DIRECTORY", 3)) o.startup_directory = r.take_value();
  if (r.take("RECOVER", 2)) {
    o.recover = true;
    // Exactly one token after it names the dump; anything else is ignored.
    if (r.remaining() == 2) o.recover_dump = r.take_value();
    return o;
  }
  if (!r.done()) o.startup_file = r.take_value();
  return o;
}

}  // namespace ke::app
