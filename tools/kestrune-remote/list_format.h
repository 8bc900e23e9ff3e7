// The list reply of a running instance, read and shown as a table or as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ke::remote {

struct Row {
  uint32_t handle = 0;
  std::string name;
  uint64_t size = 0;
  uint32_t progress = 0;  // per mille
  std::string status;
  uint32_t down_rate = 0;  // B/s
  uint32_t up_rate = 0;
  int64_t eta = -1;  // seconds; -1 unknown
};

// Lines of "handle|hash|size|progress|up|down|eta|state|name". A single zero byte (no
// torrents) gives none. False when a line does not have that form.
[[nodiscard]] bool parse_list_reply(std::string_view reply, std::vector<Row>* rows);

[[nodiscard]] std::string format_table(const std::vector<Row>& rows);
// An array of objects with handle, name, size, done (percent), status, down_rate, up_rate
// and eta.
[[nodiscard]] std::string format_json(const std::vector<Row>& rows);
// A JSON string literal of UTF-8 text, quotes included.
[[nodiscard]] std::string json_string(std::string_view text);

}  // namespace ke::remote
