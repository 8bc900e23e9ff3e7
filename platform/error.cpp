/*
 * Maps errno values to the engine's Windows-style codes and back through fixed tables, and builds
 * one-line message text. Both directions scan kErrnoTable in order, so when several errnos share a
 * code, as EACCES, EPERM and EISDIR do, each maps forward to it and the reverse returns the first.
 * platform_error_message tries the resolver table, then the errno path, then folds the text.
 */
#include "platform/error.h"

#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>

namespace ke {
namespace {

struct ErrnoCode {
  int err;
  int code;
};

// The first row for a code is the errno its message is taken from.
constexpr ErrnoCode kErrnoTable[] = {
    {ENOENT, kErrFileNotFound},
    {ENOTDIR, kErrPathNotFound},
    {EMFILE, kErrTooManyOpenFiles},
    {ENFILE, kErrTooManyOpenFiles},
    {EACCES, kErrAccessDenied},
    {EPERM, kErrAccessDenied},
    {EISDIR, kErrAccessDenied},
    {EBADF, kErrInvalidHandle},
    {ENOMEM, kErrNotEnoughMemory},
    {EXDEV, kErrNotSameDevice},
    {EROFS, kErrWriteProtect},
    {EBUSY, kErrSharingViolation},
    {ETXTBSY, kErrSharingViolation},
    {ENOTSUP, kErrNotSupported},  // the same number as EOPNOTSUPP
    {EINVAL, kErrInvalidParameter},
    {ENOSPC, kErrDiskFull},
    {EDQUOT, kErrDiskFull},
    {ENOTEMPTY, kErrDirNotEmpty},
    {EEXIST, kErrAlreadyExists},
    {ENAMETOOLONG, kErrFilenameTooLong},
    {EFBIG, kErrFileTooLarge},
    {EIO, kErrIoDevice},
    {ELOOP, kErrCantResolveFilename},
    {EINTR, kWsaInterrupted},
    {EFAULT, kWsaFault},
    {EAGAIN, kWsaWouldBlock},  // the same number as EWOULDBLOCK
    {EINPROGRESS, kWsaInProgress},
    {EALREADY, kWsaAlready},
    {ENOTSOCK, kWsaNotSock},
    {EDESTADDRREQ, kWsaDestAddrReq},
    {EMSGSIZE, kWsaMsgSize},
    {EPROTOTYPE, kWsaProtoType},
    {ENOPROTOOPT, kWsaNoProtoOpt},
    {EPROTONOSUPPORT, kWsaProtoNoSupport},
    {EAFNOSUPPORT, kWsaAfNoSupport},
    {EADDRINUSE, kWsaAddrInUse},
    {EADDRNOTAVAIL, kWsaAddrNotAvail},
    {ENETDOWN, kWsaNetDown},
    {ENETUNREACH, kWsaNetUnreachable},
    {ENETRESET, kWsaNetReset},
    {ECONNABORTED, kWsaConnAborted},
    {ECONNRESET, kWsaConnReset},
    {EPIPE, kWsaConnReset},
    {ENOBUFS, kWsaNoBufs},
    {EISCONN, kWsaIsConn},
    {ENOTCONN, kWsaNotConnected},
    {ESHUTDOWN, kWsaShutdown},
    {ETIMEDOUT, kWsaTimedOut},
    {ECONNREFUSED, kWsaConnRefused},
    {EHOSTDOWN, kWsaHostDown},
    {EHOSTUNREACH, kWsaHostUnreachable},
};

// Codes from the resolver have no errno; their text comes from the resolver library.
constexpr struct {
  int code;
  int eai;
} kResolverTable[] = {
    {kWsaHostNotFound, EAI_NONAME},
    {kWsaTryAgain, EAI_AGAIN},
    {kWsaNoRecovery, EAI_FAIL},
    {kWsaNoData, EAI_NODATA},
};

// Codes of our own that no errno stands behind.
constexpr struct {
  int code;
  int err;
} kNearestErrno[] = {
    {kErrInvalidData, EBADMSG},
    {kErrHandleEof, ENODATA},
    {kErrFileExists, EEXIST},
    {kErrBrokenPipe, EPIPE},
    {kErrInvalidName, EINVAL},
    {kErrNotFound, ENODATA},
    {kWsaBadF, EBADF},
    {kWsaAccess, EACCES},
    {kWsaInval, EINVAL},
    {kWsaMFile, EMFILE},
};

// Sizes the strerror_r buffer and also caps the folded output, so no message exceeds 256
// characters.
constexpr size_t kMaxMessage = 256;

}  // namespace

int error_from_errno(int err) {
  if (err == 0) return kErrSuccess;
  for (const ErrnoCode& e : kErrnoTable) {
    if (e.err == err) return e.code;
  }
  // An errno with no row, say 71, becomes 0x20000047, which errno_of_error turns back into 71 so
  // its system text can still be shown.
  return kErrnoCodeFlag | err;
}

int last_error() { return error_from_errno(errno); }

int errno_of_error(int code) {
  if (code == 0) return 0;
  // A flagged code yields its raw errno at once; only unflagged codes reach the tables,
  // kErrnoTable before the nearest-match entries.
  if ((code & kErrnoCodeFlag) != 0) return code & ~kErrnoCodeFlag;
  for (const ErrnoCode& e : kErrnoTable) {
    if (e.code == code) return e.err;
  }
  for (const auto& e : kNearestErrno) {
    if (e.code == code) return e.err;
  }
  // An unknown code gives 0, which platform_error_message turns into the text "Error <code>".
  return 0;
}

std::string platform_error_message(int code) {
  const char* raw = nullptr;
  char buf[kMaxMessage];
  for (const auto& r : kResolverTable) {
    if (r.code == code) raw = gai_strerror(r.eai);
  }
  if (!raw) {
    int err = errno_of_error(code);
    // Code 0 skips this branch and gets strerror_r's text for errno 0.
    if (err == 0 && code != 0) {
      snprintf(buf, sizeof buf, "Error %d", code);
      raw = buf;
    } else {
      // The GNU strerror_r returns the text, which need not be in buf.
      raw = strerror_r(err, buf, sizeof buf);
    }
  }
  return fold_message(raw);
}

std::string fold_message(std::string_view text) {
  std::string out;
  // The cap counts characters written, so skipped breaks do not use it up.
  for (size_t i = 0; i < text.size() && out.size() < kMaxMessage; ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      // A blank already at the end absorbs the break, so "a\r\nb" and "a \nb" both fold to "a b";
      // a leading break still becomes a blank.
      if (!out.empty() && out.back() == ' ') continue;
      c = ' ';
    }
    out += c;
  }
  return out;
}

}  // namespace ke
