/*
 * Implements the engine's file-system layer over POSIX calls. Each path handed to a system call
 * first goes through a Native, which converts the UTF-16 path to UTF-8 with path_to_native and
 * refuses a name with an embedded NUL. Failures come back as the code last_error() produces from
 * errno. Reads and writes all go through transfer(), which retries interrupted and partial calls.
 * fs_copy_file and fs_move_file are built only from the other functions here, and the
 * descriptor-limit helpers read and adjust RLIMIT_NOFILE.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/error.h"

namespace ke {
namespace {

// U+FFFD, written in place of any code unit or byte sequence that cannot be converted.
constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point as 1 to 4 UTF-8 bytes, chosen by its magnitude; for example U+20AC (below
// 0x10000) takes three bytes, E2 82 AC. The only caller passes values up to U+10FFFF, so four
// bytes always suffice.
void append_utf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(char(cp));
  } else if (cp < 0x800) {
    out->push_back(char(0xC0 | (cp >> 6)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(char(0xE0 | (cp >> 12)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (cp >> 18)));
    out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  }
}

// A path converted for one system call; `bad` when it cannot name a file as given.
struct Native {
  std::string text;
  bool bad = false;
  // A U+0000 in the path becomes a NUL byte in text, which would end c_str() early; `bad` lets
  // callers refuse the name instead of acting on the shorter prefix.
  explicit Native(std::u16string_view path) {
    path_to_native(path, &text);
    bad = text.find('\0') != std::string::npos;
  }
  const char* c_str() const { return text.c_str(); }
};

// Copies the fields FsStat keeps; it always returns 0 so callers can return its result directly.
int stat_of(const struct stat& s, FsStat* st) {
  st->is_dir = S_ISDIR(s.st_mode);
  st->size = uint64_t(s.st_size);
  st->mtime = int64_t(s.st_mtime);
  return 0;
}

}  // namespace

void path_to_native(std::u16string_view path, std::string* out) {
  out->clear();
  // A guess of 1.5 bytes per code unit; longer output just grows the string.
  out->reserve(path.size() + path.size() / 2);
  for (size_t i = 0; i < path.size(); ++i) {
    char32_t c = path[i];
    // A high surrogate followed by a low one combines into one code point and consumes both units:
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 &&
        path[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (path[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    append_utf8(c, out);
  }
}

// Convenience form that returns a new string.
std::string path_to_native(std::u16string_view path) {
  std::string out;
  path_to_native(path, &out);
  return out;
}

// ASCII bytes pass through; a lead byte fixes the sequence length n and the smallest code point
// that length may encode, and any byte that cannot start a sequence (a stray continuation byte, or
// 0xF8 and above) becomes one U+FFFD.
std::u16string path_from_native(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = s[i];
    char32_t cp;
    size_t n;
    char32_t min;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, n = 2, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F, n = 3, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07, n = 4, min = 0x10000;
    } else {
      out.push_back(char16_t(kReplacement));
      ++i;
      continue;
    }
    // Gathers continuation bytes until n are seen, the input ends, or a non-continuation byte
    // appears; k counts the bytes taken into this sequence.
    size_t k = 1;
    for (; k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
         ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // Rejects truncated sequences, overlong forms (C0 80 gives 0, below 0x80), values past
    // U+10FFFF and encoded surrogates. Only the k bytes read are skipped, so in E2 82 41 one
    // U+FFFD is written and the 41 is then decoded as 'A'.
    if (k < n || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // One replacement per maximal ill-formed prefix.
      out.push_back(char16_t(kReplacement));
      i += k;
      continue;
    }
    i += n;
    // Code points above the BMP are split into a surrogate pair: 0x1F600 - 0x10000 = 0xF600 gives
    // D800 + 0x3D and DC00 + 0x200.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

// *fd is set to -1 first so every failure path leaves it there. O_CLOEXEC keeps the descriptor out
// of child processes.
int fs_open(std::u16string_view path, FsOpenFlags flags, int* fd) {
  *fd = -1;
  Native p(path);
  if (p.bad) return kErrInvalidName;
  int oflags = O_CLOEXEC;
  switch (flags.access) {
    case FsAccess::kRead: oflags |= O_RDONLY; break;
    case FsAccess::kReadWrite: oflags |= O_RDWR; break;
    case FsAccess::kAttributes: oflags |= O_PATH; break;
  }
  // An O_PATH descriptor cannot create or truncate, so the create modes apply only to the other
  // two access kinds; kOpenExisting adds no flag and fails on a missing file.
  if (flags.access != FsAccess::kAttributes) {
    if (flags.create == FsCreate::kOpenAlways) oflags |= O_CREAT;
    if (flags.create == FsCreate::kCreateAlways) oflags |= O_CREAT | O_TRUNC;
  }
  int h;
  // Retried while a signal interrupts the call; the 0666 mode of a created file is reduced by the
  // process umask.
  do {
    h = ::open(p.c_str(), oflags, 0666);
  } while (h < 0 && errno == EINTR);
  if (h < 0) return last_error();
  // Only read-only opens need the directory check: open() already fails for a directory opened
  // read-write.
  if (flags.access == FsAccess::kRead) {
    // Reading a directory as a file is refused like writing one.
    struct stat s;
    if (fstat(h, &s) == 0 && S_ISDIR(s.st_mode)) {
      ::close(h);
      return kErrAccessDenied;
    }
    // The advice is only a hint; its result is ignored.
    if (flags.sequential) posix_fadvise(h, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  *fd = h;
  return 0;
}

// Negative descriptors, such as the -1 a failed fs_open leaves, are ignored.
void fs_close(int fd) {
  if (fd >= 0) ::close(fd);
}

// Repeats a transfer over partial results and interrupted calls. `step` moves what is
// left from the offset it is given and returns the system call's result.
template <class Step>
int transfer(size_t n, size_t* done, Step step) {
  // moved is the offset handed to step, so each retry continues after the bytes already
  // transferred. A zero result ends the loop without error: reading 100 bytes from a 40-byte file
  // gives 40, then 0, and returns 0 with *done 40.
  size_t moved = 0;
  int err = 0;
  while (moved < n) {
    ssize_t r = step(moved);
    if (r < 0) {
      // EINTR repeats the same step; any other failure records its code and keeps the count moved
      // so far.
      if (errno == EINTR) continue;
      err = last_error();
      break;
    }
    if (r == 0) break;
    moved += size_t(r);
  }
  *done = moved;
  return err;
}

int fs_read(int fd, void* buffer, size_t n, size_t* done) {
  char* p = static_cast<char*>(buffer);
  return transfer(n, done, [&](size_t at) { return ::read(fd, p + at, n - at); });
}

int fs_write(int fd, const void* buffer, size_t n, size_t* done) {
  const char* p = static_cast<const char*>(buffer);
  return transfer(n, done, [&](size_t at) { return ::write(fd, p + at, n - at); });
}

int fs_pread(int fd, void* buffer, size_t n, uint64_t offset, size_t* done) {
  char* p = static_cast<char*>(buffer);
  // The offset advances with the bytes already moved, so a partial transfer resumes at the right
  // place; the descriptor's own position is not used.
  return transfer(n, done,
                  [&](size_t at) { return ::pread(fd, p + at, n - at, off_t(offset + at)); });
}

int fs_pwrite(int fd, const void* buffer, size_t n, uint64_t offset, size_t* done) {
  const char* p = static_cast<const char*>(buffer);
  return transfer(n, done,
                  [&](size_t at) { return ::pwrite(fd, p + at, n - at, off_t(offset + at)); });
}

int fs_truncate(int fd, uint64_t size) {
  // Sizes beyond INT64_MAX would turn negative as off_t.
  if (size > uint64_t(INT64_MAX)) return kErrInvalidParameter;
  while (::ftruncate(fd, off_t(size)) != 0) {
    if (errno != EINTR) return last_error();
  }
  return 0;
}

int fs_sync(int fd) { return ::fsync(fd) == 0 ? 0 : last_error(); }

// Same range rule as fs_truncate; the position is set from the start of the file.
int fs_seek(int fd, uint64_t offset) {
  if (offset > uint64_t(INT64_MAX)) return kErrInvalidParameter;
  return ::lseek(fd, off_t(offset), SEEK_SET) < 0 ? last_error() : 0;
}

int fs_stat(std::u16string_view path, FsStat* st) {
  Native p(path);
  if (p.bad) return kErrInvalidName;
  struct stat s;
  // stat follows symbolic links, so a link reports its target.
  if (::stat(p.c_str(), &s) != 0) return last_error();
  return stat_of(s, st);
}

int fs_fstat(int fd, FsStat* st) {
  struct stat s;
  if (::fstat(fd, &s) != 0) return last_error();
  return stat_of(s, st);
}

// Any failure, a refused name or denied permission included, reads as false.
bool fs_exists(std::u16string_view path) {
  FsStat st;
  return fs_stat(path, &st) == 0;
}

bool fs_is_dir(std::u16string_view path) {
  FsStat st;
  return fs_stat(path, &st) == 0 && st.is_dir;
}

// Runs a system call that takes one path and returns 0 on success.
template <class Call>
int on_path(std::u16string_view path, Call call) {
  Native p(path);
  if (p.bad) return kErrInvalidName;
  return call(p.c_str()) == 0 ? 0 : last_error();
}

int fs_set_mtime(std::u16string_view path, int64_t mtime) {
  // Access and modification times are both set to mtime with zero nanoseconds; flag 0 follows a
  // symbolic link to its target.
  timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
  return on_path(path, [&](const char* p) { return ::utimensat(AT_FDCWD, p, times, 0); });
}

int fs_rename(std::u16string_view from, std::u16string_view to) {
  // Both names are converted before either is checked, and one refused name stops the call.
  Native a(from), b(to);
  if (a.bad || b.bad) return kErrInvalidName;
  return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : last_error();
}

// unlink and rmdir already have the Call shape and are passed as function pointers.
int fs_unlink(std::u16string_view path) { return on_path(path, ::unlink); }

int fs_mkdir(std::u16string_view path) {
  // The 0777 mode is reduced by the umask.
  return on_path(path, [](const char* p) { return ::mkdir(p, 0777); });
}

int fs_rmdir(std::u16string_view path) { return on_path(path, ::rmdir); }

int fs_sync_dir(std::u16string_view path) {
  Native p(path);
  if (p.bad) return kErrInvalidName;
  // fsync needs a descriptor, so the directory is opened read-only; O_DIRECTORY refuses a path
  // that is not a directory.
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  int err = ::fsync(fd) == 0 ? 0 : last_error();
  ::close(fd);
  return err;
}

// out is cleared first, so a refused or unopenable directory leaves it empty; entries already
// collected stay when readdir fails part way.
int fs_list_dir(std::u16string_view path, std::vector<FsDirEntry>* out) {
  out->clear();
  Native p(path);
  if (p.bad) return kErrInvalidName;
  DIR* d = ::opendir(p.c_str());
  if (!d) return last_error();
  int dfd = ::dirfd(d);
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only a set errno tells them apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      err = errno ? last_error() : 0;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    FsDirEntry entry;
    entry.name = path_from_native(e->d_name);
    struct stat s;
    // An entry that vanished since readdir is still listed, with what readdir knew.
    if (::fstatat(dfd, e->d_name, &s, 0) == 0) {
      FsStat st;
      stat_of(s, &st);
      entry.is_dir = st.is_dir;
      entry.size = st.size;
      entry.mtime = st.mtime;
    } else {
      // Only the directory flag is known from readdir; size and mtime stay 0.
      entry.is_dir = e->d_type == DT_DIR;
    }
    out->push_back(std::move(entry));
  }
  ::closedir(d);
  return err;
}

// The source is opened with the sequential hint and its mtime read before the target is created or
// truncated, so a failure there leaves the target untouched.
int fs_copy_file(std::u16string_view from, std::u16string_view to) {
  int in = -1, out = -1;
  int err = fs_open(from, {FsAccess::kRead, FsCreate::kOpenExisting, true}, &in);
  if (err) return err;
  FsStat st;
  err = fs_fstat(in, &st);
  if (!err) err = fs_open(to, {FsAccess::kReadWrite, FsCreate::kCreateAlways, false}, &out);
  if (err) {
    fs_close(in);
    return err;
  }
  // Copies 64 KiB at a time. fs_read fills the whole chunk unless the file ends, so a short read
  // marks the last chunk and saves one more read; a write that moves fewer bytes than asked is
  // reported as kErrDiskFull.
  constexpr size_t kChunk = 1 << 16;
  std::string buf(kChunk, '\0');
  for (;;) {
    size_t got = 0, put = 0;
    err = fs_read(in, buf.data(), kChunk, &got);
    if (err || got == 0) break;
    err = fs_write(out, buf.data(), got, &put);
    if (!err && put < got) err = kErrDiskFull;
    if (err || got < kChunk) break;
  }
  fs_close(in);
  // The target is synced before closing; the first error of read, write or sync removes the
  // partial file.
  if (!err) err = fs_sync(out);
  fs_close(out);
  if (err) {
    (void)fs_unlink(to);
    return err;
  }
  (void)fs_set_mtime(to, st.mtime);
  return 0;
}

// Only a cross-device rename falls back to copying; any other rename result, success or failure,
// is returned as is. The source is removed only after the copy succeeded.
int fs_move_file(std::u16string_view from, std::u16string_view to) {
  int err = fs_rename(from, to);
  if (err != kErrNotSameDevice) return err;
  err = fs_copy_file(from, to);
  if (err) return err;
  return fs_unlink(from);
}

// ---- descriptor limit ----

namespace {

// The most descriptors the kernel lets one process have (a hard limit above it is refused).
uint64_t kernel_descriptor_cap() {
  // The file holds the kernel's per-process ceiling; "re" opens it close-on-exec. When it cannot
  // be read or parsed, or reads 0, a fixed default is used.
  unsigned long long cap = 0;
  if (FILE* f = std::fopen("/proc/sys/fs/nr_open", "re")) {
    if (std::fscanf(f, "%llu", &cap) != 1) cap = 0;
    std::fclose(f);
  }
  return cap ? cap : 1048576;
}

}  // namespace

uint64_t fs_descriptor_limit() {
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
  return r.rlim_cur == RLIM_INFINITY ? UINT64_MAX : uint64_t(r.rlim_cur);
}

// Only raises: an unlimited soft limit, or one already at or above the target, is left alone. A
// setrlimit failure is ignored, and the limit is read back afterwards, so the result is the one
// really in force.
uint64_t fs_raise_descriptor_limit() {
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return fs_descriptor_limit();
  rlim_t target = r.rlim_max;
  // An unlimited or too large hard limit is capped, since a soft limit above the kernel ceiling is
  // refused.
  if (target == RLIM_INFINITY || uint64_t(target) > kernel_descriptor_cap())
    target = rlim_t(kernel_descriptor_cap());
  if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < target) {
    r.rlim_cur = target;
    (void)setrlimit(RLIMIT_NOFILE, &r);
  }
  return fs_descriptor_limit();
}

}  // namespace ke
