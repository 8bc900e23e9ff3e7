// A CommandHost for tests: records every question and request and answers as told.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/torrent_commands.h"

namespace ke::test {

// Each confirm appends its text id to questions and returns answer. ask_label keeps the initial
// text and returns label_answer. ask_location ignores its argument. opened and properties collect
// every call.
class RecordingHost : public CommandHost {
 public:
  bool answer = true;  // OK to every question
  std::vector<int> questions;
  std::optional<std::u16string> label_answer;
  std::u16string label_initial;
  std::optional<std::u16string> location_answer;
  std::vector<std::u16string> opened;
  std::vector<TorrentId> properties, removed_ids;

  bool confirm(int text) override {
    questions.push_back(text);
    return answer;
  }
  std::optional<std::u16string> ask_label(std::u16string_view initial) override {
    label_initial = initial;
    return label_answer;
  }
  std::optional<std::u16string> ask_location(const TorrentLocation&) override {
    return location_answer;
  }
  void open_folder(const std::u16string& path) override { opened.push_back(path); }
  void show_properties(const TorrentId& id) override { properties.push_back(id); }
  // Replaces the list instead of appending, so only the last removal is kept.
  void removed(const std::vector<TorrentId>& ids) override { removed_ids = ids; }
};

}  // namespace ke::test
