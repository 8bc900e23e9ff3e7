/*
 * Encodes and decodes the instance socket's messages and carries them over a Unix stream socket. A
 * sender writes an 8-byte header (code, byte count) and the payload, then waits for a 4-byte
 * answer. The server reads the header, refuses counts above kControlMaxPayload, then reads the
 * payload. parse_control_message turns it into a ControlMessage, and write_control_result replies.
 * The exact read and write loops wait through poll against one deadline per call, so a stalled
 * peer costs at most the timeout.
 */
#include "session/control_socket.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iterator>

#include "foundation/text.h"

namespace ke {

namespace {

// Little-endian, byte 0 least significant, matching put_u32 below.
uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The text of a field up to its terminator; false when it has none.
bool field_text(const uint8_t* field, size_t size, std::string* out) {
  // A field is valid only if its terminator lies inside it; the text is everything before the
  // first NUL.
  const void* end = std::memchr(field, 0, size);
  if (!end) return false;
  out->assign(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(end) - field);
  return true;
}

bool put_field(uint8_t* field, size_t size, const std::string& text) {
  // Needs one byte to spare for the terminator; the caller has zeroed the record, so the unwritten
  // tail supplies it. An embedded NUL would end the text early on the reading side, so it is
  // refused.
  if (text.size() >= size || text.find('\0') != std::string::npos) return false;
  std::memcpy(field, text.data(), text.size());
  return true;
}

// UTF-16LE units from `p` up to a terminator; false when none comes before `end`.
bool wide_string(const uint8_t*& p, const uint8_t* end, std::u16string* out) {
  out->clear();
  // p + 1 < end keeps both bytes of a unit inside the buffer; an odd trailing byte is never read
  // and leaves the string unterminated.
  for (; p + 1 < end; p += 2) {
    const char16_t c = char16_t(p[0] | p[1] << 8);
    if (c == 0) {
      p += 2;
      return true;
    }
    out->push_back(c);
  }
  return false;
}

bool narrow_string(const uint8_t*& p, const uint8_t* end, std::u16string* out) {
  // The UTF-8 bytes up to the NUL are converted with u16, and p moves just past the terminator.
  const void* zero = std::memchr(p, 0, size_t(end - p));
  if (!zero) return false;
  const auto* z = static_cast<const uint8_t*>(zero);
  *out = u16(std::string_view(reinterpret_cast<const char*>(p), size_t(z - p)));
  p = z + 1;
  return true;
}

int32_t parse_hand_off(bool narrow, const uint8_t* payload, size_t size, ControlMessage* out) {
  out->kind = ControlMessage::kHandOff;
  // Every path returns 0: an empty, oversized or unterminated payload leaves file and directory
  // empty, still answering as a reached instance.
  if (size == 0 || size > kHandOffMaxPayload) return 0;
  const uint8_t* p = payload;
  const uint8_t* end = payload + size;
  std::u16string file, dir;
  const auto read = narrow ? narrow_string : wide_string;
  if (!read(p, end, &file)) return 0;
  // The folder is optional: only bytes left after the file's terminator are read as one, and they
  // must be terminated too.
  if (p < end && !read(p, end, &dir)) return 0;
  out->file = std::move(file);
  out->directory = std::move(dir);
  return 0;
}

int32_t parse_automation(const uint8_t* r, size_t size, ControlMessage* out) {
  // Field offsets: 12 + 32 = 44, 44 + 260 = 304, 304 + 260 = 564, the record size.
  if (size != kAutomationRecordSize) return kAutoUnknown;
  out->kind = ControlMessage::kAutomation;
  AutomationRequest& q = out->request;
  q.command = int32_t(get_u32(r));
  q.argument = int32_t(get_u32(r + 4));
  q.handle = get_u32(r + 8);
  if (!field_text(r + 12, kReplyFileField, &q.reply_file) ||
      !field_text(r + 44, kTextField, &q.text_a) || !field_text(r + 304, kTextField, &q.text_b))
    return kAutoUnknown;
  return 0;
}

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  // The time left is recomputed each pass, so poll calls interrupted by EINTR share the one
  // deadline.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, int(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool read_exact(int fd, uint8_t* buffer, size_t n, Clock::time_point deadline) {
  size_t done = 0;
  while (done < n) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    const ssize_t got = ::recv(fd, buffer + done, n - done, 0);
    // recv returning 0 means the peer closed before n bytes arrived.
    if (got == 0) return false;
    if (got < 0) {
      // EAGAIN after a ready poll is retried; wait_ready still bounds the loop by the deadline.
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += size_t(got);
  }
  return true;
}

bool write_exact(int fd, const uint8_t* buffer, size_t n, Clock::time_point deadline) {
  size_t done = 0;
  while (done < n) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
    const ssize_t put = ::send(fd, buffer + done, n - done, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += size_t(put);
  }
  return true;
}

}  // namespace

