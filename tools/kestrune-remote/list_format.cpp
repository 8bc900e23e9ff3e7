/*
 * Reads the instance's list reply, which is newline-ended lines of nine '|'-separated fields, into
 * Row values, then renders them as a fixed-width text table or as a JSON array. parse_list_reply
 * splits each line with next_field and checks the six numeric fields with to_number. format_table
 * turns sizes, rates and times into text through size_text, rate_text and eta_text. format_json
 * escapes the two text fields through json_string. Both formats divide the per-mille progress by
 * 10, so 875 is shown as 87.5.
 */
#include "list_format.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace ke::remote {

namespace {

// The next '|'-terminated field of `line` from `*pos`.
bool next_field(std::string_view line, size_t* pos, std::string_view* field) {
  // Without a later '|' the field is unterminated; the caller then rejects the whole line, and
  // *pos and *field stay unchanged.
  const size_t bar = line.find('|', *pos);
  if (bar == line.npos) return false;
  *field = line.substr(*pos, bar - *pos);
  *pos = bar + 1;
  return true;
}

// strtoll needs a NUL-terminated copy. A trailing character leaves end off the terminator, so
// "12x" is refused. The 20-character limit still admits "-9223372036854775808".
bool to_number(std::string_view text, int64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  const std::string s(text);
  char* end = nullptr;
  *out = std::strtoll(s.c_str(), &end, 10);
  return *end == '\0';
}

std::string size_text(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = double(bytes);
  size_t u = 0;
  while (v >= 1024 && u + 1 < std::size(kUnits)) {
    v /= 1024;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", v, kUnits[u]);
  return text;
}

// Divides by 1024 and prints one decimal, so 2048 becomes "2.0 kB/s".
std::string rate_text(uint32_t rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f kB/s", rate / 1024.0);
  return text;
}

// Negative means unknown and prints "-". Otherwise the two largest units are used: 90061 gives "1d
// 1h", 3700 gives "1h 1m" and 59 gives "0m 59s".
std::string eta_text(int64_t eta) {
  if (eta < 0) return "-";
  char text[32];
  if (eta >= 86400)
    std::snprintf(text, sizeof text, "%" PRId64 "d %" PRId64 "h", eta / 86400, eta % 86400 / 3600);
  else if (eta >= 3600)
    std::snprintf(text, sizeof text, "%" PRId64 "h %" PRId64 "m", eta / 3600, eta % 3600 / 60);
  else
    std::snprintf(text, sizeof text, "%" PRId64 "m %" PRId64 "s", eta / 60, eta % 60);
  return text;
}

}  // namespace

bool parse_list_reply(std::string_view reply, std::vector<Row>* rows) {
  rows->clear();
  // A lone NUL byte is the instance's empty list. Any other reply must end every line with '\n',
  // so a missing final newline fails the parse.
  if (reply.size() == 1 && reply[0] == '\0') return true;
  size_t start = 0;
  while (start < reply.size()) {
    size_t end = reply.find('\n', start);
    if (end == reply.npos) return false;
    const std::string_view line = reply.substr(start, end - start);
    start = end + 1;
    std::string_view f[9];
    size_t pos = 0;
    // The first eight fields must each end in '|'. The ninth, the name, takes the rest of the
    // line, so it may itself contain '|'.
    for (size_t i = 0; i < 8; ++i)
      if (!next_field(line, &pos, &f[i])) return false;
    f[8] = line.substr(pos);  // the name runs to the end of the line
    int64_t n[6];
    // Field 1 (the hash) is skipped and field 7 is kept as text, so n[3] and n[4] come from fields
    // 4 and 5, the up and down rates.
    const size_t numeric[] = {0, 2, 3, 4, 5, 6};
    for (size_t i = 0; i < 6; ++i)
      if (!to_number(f[numeric[i]], &n[i])) return false;
    Row r;
    r.handle = uint32_t(n[0]);
    r.size = uint64_t(n[1]);
    r.progress = uint32_t(n[2]);
    r.up_rate = uint32_t(n[3]);
    r.down_rate = uint32_t(n[4]);
    r.eta = n[5];
    r.status = std::string(f[7]);
    r.name = std::string(f[8]);
    rows->push_back(std::move(r));
  }
  return true;
}

std::string format_table(const std::vector<Row>& rows) {
  std::string out;
  char line[512];
  // The header widths match the row format below; DONE is 6 wide because "%5.1f%%" adds the
  // percent sign.
  std::snprintf(line, sizeof line, "%-7s %-40s %10s %6s %-9s %12s %12s %9s\n", "HANDLE", "NAME",
                "SIZE", "DONE", "STATUS", "DOWN", "UP", "LEFT");
  out += line;
  for (const Row& r : rows) {
    // A name longer than 40 is not cut and pushes the later columns right. Output beyond 512 bytes
    // is truncated by snprintf.
    std::snprintf(line, sizeof line, "%-7u %-40s %10s %5.1f%% %-9s %12s %12s %9s\n", r.handle,
                  r.name.c_str(), size_text(r.size).c_str(), r.progress / 10.0, r.status.c_str(),
                  rate_text(r.down_rate).c_str(), rate_text(r.up_rate).c_str(),
                  eta_text(r.eta).c_str());
    out += line;
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string format_json(const std::vector<Row>& rows) {
  std::string out = "[";
  char numbers[256];
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    // Each object starts on its own line indented by one space. With no rows the result is "[]\n".
    out += i ? ",\n " : "\n ";
    out += "{\"handle\": " + std::to_string(r.handle) + ", \"name\": " + json_string(r.name);
    std::snprintf(numbers, sizeof numbers,
                  ", \"size\": %" PRIu64 ", \"done\": %.1f, \"status\": ", r.size,
                  r.progress / 10.0);
    out += numbers + json_string(r.status);
    std::snprintf(numbers, sizeof numbers,
                  ", \"down_rate\": %u, \"up_rate\": %u, \"eta\": %" PRId64 "}", r.down_rate,
                  r.up_rate, r.eta);
    out += numbers;
  }
  out += rows.empty() ? "]\n" : "\n]\n";
  return out;
}

}  // namespace ke::remote
