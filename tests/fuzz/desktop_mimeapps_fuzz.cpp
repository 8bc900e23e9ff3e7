// mimeapps.list is written by every program on the desktop: whatever it holds, adding our
// entry makes it the first default for the type (and adding again changes nothing), and
// removing it leaves none of ours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/desktop_integration.h"

namespace {

bool ours_listed(const std::string& value) {
  std::string entry = std::string(ke::kDesktopEntryName) + ";";
  return value.rfind(entry, 0) == 0 || value.find(";" + entry) != std::string::npos;
}

// The first entry of a list value as desktops read it: empty entries and blanks are skipped.
std::string first_entry(const std::string& value) {
  size_t i = 0;
  while (i < value.size() && (value[i] == ';' || value[i] == ' ' || value[i] == '\t')) ++i;
  size_t end = value.find(';', i);
  std::string item = value.substr(i, end == std::string::npos ? std::string::npos : end - i);
  while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
  return item;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file(reinterpret_cast<const char*>(data), size);
  std::string added = ke::mimeapps_edit(file, ke::kTorrentMimeType, ke::kDesktopEntryName, true);
  std::string value = ke::mimeapps_default(added, ke::kTorrentMimeType);
  if (first_entry(value) != ke::kDesktopEntryName) std::abort();
  if (ke::mimeapps_edit(added, ke::kTorrentMimeType, ke::kDesktopEntryName, true) != added)
    std::abort();
  std::string removed =
      ke::mimeapps_edit(added, ke::kTorrentMimeType, ke::kDesktopEntryName, false);
  if (ours_listed(ke::mimeapps_default(removed, ke::kTorrentMimeType))) std::abort();
  return 0;
}