std::string instance_socket_path(std::u16string_view settings_dir, bool automation) {
  std::string path = wide_to_utf8(settings_dir);
  // Adds a separator only when one is missing, so "dir" and "dir/" give the same path.
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path + (automation ? kAutomationSocketName : kInstanceSocketName);
}

bool encode_automation_request(const AutomationRequest& q, uint8_t out[kAutomationRecordSize]) {
  std::memset(out, 0, kAutomationRecordSize);
  put_u32(out, uint32_t(q.command));
  put_u32(out + 4, uint32_t(q.argument));
  put_u32(out + 8, q.handle);
  return put_field(out + 12, kReplyFileField, q.reply_file) &&
         put_field(out + 44, kTextField, q.text_a) && put_field(out + 304, kTextField, q.text_b);
}

int32_t parse_control_message(uint32_t code, const uint8_t* payload, size_t size,
                              ControlMessage* out) {
  *out = ControlMessage{};
  // Clearing bit 0 matches both hand-off codes; the bit itself selects narrow UTF-8 text over
  // UTF-16LE.
  if ((code & ~1u) == kHandOffCode) return parse_hand_off((code & 1) != 0, payload, size, out);
  if (code == kAutomationCode) return parse_automation(payload, size, out);
  return kAutoUnknown;
}

bool join_rss_filter_text(const RssFilterText& f, std::string* text) {
  text->clear();
  for (const std::string* field : {&f.name, &f.episodes, &f.quality, &f.label}) {
    if (field->find('\n') != std::string::npos) return false;
    // Fields go in order name, episodes, quality, label, with '\n' before all but the first.
    if (field != &f.name) text->push_back('\n');
    *text += *field;
  }
  // Strictly less leaves the byte for the terminator, as put_field requires.
  return text->size() < kTextField;
}

bool split_rss_filter_text(std::string_view text, RssFilterText* f) {
  std::string* fields[] = {&f->name, &f->episodes, &f->quality, &f->label};
  for (size_t i = 0; i < std::size(fields); ++i) {
    const size_t end = text.find('\n');
    const bool last = i + 1 == std::size(fields);
    // Each of the first three fields must end at a '\n' and the last must have none, so
    // "a\nb\nc\nd" splits into four, while three lines or five fail.
    if (last != (end == std::string_view::npos)) return false;
    fields[i]->assign(text.substr(0, end));
    if (!last) text.remove_prefix(end + 1);
  }
  return true;
}

std::vector<uint8_t> hand_off_payload(std::u16string_view file, std::u16string_view directory) {
  std::vector<uint8_t> out;
  if (file.empty()) return out;
  auto put = [&out](std::u16string_view text) {
    for (char16_t c : text) {
      out.push_back(uint8_t(c));
      out.push_back(uint8_t(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
  };
  put(file);
  if (!directory.empty()) put(directory);
  return out;
}

SendStatus send_control_message(const std::string& socket_path, uint32_t code,
                                const uint8_t* payload, size_t size, uint32_t timeout_ms,
                                int32_t* result) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path and its NUL; a longer path is reported as no instance.
  if (socket_path.size() >= sizeof addr.sun_path) return SendStatus::kNoInstance;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SendStatus::kNoInstance;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return SendStatus::kNoInstance;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Header of 8 bytes (code, byte count) followed by the payload in one buffer, sent in one write
  // loop.
  std::vector<uint8_t> message(8 + size);
  put_u32(message.data(), code);
  put_u32(message.data() + 4, uint32_t(size));
  if (size != 0) std::memcpy(message.data() + 8, payload, size);
  // An instance refuses an oversized message after its header and closes without reading
  // the rest: our write then fails, but its answer is already waiting to be read.
  (void)write_exact(fd, message.data(), message.size(), deadline);
  uint8_t answer[4];
  // Waits for the answer even after a failed write, since the instance may already have answered.
  const bool ok = read_exact(fd, answer, sizeof answer, deadline);
  ::close(fd);
  if (!ok) return SendStatus::kNoAnswer;
  *result = int32_t(get_u32(answer));
  return SendStatus::kAnswered;
}

ReadStatus read_control_message(int fd, uint32_t timeout_ms, uint32_t* code,
                                std::vector<uint8_t>* payload) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  uint8_t header[8];
  payload->clear();
  if (!read_exact(fd, header, sizeof header, deadline)) return ReadStatus::kFailed;
  *code = get_u32(header);
  const uint32_t size = get_u32(header + 4);
  // The count is checked before resize, so an announced size above the limit allocates nothing and
  // the payload stays unread.
  if (size > kControlMaxPayload) return ReadStatus::kTooLarge;
  payload->resize(size);
  return read_exact(fd, payload->data(), size, deadline) ? ReadStatus::kOk : ReadStatus::kFailed;
}

void write_control_result(int fd, int32_t result) {
  // Written with a fixed two-second deadline of its own, independent of the read's timeout.
  uint8_t answer[4];
  put_u32(answer, uint32_t(result));
  (void)write_exact(fd, answer, sizeof answer, Clock::now() + std::chrono::seconds(2));
}

}  // namespace ke
