// The plain pickers the add dialogs ask through: a folder, or a file to open or save.
// GUI thread; each is owned by the current modal window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ke {

enum class PickFile { kOpen, kOpenMany, kSave };

// `filter`: items alternating description and pattern, each ended by NUL, then an empty
// item. The default extension is the first pattern's part after "*.". `path`: the file or
// folder the picker starts at.
[[nodiscard]] std::optional<std::u16string> pick_file(PickFile kind, const std::u16string& filter,
                                                      const std::u16string& title,
                                                      const std::u16string& path);
// Every file chosen (several only with kOpenMany); empty when cancelled.
[[nodiscard]] std::vector<std::u16string> pick_files(PickFile kind, const std::u16string& filter,
                                                     const std::u16string& title,
                                                     const std::u16string& path);
[[nodiscard]] std::optional<std::u16string> pick_folder(const std::u16string& title,
                                                        const std::u16string& initial);

}  // namespace ke
