// The program's log: a ring of the last 512 lines, each stamped with the tick count at which
// it was added. Every subsystem writes here; the Logger page and `kestrune-cli -v` read it.
//
// Any thread may log. The ring has its own lock, separate from the engine lock; nothing is
// allocated beyond the line itself. The front end learns of new lines through the notify
// hook, called after an add only when no notification is pending, so at most one is ever
// outstanding; it calls log_notify_done once it has taken it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/format.h"

namespace ke {

inline constexpr uint32_t kLogLines = 512;

// Takes the time of day and the tick count that line stamps are measured from (start-up).
void log_init();

// Adds a line (copied).
void log_text(std::u16string_view line);

namespace detail {
void log_args(const char16_t* format, const FormatArg* args, size_t count);
void log_narrow_args(const char* format, const FormatArg* args, size_t count);
}  // namespace detail

// Formats (foundation/format.h) and adds the line.
template <class... A>
void log(const char16_t* fmt, const A&... args) {
  const FormatArg a[sizeof...(A) + 1] = {FormatArg(args)...};
  detail::log_args(fmt, a, sizeof...(A));
}

// Formats narrow, widens with the ANSI code page and adds the line.
template <class... A>
void log_narrow(const char* fmt, const A&... args) {
  const FormatArg a[sizeof...(A) + 1] = {FormatArg(args)...};
  detail::log_narrow_args(fmt, a, sizeof...(A));
}

// Line i, 0 the oldest: "[hh:mm:ss]  text" in the local time it was added; empty for
// i >= log_count().
[[nodiscard]] std::u16string log_line(uint32_t i);
// Lines held, at most kLogLines.
[[nodiscard]] uint32_t log_count();
// Drops every line.
void log_clear();

// The front end's hooks. notify is called (on the logging thread, outside the ring's lock)
// after an add when no notification is pending; log_notify_done says it was taken. echo
// receives every line as it is added (e.g. kestrune-cli -v copies them to stderr). Null
// removes a hook.
void log_set_notify(void (*notify)());
void log_notify_done();
void log_set_echo(void (*echo)(std::u16string_view line));

}  // namespace ke
