// A torrent's content as one byte range cut into pieces, mapped onto the files on disk.
//
// FileStorage holds the file list, the save location, the piece geometry, the cached file
// handles, the shared part file for skipped files and the slot maps of compact allocation.
// It knows nothing of the Torrent that owns it: callers pass piece state (the `have`
// bitfield) in.
//
// Threads: the building half and the settings are used by the network thread (under the
// engine lock) before and between disk jobs; the I/O half runs only on the disk thread
// (storage/disk_thread.h). File handles and the part file belong to the disk thread until
// the storage is destroyed.
//
// Paths are wide text with '/' separators. Every I/O result is 0 or an error code of
// platform/error.h: 1168 data not present (short read, missing part-file chunk, piece
// without a slot), 2/3 missing file or folder, 112 short write, 13 damaged part-file header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.h"

namespace ke {

inline constexpr uint16_t kNoSlot = 0xFFFF;
inline constexpr uint32_t kPartChunk = 65536;
inline constexpr char16_t kIncompleteSuffix[] = u".!ke";

// File priorities: the user's level 0-3 times four.
inline constexpr uint8_t kPrioritySkip = 0;
inline constexpr uint8_t kPriorityLow = 4;
inline constexpr uint8_t kPriorityNormal = 8;
inline constexpr uint8_t kPriorityHigh = 12;

// I/O modes of storage_io / map_and_io.
enum IoMode : uint8_t {
  kIoRead = 0,
  kIoWrite = 1,
  kIoHash = 2,     // buffer is a Sha1 context (foundation/sha1.h) fed the bytes
  kIoRecheck = 3,  // as kIoHash, files opened for sequential reading, maps never applied
  // A read where data that is not there (a missing or short file, an unassigned part-file
  // chunk) reads as zeros instead of failing. Compact-allocation moves copy slots with it.
  kIoReadLenient = 4,
};

struct FileStorage;

// An open handle's place in the process-wide cache of open data files
// (storage/handle_cache.h). Guarded by the cache's lock.
struct HandleLink {
  HandleLink* prev = nullptr;  // towards the most recently used
  HandleLink* next = nullptr;
  FileStorage* owner = nullptr;
  int32_t index = -1;  // file index; -1 = the part file
  uint32_t holds = 0;  // I/O running on the handle: the cache does not close it
  [[nodiscard]] bool linked() const { return next != nullptr; }
};

struct FileEntry {
  uint64_t offset = 0;  // position of the file's first byte in the torrent's range
  uint64_t size = 0;
  std::u16string path;  // relative to base_path, '/'-separated
  // Cached open handle, owned by the handle cache: it may be closed between any two I/O
  // calls to make room for another file's.
  FileHandle handle = kInvalidFile;
  bool opened_for_write = false;
  HandleLink link;
  uint8_t priority = kPriorityNormal;
  bool in_part_file = false;
  bool has_suffix = false;  // named with ".!ke" on disk
  bool complete = false;    // every covering piece verified (compact: and at home)
};

// One file per torrent that holds the data of skipped files in 64 KiB slots.
struct PartFile {
  FileHandle handle = kInvalidFile;  // in the handle cache like a file's
  HandleLink link;
  uint32_t data_offset = 0;  // header size: 4 bytes per 64 KiB chunk of the torrent
  uint32_t slots_used = 0;
  FileStorage* owner = nullptr;
};

struct FileStorage {
  FileStorage();
  ~FileStorage();  // closes every handle
  FileStorage(const FileStorage&) = delete;
  FileStorage& operator=(const FileStorage&) = delete;

