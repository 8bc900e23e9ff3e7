// kestrune-cli: command-line companion for looking into the program's files. Each command
// lives in a file of its own and is listed once in the table in main.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace ke::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 64;  // EX_USAGE

struct Command {
  const char* name;
  const char* arguments;  // shown in the usage text
  const char* summary;
  // argv[0] is the command's name; returns the exit status.
  int (*run)(int argc, char** argv);
};

int run_info(int argc, char** argv);
int run_bdecode(int argc, char** argv);
int run_verify(int argc, char** argv);
int run_download(int argc, char** argv);
int run_create(int argc, char** argv);
int run_scrape(int argc, char** argv);

// Prints "usage: kestrune-cli NAME ARGUMENTS" for one command to stderr; returns kExitUsage.
int usage_error(const char* command, const char* message);

// ---- Output helpers (cli_text.cpp) ----

// Proper UTF-8 (surrogate pairs combined; a lone surrogate becomes U+FFFD).
[[nodiscard]] std::string to_utf8(std::u16string_view text);
// A command-line argument (bytes, normally UTF-8) as wide text.
[[nodiscard]] std::u16string arg_to_wide(const char* arg);
// Lower-case hexadecimal digits of the bytes.
[[nodiscard]] std::string to_hex(const void* bytes, size_t n);
// A JSON string literal, quotes included.
[[nodiscard]] std::string json_quote(std::string_view utf8);
// The text on one line: line breaks and other control bytes as \n, \r, \xHH.
[[nodiscard]] std::string one_line(std::string_view utf8);
// True for valid UTF-8 without control characters other than tab, CR and LF.
[[nodiscard]] bool printable_text(std::string_view bytes);

void write_out(std::string_view text);

// A progress line on `stream` (stdout or stderr): rewritten in place on a terminal, at most
// ten times a second, or plain lines at most once a second otherwise. The last line always
// shows, unless the work was too short to have shown anything.
class ProgressLine {
 public:
  explicit ProgressLine(FILE* stream);
  // True when a line is due now (the caller then calls print).
  [[nodiscard]] bool due(bool last);
  // Prints one line made from a printf format (no line ending).
  void print(bool last, const char* format, ...) __attribute__((format(printf, 3, 4)));

 private:
  FILE* stream_;
  bool tty_;
  bool shown_ = false;
  uint64_t last_tick_ = 0;
};

}  // namespace ke::cli
