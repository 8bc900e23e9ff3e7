// The one picker the toolkit's set does not cover: a save-file picker over a filter made
// at run time (a single file's own extension first). GUI thread; owned by the current
// modal window.
#pragma once

#include <QStringList>
#include <optional>
#include <string>

namespace ke {

// `filter_items`: description and pattern alternating. The chosen full path, or none.
[[nodiscard]] std::optional<std::u16string> pick_save_path(const QStringList& filter_items,
                                                           const QString& title,
                                                           const std::u16string& path);

}  // namespace ke
