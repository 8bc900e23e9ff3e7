/*
 * Checks how errno values map to the engine's error codes, how an unmapped errno stays
 * recoverable, and how message texts are produced and folded onto one line. The unknown case shows
 * a flagged code going back through errno_of_error to its number and to strerror's text. The table
 * test also shows that last_error reads the current errno.
 */
#include "platform/error.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace ke {
namespace {

// Several errno values share one engine code: EACCES, EPERM and EISDIR all give kErrAccessDenied,
// and EPIPE gives kWsaConnReset. So these codes cannot be mapped back to a single errno. Zero maps
// to zero.
TEST(Errors, ErrnoMapsToTheEngineCodes) {
  const struct {
    int err;
    int code;
  } cases[] = {
      {0, 0},
      {ENOENT, kErrFileNotFound},
      {ENOTDIR, kErrPathNotFound},
      {EACCES, kErrAccessDenied},
      {EPERM, kErrAccessDenied},
      {EISDIR, kErrAccessDenied},
      {ENOSPC, kErrDiskFull},
      {EDQUOT, kErrDiskFull},
      {EEXIST, kErrAlreadyExists},
      {EXDEV, kErrNotSameDevice},
      {EMFILE, kErrTooManyOpenFiles},
      {ENAMETOOLONG, kErrFilenameTooLong},
      {ENOTEMPTY, kErrDirNotEmpty},
      {EROFS, kErrWriteProtect},
      {ECONNABORTED, kWsaConnAborted},
      {ECONNRESET, kWsaConnReset},
      {EPIPE, kWsaConnReset},
      {ETIMEDOUT, kWsaTimedOut},
      {ECONNREFUSED, kWsaConnRefused},
      {EADDRINUSE, kWsaAddrInUse},
      {EWOULDBLOCK, kWsaWouldBlock},
      {EAGAIN, kWsaWouldBlock},
      {EINPROGRESS, kWsaInProgress},
      {EHOSTUNREACH, kWsaHostUnreachable},
      {ENETUNREACH, kWsaNetUnreachable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_from_errno(c.err), c.code) << "errno " << c.err;
  }
  // last_error takes errno as it stands, so errno is set right before the call with nothing in
  // between that could overwrite it.
  errno = ENOENT;
  EXPECT_EQ(last_error(), kErrFileNotFound);
}

TEST(Errors, UnknownErrnoKeepsItsNumberAndMessage) {
  int code = error_from_errno(ENOLINK);
  // An errno with no engine code is ORed with kErrnoCodeFlag, so the original number is kept and
  // errno_of_error can recover it.
  EXPECT_EQ(code, kErrnoCodeFlag | ENOLINK);
  EXPECT_EQ(errno_of_error(code), ENOLINK);
  EXPECT_EQ(platform_error_message(code), strerror(ENOLINK));
}

TEST(Errors, MessagesComeFromThePlatform) {
  EXPECT_EQ(platform_error_message(kErrFileNotFound), strerror(ENOENT));
  EXPECT_EQ(platform_error_message(kWsaConnRefused), strerror(ECONNREFUSED));
  EXPECT_EQ(platform_error_message(kErrDiskFull), strerror(ENOSPC));
  // Codes without an errno still get a text of the platform's.
  for (int code : {int(kErrInvalidData), int(kErrNotFound), int(kWsaHostNotFound), 987654}) {
    // Every code in the list, including the bare number, must yield non-empty text with no line
    // break and at most 256 bytes.
    std::string text = platform_error_message(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code;
    EXPECT_LE(text.size(), 256u) << code;
  }
}

TEST(Errors, FoldMessageTurnsLineBreaksIntoOneBlank) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Access is denied.\r\n", "Access is denied. "},
      {"one\ntwo", "one two"},
      {"one \r\ntwo", "one two"},
      {"\n\nx", " x"},
      {"plain", "plain"},
  };
  // A run of line breaks, and a blank just before it, become one blank, so "one \r\ntwo" gives a
  // single space between the words.
  for (const auto& c : cases) EXPECT_EQ(fold_message(c.in), c.out) << c.in;
  // Folding also caps the length: 300 characters come back as 256.
  EXPECT_EQ(fold_message(std::string(300, 'a')).size(), 256u);
}

}  // namespace
}  // namespace ke