  std::vector<FileEntry> files;  // metainfo order
  // Disk jobs created for this storage and not yet completed (storage/disk_thread.h).
  std::atomic<int32_t> pending_jobs{0};
  uint64_t total_size = 0;
  std::u16string base_path;  // folder holding the files (multi-file: the torrent's own)
  std::u16string name;       // multi-file: directory name; single-file: file name
  bool multi_file = false;
  PartFile part_file;
  uint32_t alloc_hint = 0;  // compact allocation: first slot that may be free
  uint32_t num_pieces = 0;
  uint32_t piece_length = 0;
  // Compact allocation maps, num_pieces entries each, kNoSlot = empty / not placed. Both
  // empty when the storage does not use compact allocation.
  std::vector<uint16_t> slot_to_piece;
  std::vector<uint16_t> piece_to_slot;
  // Copy of the setting `append_incomplete`, taken when the torrent is created.
  bool append_incomplete = false;
  // Never rename a file on disk (a read-only check of data as it lies): apply_suffix leaves
  // every name as it is.
  bool keep_names = false;
};

// Process-wide disk settings read by the I/O half. Written by the network thread when
// settings are applied, read by the disk thread without a lock.
struct StorageSettings {
  std::atomic<bool> use_partfile{true};   // diskio.use_partfile
  std::atomic<bool> sparse_files{false};  // diskio.sparse_files
};
[[nodiscard]] StorageSettings& storage_settings();

// ---- Building (network thread; the metainfo reader and the torrent maker) ----

// Appends a file at offset total_size; priority normal, has_suffix = append_incomplete.
void add_file(FileStorage& st, std::u16string_view path, uint64_t size);
// Marks the storage multi-file with that directory name.
void set_directory_name(FileStorage& st, std::u16string_view name);
// Marks it single-file; the first file's path becomes the name.
void set_single_name(FileStorage& st);
// Sets piece_length and num_pieces = total_size / piece_length rounded up (after the files).
void set_piece_length(FileStorage& st, uint32_t piece_length);
// Chooses base_path from a save folder (see file_storage.cpp for the sub-folder rule).
void set_save_path(FileStorage& st, std::u16string_view path);
// Single-file: splits a full file path into base_path and name. Multi-file: sets base_path.
void set_file_path(FileStorage& st, std::u16string_view full_path);
// base_path joined with the entry's path, plus ".!ke" when has_suffix is set.
[[nodiscard]] std::u16string file_path(const FileStorage& st, const FileEntry& entry);
// base_path joined with "~KestrunePartFile_<total_size in upper-case hex>.dat".
[[nodiscard]] std::u16string part_file_path(const FileStorage& st);
// Bytes in piece i: piece_length, except the last piece, which holds the remainder.
[[nodiscard]] uint32_t piece_size(const FileStorage& st, uint32_t piece);
// Stores level (0-3) times four as the file's priority.
void set_file_priority(FileStorage& st, size_t file_index, int level);

// ---- Compact allocation maps (network thread when idle, disk thread in jobs) ----

[[nodiscard]] inline bool uses_compact(const FileStorage& st) { return !st.slot_to_piece.empty(); }
// Both maps all empty: a fresh compact torrent. False when the piece count does not fit the
// 16-bit maps (65 535 pieces or more).
[[nodiscard]] bool compact_init_empty(FileStorage& st);
// Every piece in its own slot (a recheck that finds a piece out of place). False as above.
[[nodiscard]] bool compact_init_identity(FileStorage& st);
// Drops both maps: the storage no longer uses compact allocation.
void compact_clear(FileStorage& st);
// Installs a saved slot-to-piece map (2 bytes per slot, little-endian, 0xFFFF empty).
// False, with both maps dropped, for a wrong length, a piece out of range or a piece named
// twice; the caller then marks the torrent as needing a recheck.
[[nodiscard]] bool load_slot_map(FileStorage& st, const void* bytes, size_t length);
// The slot-to-piece map in the same form, empty without compact allocation.
[[nodiscard]] std::string save_slot_map(const FileStorage& st);

// ---- I/O (disk thread only) ----

// Reads, writes or hashes `length` bytes at `offset` (below total_size) across the files.
// An empty file is passed by, except by a write that starts or ends where it lies (or spans
// it), which creates it: a missing empty file never makes data look absent.
[[nodiscard]] int storage_io(FileStorage& st, void* buffer, uint64_t offset, uint32_t length,
                             IoMode mode);
// storage_io after translating the offset through the slot maps (modes 0-2); a write to a
// piece without a slot allocates one first. Mode 3 never applies the maps.
[[nodiscard]] int map_and_io(FileStorage& st, void* buffer, uint64_t offset, uint32_t length,
                             IoMode mode);
// Closes one file's handle (index) or every handle and the part file (-1), then brings each
// affected file's suffix into line.
void close_files(FileStorage& st, int index);
// Opens every wanted file for writing (creating it at its full size) and closes it again.
[[nodiscard]] int preallocate(FileStorage& st);
// Moves data between the part file and the files after priorities changed.
[[nodiscard]] int migrate_part_file(FileStorage& st);
// Renames the file so that it carries ".!ke" exactly when append_incomplete is set and the
// file is not complete (never with keep_names). 0 or the rename's error.
int apply_suffix(FileStorage& st, size_t file_index);

// ---- Checks (network thread) ----
// `have` is a piece bitfield in memory order (bit i = bit i%8, lowest first, of byte i/8).

// True when every file that must hold verified data exists and is long enough. Updates
// every file's complete and has_suffix flags.
[[nodiscard]] bool check_files(FileStorage& st, const uint8_t* have);
// True as soon as one file exists under its plain name or with the suffix.
[[nodiscard]] bool any_file_present(const FileStorage& st);
// Sets complete on files whose pieces have all become verified and queues a close job for
// each, so that its handle is released and its suffix removed. Reads only `have` and the
// complete flags: while jobs run, handles, suffixes and slot maps belong to the disk thread,
// which keeps a compact file incomplete until its pieces lie at home.
void mark_complete_files(FileStorage& st, const uint8_t* have);

// ---- Test seam ----

// The file calls the I/O half makes. Tests install a subclass to fail opens or writes.
class StorageFileOps {
 public:
  virtual ~StorageFileOps() = default;
  [[nodiscard]] virtual FileHandle open(std::u16string_view path, int mode);
  [[nodiscard]] virtual int open_error();
  [[nodiscard]] virtual int read_at(FileHandle h, void* buffer, size_t n, uint64_t offset);
  [[nodiscard]] virtual int write_at(FileHandle h, const void* buffer, size_t n,
                                     uint64_t offset);
  [[nodiscard]] virtual int set_size(FileHandle h, uint64_t size);
};
// nullptr restores the real file calls. Install before any disk job runs.
void set_storage_file_ops(StorageFileOps* ops);

}  // namespace ke
