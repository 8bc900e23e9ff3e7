#include "foundation/files.h"

#include <cstring>

#include "platform/dynlib.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace ke {
namespace {

thread_local int t_open_error = 0;

std::u16string g_settings_dir;

FsOpenFlags flags_of_mode(int mode) {
  switch (mode) {
    case kModeReadWrite: return {FsAccess::kReadWrite, FsCreate::kOpenAlways, false};
    case kModeReadSequential: return {FsAccess::kRead, FsCreate::kOpenExisting, true};
    case kModeCreate: return {FsAccess::kReadWrite, FsCreate::kCreateAlways, false};
    case kModeAttributes: return {FsAccess::kAttributes, FsCreate::kOpenExisting, false};
    default: return {FsAccess::kRead, FsCreate::kOpenExisting, false};
  }
}

enum class WriteResult { kWritten, kNotOpened, kTorn };

// Writes a whole file; with `durable` its bytes reach the disk before it is closed.
WriteResult write_file(std::u16string_view path, const void* bytes, size_t n, bool durable) {
  FileHandle h = open_file(path, kModeCreate);
  if (h == kInvalidFile) return WriteResult::kNotOpened;
  bool ok = file_write(h, bytes, n) == 0;
  if (ok && durable) ok = fs_sync(h) == 0;
  close_file(h);
  return ok ? WriteResult::kWritten : WriteResult::kTorn;
}

// The folder that holds a path's directory entry, for flushing it after a rename.
std::u16string folder_of(std::u16string_view path) {
  size_t slash = path.rfind(u'/');
  if (slash == std::u16string_view::npos) return u".";
  return std::u16string(path.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

FileHandle open_file(std::u16string_view path, int mode) {
  if (mode < kModeRead || mode > kModeAttributes) {
    t_open_error = kErrInvalidParameter;
    return kInvalidFile;
  }
  int fd = kInvalidFile;
  t_open_error = fs_open(path, flags_of_mode(mode), &fd);
  return fd;
}

int open_file_error() { return t_open_error; }

void close_file(FileHandle h) { fs_close(h); }

void close_and_clear(FileHandle* h) {
  if (*h != kInvalidFile) fs_close(*h);
  *h = kInvalidFile;
}

int file_read(FileHandle h, void* buffer, size_t n) {
  size_t got = 0;
  int err = fs_read(h, buffer, n, &got);
  if (err) return err;
  return got < n ? kErrNotFound : 0;
}

int file_write(FileHandle h, const void* buffer, size_t n) {
  size_t put = 0;
  int err = fs_write(h, buffer, n, &put);
  if (err) return err;
  return put < n ? kErrDiskFull : 0;
}

int file_read_at(FileHandle h, void* buffer, size_t n, uint64_t offset) {
  size_t got = 0;
  int err = fs_pread(h, buffer, n, offset, &got);
  if (err) return err;
  return got < n ? kErrNotFound : 0;
}

int file_write_at(FileHandle h, const void* buffer, size_t n, uint64_t offset) {
  size_t put = 0;
  int err = fs_pwrite(h, buffer, n, offset, &put);
  if (err) return err;
  return put < n ? kErrDiskFull : 0;
}

int file_set_size(FileHandle h, uint64_t size) { return fs_truncate(h, size); }

int64_t file_size(FileHandle h) {
  FsStat st;
  return fs_fstat(h, &st) == 0 ? int64_t(st.size) : -1;
}

int64_t file_mtime(FileHandle h) {
  FsStat st;
  return fs_fstat(h, &st) == 0 ? st.mtime : -1;
}

WholeFile read_whole_file(std::u16string_view path) {
  WholeFile out;
  FileHandle h = open_file(path, kModeReadWhole);
  if (h == kInvalidFile) {
    out.error = open_file_error();
    return out;
  }
  FsStat st;
  out.error = fs_fstat(h, &st);
  if (out.error == 0) {
    // std::string keeps the NUL after the last byte.
    out.data.resize(size_t(st.size));
    out.error = file_read(h, out.data.data(), out.data.size());
  }
  close_file(h);
  out.ok = out.error == 0;
  if (!out.ok) std::string().swap(out.data);
  return out;
}

bool write_whole_file(std::u16string_view path, const void* bytes, size_t n) {
  return write_file(path, bytes, n, false) == WriteResult::kWritten;
}

bool save_atomic(std::u16string_view path, const void* bytes, size_t n) {
  std::u16string temp(path);
  temp += u".tmp";
  std::u16string fresh(path);
  fresh += u".new";
  std::u16string old(path);
  old += u".old";
  // The bytes go to a name of their own first: after a crash between the two moves below,
  // .new is the only copy of the newest state, and writing over it in place (then failing
  // on a full disk) would lose it. The copy must also be whole on the disk before it moves:
  // otherwise a crash right after a rename could leave a torn file under a loaded name.
  if (write_file(temp, bytes, n, true) != WriteResult::kWritten || fs_rename(temp, fresh) != 0) {
    (void)fs_unlink(temp);  // only ever a scratch copy; the other names stay as they were
    return false;
  }
  (void)fs_rename(path, old);  // fails when there is no current file yet
  bool ok = fs_rename(fresh, path) == 0;
  (void)fs_sync_dir(folder_of(path));
  return ok;
}

int load_with_fallback(std::u16string_view path, const LoadParser& parser) {
  static constexpr std::u16string_view kSuffixes[] = {u"", u".new", u".old"};
  std::u16string name;
  for (size_t i = 0; i < std::size(kSuffixes); ++i) {
    name.assign(path);
    name += kSuffixes[i];
    if (!file_exists(name)) continue;
    WholeFile file = read_whole_file(name);
    if (!file.ok) return 3;
    if (parser(file.data.c_str(), file.data.size())) return i == 0 ? 0 : 1;
  }
  return 2;
}

bool file_exists(std::u16string_view path) { return fs_exists(path); }

bool create_directories(std::u16string_view path) {
  // The root '/' stands where a drive root would: it is never created.
  size_t start = !path.empty() && path[0] == u'/' ? 1 : 0;
  for (size_t i = start; i < path.size(); ++i) {
    if (path[i] != u'/') continue;
    int err = fs_mkdir(path.substr(0, i));
    if (err != 0 && err != kErrAlreadyExists) return false;
  }
  return true;
}

std::u16string join_path(std::u16string_view dir, std::u16string_view name) {
  if (name.empty()) return std::u16string(dir);
  if (dir.empty()) return std::u16string(name);
  std::u16string out;
  out.reserve(dir.size() + 1 + name.size());
  out.assign(dir);
  if (out.back() != u'/') out += u'/';
  out += name;
  return out;
}

std::u16string_view file_name_of(std::u16string_view path) {
  size_t slash = path.rfind(u'/');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

std::u16string_view extension_of(std::u16string_view path) {
  std::u16string_view name = file_name_of(path);
  size_t dot = name.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
}

void strip_trailing_slashes(std::u16string& path) {
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
}

void parent_of(std::u16string& path) {
  size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos) return;
  path.resize(slash == 0 ? 1 : slash);
}

const char16_t* settings_path(std::u16string_view name) {
  thread_local std::u16string t_path;
  t_path.assign(g_settings_dir);
  t_path += name;
  return t_path.c_str();
}

const std::u16string& settings_dir() { return g_settings_dir; }

void set_settings_dir(std::u16string dir) {
  if (!dir.empty() && dir.back() != u'/') dir += u'/';
  g_settings_dir = std::move(dir);
}

bool move_replacing(std::u16string_view from, std::u16string_view to) {
  return fs_rename(from, to) == 0;
}

bool delete_file(std::u16string_view path) { return fs_unlink(path) == 0; }

bool load_functions(const char* table, void** out) {
  const char* p = table;
  size_t slot = 0;
  while (*p) {
    void* library = dynlib_open(p);
    if (!library) return false;
    p += std::strlen(p) + 1;
    for (; *p; p += std::strlen(p) + 1) {
      void* fn = dynlib_symbol(library, p);
      if (!fn) return false;
      out[slot++] = fn;
    }
    ++p;  // the empty name that ends this library's list
  }
  return true;
}

}  // namespace ke
