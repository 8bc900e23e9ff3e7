// The command line of the program: splitting a line into tokens and reading the start-up
// switches. Pure: no file is touched and nothing starts here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ke::app {

// At most this many tokens are taken (the program's path counts as the first).
constexpr size_t kMaxTokens = 10;

// Splits at blanks and tabs; a token beginning with a double quote runs to the next double
// quote (the quotes are not part of it; an unterminated quote runs to the end). Stops after
// kMaxTokens tokens; the rest of the line is ignored.
[[nodiscard]] std::vector<std::string> split_command_line(std::string_view line);

struct StartupOptions {
  bool ansi_mode = false;
  bool automation_mode = false;
  bool start_minimized = false;
  bool full_dumps = false;
  bool autoupdate = false;  // run the update installer step with autoupdate_path and end
  std::string autoupdate_path;
  bool recover = false;      // crash-recovery start: no hand-off
  std::string recover_dump;  // the dump named after "/RECOVER", when exactly one followed
  std::string startup_directory;
  std::string startup_file;
  bool help = false;     // --help or /?: print the switches and end
  bool version = false;  // --version
};

// Reads the switches in their fixed order (each only where it may stand, case ignored,
// with its GNU alias), then the start-up file. tokens[0] is the program.
[[nodiscard]] StartupOptions parse_startup_switches(const std::vector<std::string>& tokens);

// argv as tokens, at most kMaxTokens of them.
[[nodiscard]] std::vector<std::string> tokens_from_argv(int argc, char** argv);

}  // namespace ke::app
