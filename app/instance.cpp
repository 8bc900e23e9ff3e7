/*
 * Keeps one running instance per user: a second start sends its file and folder through
 * send_control_message and stops only when the running instance answers. The running instance owns
 * a listening Unix socket. open tightens the folder, removes a leftover socket, binds under a
 * restrictive umask and records the socket file's device and inode. close unlinks the path only
 * while that identity still matches, and accept_client admits only peers whose SO_PEERCRED uid
 * equals getuid().
 */
#include "app/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "foundation/logger.h"
#include "foundation/text.h"
#include "session/control_socket.h"

namespace ke::app {

bool hand_off_to_instance(const std::string& socket_path, const std::string& file,
                          const std::string& directory) {
  const std::vector<uint8_t> payload = hand_off_payload(u16(file), u16(directory));
  int32_t result = 0;
  // The result word is not examined; only an answer within kHandOffTimeoutMs ends this start.
  return send_control_message(socket_path, kHandOffCode, payload.data(), payload.size(),
                              kHandOffTimeoutMs, &result) == SendStatus::kAnswered;
}

bool peer_is_user(int fd, uid_t uid) {
  ucred cred{};
  socklen_t size = sizeof cred;
  // If the credentials cannot be read, the peer counts as another user and is refused.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return cred.uid == uid;
}

InstanceSocket::~InstanceSocket() {
  close();
}

bool InstanceSocket::open(const std::string& folder, const std::string& path, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its NUL as well, which the memcpy below copies with size() + 1.
  if (path.size() >= sizeof addr.sun_path) {
    *error = "the socket path is too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  struct stat st {};
  // The settings folder is ours alone. (Without one, the socket lies in the current folder,
  // whose mode is not ours to change.)
  if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && st.st_uid == ::getuid() &&
      (st.st_mode & 077) != 0)
    (void)::chmod(folder.c_str(), 0700);
  // Whatever lies here is stale or belongs to an instance that did not answer in time.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) (void)::unlink(path.c_str());
  // Non-blocking, so accept_client returns -1 once the queue is empty and serve_clients stops
  // looping.
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // Created 0600 from the start: no moment in which another user could connect.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd_, 16) != 0 || ::lstat(path.c_str(), &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  path_ = path;
  return true;
}

void InstanceSocket::close() {
  if (fd_ < 0) return;
  struct stat st {};
  // If another instance has replaced the file, its inode differs and the file is left in place.
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    (void)::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

int InstanceSocket::accept_client() {
  const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return -1;
  if (!peer_is_user(c, ::getuid())) {
    ucred cred{};
    socklen_t size = sizeof cred;
    (void)::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &size);
    log(u"Refused a control connection from user %d.", int(cred.uid));
    ::close(c);
    return -1;
  }
  return c;
}

}  // namespace ke::app
