// One running instance per user and mode: the instance socket (session/control_socket.h)
// in the settings directory. A second start hands its file over and ends; the running
// instance accepts connections only from its own user.
//
// Main thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ke::app {

// How long a second start waits for the running instance to answer.
constexpr uint32_t kHandOffTimeoutMs = 5000;
// How long the instance waits for one message of a connected client.
constexpr uint32_t kClientTimeoutMs = 2000;

// Sends the start-up file (and folder) to the instance listening at socket_path. True when
// it answered: this start is then over. False when nobody listens or the answer did not
// come within kHandOffTimeoutMs.
[[nodiscard]] bool hand_off_to_instance(const std::string& socket_path, const std::string& file,
                                        const std::string& directory);

// The listening side.
class InstanceSocket {
 public:
  InstanceSocket() = default;
  ~InstanceSocket();
  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;

  // Makes the folder 0700 when it is ours, replaces whatever lies at the path (a stale
  // socket, or one whose instance did not answer) and listens with mode 0600. False with
  // the reason in *error.
  [[nodiscard]] bool open(const std::string& folder, const std::string& path, std::string* error);
  // Removes the socket file (when it is still ours) and closes.
  void close();

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  // Accepts one pending connection. -1 when none is pending or the peer was refused (the
  // peer is not this user: closed without an answer and logged).
  [[nodiscard]] int accept_client();

 private:
  int fd_ = -1;
  std::string path_;
  dev_t dev_ = 0;  // identity of our socket file, so close() never unlinks another's
  ino_t ino_ = 0;
};

// True when the peer at the other end of a Unix socket runs as `uid`.
[[nodiscard]] bool peer_is_user(int fd, uid_t uid);

}  // namespace ke::app
