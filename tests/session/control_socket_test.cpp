// The instance socket's client against a real listener: an oversized message still gets the
// answer the instance sends before it closes without reading the payload.
#include "session/control_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "tests/support/temp_dir.h"

namespace ke {
namespace {

int listen_at(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 4) != 0)
    return -1;
  return fd;
}

TEST(ControlSocket, AnswerArrivesWhateverThePayloadSize) {
  test::TempDir tmp;
  const std::string path = tmp.file("s");
  const int listener = listen_at(path);
  ASSERT_GE(listener, 0);
  // A payload far above a socket buffer: the instance answers after the header alone.
  struct Case {
    size_t size;
    int32_t want;
  } cases[] = {{kAutomationRecordSize, 7}, {kControlMaxPayload + 1, kAutoUnknown},
               {size_t(4) << 20, kAutoUnknown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::thread server([listener, &c] {
      const int fd = ::accept(listener, nullptr, nullptr);
      uint32_t code = 0;
      std::vector<uint8_t> payload;
      const ReadStatus status = read_control_message(fd, 5000, &code, &payload);
      write_control_result(fd, status == ReadStatus::kOk && payload.size() == c.size ? 7
                                                                                     : kAutoUnknown);
      ::close(fd);
    });
    const std::vector<uint8_t> payload(c.size, 'x');
    int32_t result = 0;
    EXPECT_EQ(send_control_message(path, kAutomationCode, payload.data(), payload.size(), 5000,
                                   &result),
              SendStatus::kAnswered);
    EXPECT_EQ(result, c.want);
    server.join();
  }
  ::close(listener);
}

}  // namespace
}  // namespace ke
