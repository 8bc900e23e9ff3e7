// The engine's one error vocabulary: the Windows and Winsock numbers, 0 for success.
#pragma once

#include <string>
#include <string_view>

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
  kErrFileTooLarge = 223,
  kErrIoDevice = 1117,
  kErrCantResolveFilename = 1921,
  kErrNotFound = 1168,  // also: short read
  kWsaInterrupted = 10004,
  kWsaBadF = 10009,
  kWsaAccess = 10013,
  kWsaFault = 10014,
  kWsaInval = 10022,
  kWsaMFile = 10024,
  kWsaWouldBlock = 10035,
  kWsaInProgress = 10036,
  kWsaAlready = 10037,
  kWsaNotSock = 10038,
  kWsaDestAddrReq = 10039,
  kWsaMsgSize = 10040,
  kWsaProtoType = 10041,
  kWsaNoProtoOpt = 10042,
  kWsaProtoNoSupport = 10043,
  kWsaOpNotSupp = 10045,
  kWsaAfNoSupport = 10047,
  kWsaAddrInUse = 10048,
  kWsaAddrNotAvail = 10049,
  kWsaNetDown = 10050,
  kWsaNetUnreachable = 10051,
  kWsaNetReset = 10052,
  kWsaConnAborted = 10053,  // also: end of stream
  kWsaConnReset = 10054,
  kWsaNoBufs = 10055,
  kWsaIsConn = 10056,
  kWsaNotConnected = 10057,
  kWsaShutdown = 10058,
  kWsaTimedOut = 10060,
  kWsaConnRefused = 10061,
  kWsaHostDown = 10064,
  kWsaHostUnreachable = 10065,
  kWsaHostNotFound = 11001,
  kWsaTryAgain = 11002,
  kWsaNoRecovery = 11003,
  kWsaNoData = 11004,
};

// Codes that carry an errno no entry above describes.
inline constexpr int kErrnoCodeFlag = 0x20000000;

// Maps an errno value to the nearest code above (unknown values map to a code the
// platform message can still describe: 0x20000000 | errno).
[[nodiscard]] int error_from_errno(int err);
// The current errno, mapped.
[[nodiscard]] int last_error();
// The errno behind a code (the first errno that maps to it), or 0 when none does.
[[nodiscard]] int errno_of_error(int code);

// The platform's own message for a code (strerror of the errno behind it; the resolver's
// text for 11001..11004), at most 256 characters, every carriage return or line feed
// turned into one blank unless the previous character already is one. The texts the user
// interface substitutes for some network codes are chosen by the caller, not here.
[[nodiscard]] std::string platform_error_message(int code);
// The folding above on any text: at most 256 characters, every carriage return or line
// feed turned into one blank unless the previous character already is one.
[[nodiscard]] std::string fold_message(std::string_view text);

}  // namespace ke
