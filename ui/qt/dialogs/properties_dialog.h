// "Torrent Properties": one torrent's trackers with their tiers, its limits and upload
// slots, its own seeding goal, super-seeding and DHT permission. It opens for a listed
// torrent (the engine's values, stored back under the engine lock on OK) and, from the
// "Add new torrent" dialog, for a torrent that is not listed yet (values in memory).
// GUI thread.
#pragma once

#include <QDialog>
#include <vector>

#include "session/engine_api.h"
#include "ui/properties_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace ke {

class PropertiesDialog : public QDialog {
  Q_OBJECT

 public:
  PropertiesDialog(const TorrentProps& props, QWidget* owner);

  // After OK: the values typed over those the dialog opened with, and whether the tracker
  // text was edited.
  [[nodiscard]] const TorrentProps& props() const { return props_; }
  [[nodiscard]] bool tiers_edited() const { return tiers_edited_; }

  // The controls, for the tests.
  QPlainTextEdit* trackers() const { return trackers_; }
  QLineEdit* up_limit() const { return up_; }
  QLineEdit* down_limit() const { return down_; }
  QLineEdit* upload_slots() const { return slots_; }
  QLineEdit* ratio() const { return ratio_; }
  QComboBox* seed_time() const { return seed_time_; }
  QCheckBox* own_goals() const { return own_goals_; }
  QCheckBox* super_seeding() const { return super_; }
  QCheckBox* dht() const { return dht_; }

  void accept() override;

 private:
  void goal_controls_follow();
  [[nodiscard]] PropsForm form() const;

  TorrentProps props_;
  bool tiers_edited_ = false;
  TextDigest shown_{};
  QPlainTextEdit* trackers_;
  QLineEdit* up_;
  QLineEdit* down_;
  QLineEdit* slots_;
  QLabel* ratio_label_;
  QLineEdit* ratio_;
  QLabel* time_label_;
  QComboBox* seed_time_;
  QCheckBox* own_goals_;
  QCheckBox* super_;
  QCheckBox* dht_;
};

// Runs the dialog over `props`; on OK stores the result there (with *tiers_edited) and
// returns true.
bool edit_properties(QWidget* owner, TorrentProps* props, bool* tiers_edited);

// The "&Properties..." command: the dialog for the first of `torrents`, stored into the
// engine on OK. Nothing when the list is empty or the torrent is gone.
void show_properties(QWidget* owner, const std::vector<TorrentId>& torrents);

}  // namespace ke
