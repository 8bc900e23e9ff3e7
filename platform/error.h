// The engine's one error vocabulary: the Windows and Winsock numbers, 0 for success.
#pragma once

namespace ke {

enum : int {
  kErrSuccess = 0,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrInvalidData = 13,
  kErrNotSameDevice = 17,
  kErrWriteProtect = 19,
  kErrSharingViolation = 32,
  kErrHandleEof = 38,
  kErrNotSupported = 50,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrBrokenPipe = 109,
  kErrDiskFull = 112,
  kErrInvalidName = 123,
  kErrDirNotEmpty = 145,
  kErrAlreadyExists = 183,
  kErrFilenameTooLong = 206,
  kErrNotFound = 1168,  // also: short read
  kWsaInterrupted = 10004,
  kWsaWouldBlock = 10035,
  kWsaInProgress = 10036,
  kWsaMsgSize = 10040,
  kWsaAddrInUse = 10048,
  kWsaAddrNotAvail = 10049,
  kWsaNetDown = 10050,
  kWsaNetUnreachable = 10051,
  kWsaConnAborted = 10053,  // also: end of stream
  kWsaConnReset = 10054,
  kWsaNoBufs = 10055,
  kWsaNotConnected = 10057,
  kWsaTimedOut = 10060,
  kWsaConnRefused = 10061,
  kWsaHostUnreachable = 10065,
  kWsaHostNotFound = 11001,
  kWsaTryAgain = 11002,
  kWsaNoRecovery = 11003,
  kWsaNoData = 11004,
};

// Maps an errno value to the nearest code above (unknown values map to a code the
// platform message can still describe: 0x20000000 | errno).
[[nodiscard]] int error_from_errno(int err);
// The current errno, mapped.
[[nodiscard]] int last_error();

}  // namespace ke
