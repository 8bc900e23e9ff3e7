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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file(reinterpret_cast<const char*>(data), size);
  std::string added = ke::mimeapps_edit(file, ke::kTorrentMimeType, ke::kDesktopEntryName, true);
  std::string value = ke::mimeapps_default(added, ke::kTorrentMimeType);
  if (value.rfind(ke::kDesktopEntryName, 0) != 0) std::abort();
  if (ke::mimeapps_edit(added, ke::kTorrentMimeType, ke::kDesktopEntryName, true) != added)
    std::abort();
  std::string removed =
      ke::mimeapps_edit(added, ke::kTorrentMimeType, ke::kDesktopEntryName, false);
  if (ours_listed(ke::mimeapps_default(removed, ke::kTorrentMimeType))) std::abort();
  return 0;
}
