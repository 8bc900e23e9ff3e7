// The instance socket: how a second start hands its file to the running instance and how
// outside programs (kestrune-remote) drive it.
//
// The socket is a Unix-domain stream socket in the settings directory, mode 0600 in a
// folder of mode 0700. One message is {u32 data code, u32 byte count, payload}, all numbers
// little-endian, answered by one i32 result. A connection carries one message.
//
// Parsing is pure (bytes in, a record or a result code out); the socket helpers are
// blocking with a deadline and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ke {

// Data codes. The hand-off code with its lowest bit set carries narrow (UTF-8) text.
constexpr uint32_t kHandOffCode = 0xDEADF00E;
constexpr uint32_t kAutomationCode = 0x564422AA;

constexpr size_t kAutomationRecordSize = 564;
constexpr size_t kHandOffMaxPayload = 1024;
// Larger payloads are refused before they are read.
constexpr size_t kControlMaxPayload = 4096;

// Results of automation requests.
enum : int32_t {
  kAutoOk = 0,
  kAutoNoSuchTorrent = -1,
  kAutoReplyFile = -8,  // the reply file cannot be opened or written
  kAutoUnknown = -9,    // no such command or setting, or a malformed request
  kAutoInvalid = -10,   // a value of the request is refused (a feed, filter or episode text)
};

// Automation commands after the nine of the record's first version: the RSS downloader.
enum : int32_t {
  kAutoRssAddFeed = 10,    // text_a name (may be empty), text_b URL; result: the feed's ident
  kAutoRssList = 11,       // feeds and filters into the reply file
  kAutoRssAddFilter = 12,  // see rss_filter_text; result: the filter's number from 1
  kAutoRssHistory = 13,    // the download history into the reply file
  kAutoRssUpdate = 14,     // fetch every enabled feed at the next tick
};

// The filter request: text_a holds the fields below joined by '\n' (none may hold one),
// text_b the folder, argument the feed's ident (-1 any feed).
struct RssFilterText {
  std::string name;
  std::string episodes;  // "" none, else an episode specification ("1x12-14", "S01E05")
  std::string quality;   // "" any, else quality names joined by ',' ("HDTV,PDTV")
  std::string label;
};
// False when a field holds a line break or the joined text does not fit its field.
[[nodiscard]] bool join_rss_filter_text(const RssFilterText& fields, std::string* text);
// False unless the text has exactly four fields.
[[nodiscard]] bool split_rss_filter_text(std::string_view text, RssFilterText* fields);

// Socket file names: a normal instance and an automation instance never find each other.
constexpr const char* kInstanceSocketName = "Kestrune4823DF041B09.sock";
constexpr const char* kAutomationSocketName = "Kestrune5823DF041B09.sock";

// settings_dir (with or without a final '/') joined with the socket name.
[[nodiscard]] std::string instance_socket_path(std::u16string_view settings_dir, bool automation);

// The 564-byte automation record. Texts are narrow (UTF-8 here), each terminated within
// its field.
struct AutomationRequest {
  int32_t command = 0;
  int32_t argument = 0;
  uint32_t handle = 0;
  std::string reply_file;  // field of 32 bytes
  std::string text_a;      // 260 bytes: .torrent path, setting key or URL
  std::string text_b;      // 260 bytes: save folder or setting value
};
constexpr size_t kReplyFileField = 32;
constexpr size_t kTextField = 260;

// False when a text does not fit its field with its terminator.
[[nodiscard]] bool encode_automation_request(const AutomationRequest& request,
                                             uint8_t out[kAutomationRecordSize]);

// What one message asks for.
struct ControlMessage {
  enum Kind { kHandOff, kAutomation } kind = kHandOff;
  // Hand-off: the .torrent (may be empty: the start only wanted to reach the instance)
  // and the save folder (empty when none was given).
  std::u16string file;
  std::u16string directory;
  AutomationRequest request;
};

// Reads one message. 0 with *out filled, or the result code to answer with: kAutoUnknown
// for an unknown data code, an automation record of the wrong size or with an unterminated
// text. A hand-off payload that is longer than 1024 bytes or not terminated is accepted as
// an empty hand-off (the instance is still reached).
[[nodiscard]] int32_t parse_control_message(uint32_t code, const uint8_t* payload, size_t size,
                                            ControlMessage* out);

// The hand-off payload: the file as UTF-16LE with its terminator, then the folder likewise
// when given. Empty when there is no file.
[[nodiscard]] std::vector<uint8_t> hand_off_payload(std::u16string_view file,
                                                    std::u16string_view directory);

// ---- Socket helpers ----

// Outcome of send_control_message.
enum class SendStatus {
  kAnswered,    // *result holds the answer
  kNoInstance,  // nothing listens at the path
  kNoAnswer,    // connected, but no answer before the deadline
};
[[nodiscard]] SendStatus send_control_message(const std::string& socket_path, uint32_t code,
                                              const uint8_t* payload, size_t size,
                                              uint32_t timeout_ms, int32_t* result);

// Server side of one connection: reads a message within timeout_ms.
enum class ReadStatus {
  kOk,        // *code and *payload hold the message
  kTooLarge,  // it announced more than kControlMaxPayload bytes (answer kAutoUnknown)
  kFailed,    // the peer closed or stalled
};
[[nodiscard]] ReadStatus read_control_message(int fd, uint32_t timeout_ms, uint32_t* code,
                                              std::vector<uint8_t>* payload);
// Writes the i32 answer (best effort).
void write_control_result(int fd, int32_t result);

}  // namespace ke
