/*
 * Builds the "Torrent Properties" dialog over a copy of one torrent's TorrentProps. props_form
 * turns the copy into texts and flags for the controls, and form() reads the controls back the
 * same way. On OK, read_props_form checks them and writes the typed values into a second copy,
 * which replaces props_ only when no value is refused. edit_properties runs the dialog modally for
 * a caller's props, and show_properties loads them from the engine and stores them back.
 */
#include "ui/qt/dialogs/properties_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ui_strings.h"
#include "ui/qt/toolkit/modal.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

constexpr int kTemplate = 33;
constexpr int kSeedTimeItemsText = 505;
constexpr int kNotAnInteger = 504;  // "The specified number is not a valid integer. ..."

// The tracker box shows line feeds only; the form's texts are compared in that form.
QString shown_text(const std::u16string& tiers) {
  // Carriage returns are dropped, so "a\r\nb" shows as "a\nb". An unedited box then gives back
  // exactly the text whose digest is kept in shown_.
  QString text = to_qstring(tiers);
  text.remove(QLatin1Char('\r'));
  return text;
}

QLineEdit* number_box(QWidget* parent) {
  auto* box = new QLineEdit(parent);
  // Wide enough for ten digits plus 12 pixels.
  box->setMaximumWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")) + 12);
  return box;
}

}  // namespace

PropertiesDialog::PropertiesDialog(const TorrentProps& props, QWidget* owner)
    : QDialog(owner), props_(props) {
  auto* ok_cancel = new QDialogButtonBox(this);
  QPushButton* ok = ok_cancel->addButton(QString(), QDialogButtonBox::AcceptRole);
  QPushButton* cancel = ok_cancel->addButton(QString(), QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  auto* tracker_group = new QGroupBox(this);
  trackers_ = new QPlainTextEdit(tracker_group);
  trackers_->setLineWrapMode(QPlainTextEdit::NoWrap);
  trackers_->setTabChangesFocus(true);
  auto* bandwidth_group = new QGroupBox(this);
  auto* up_label = new QLabel(bandwidth_group);
  up_ = number_box(bandwidth_group);
  auto* down_label = new QLabel(bandwidth_group);
  down_ = number_box(bandwidth_group);
  auto* other_group = new QGroupBox(this);
  super_ = new QCheckBox(other_group);
  auto* seed_group = new QGroupBox(this);
  auto* slots_label = new QLabel(bandwidth_group);
  slots_ = number_box(bandwidth_group);
  ratio_label_ = new QLabel(seed_group);
  time_label_ = new QLabel(seed_group);
  ratio_ = number_box(seed_group);
  seed_time_ = new QComboBox(seed_group);
  seed_time_->addItems(ui_items(kSeedTimeItemsText));
  dht_ = new QCheckBox(other_group);
  own_goals_ = new QCheckBox(seed_group);
  set_captions(this, kTemplate, {ok,          cancel,     tracker_group, trackers_, bandwidth_group,
                                 up_label,    up_,        down_label,    down_,     other_group,
                                 super_,      seed_group, slots_label,   slots_,    ratio_label_,
                                 time_label_, ratio_,     seed_time_,    dht_,      own_goals_});
  // A label's shortcut moves the focus to its buddy box. The seed time label has none.
  up_label->setBuddy(up_);
  down_label->setBuddy(down_);
  slots_label->setBuddy(slots_);
  ratio_label_->setBuddy(ratio_);

  auto* tracker_layout = new QVBoxLayout(tracker_group);
  tracker_layout->addWidget(trackers_);
  auto* bandwidth_layout = new QGridLayout(bandwidth_group);
  bandwidth_layout->addWidget(up_label, 0, 0);
  bandwidth_layout->addWidget(up_, 0, 1);
  bandwidth_layout->addWidget(down_label, 1, 0);
  bandwidth_layout->addWidget(down_, 1, 1);
  bandwidth_layout->addWidget(slots_label, 2, 0);
  bandwidth_layout->addWidget(slots_, 2, 1);
  bandwidth_layout->setColumnStretch(0, 1);
  auto* seed_layout = new QVBoxLayout(seed_group);
  seed_layout->addWidget(own_goals_);
  auto* goal_row = new QHBoxLayout;
  goal_row->addWidget(ratio_label_);
  goal_row->addWidget(ratio_);
  goal_row->addWidget(time_label_);
  goal_row->addWidget(seed_time_);
  goal_row->addStretch(1);
  seed_layout->addLayout(goal_row);
  auto* other_layout = new QHBoxLayout(other_group);
  other_layout->addWidget(super_);
  other_layout->addWidget(dht_);
  other_layout->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tracker_group, 1);
  layout->addWidget(bandwidth_group);
  layout->addWidget(seed_group);
  layout->addWidget(other_group);
  layout->addWidget(ok_cancel);
  connect(ok_cancel, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(ok_cancel, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(own_goals_, &QCheckBox::toggled, this, [this] { goal_controls_follow(); });

  const PropsForm f = props_form(props_);
  const QString text = shown_text(f.trackers);
  // The digest of the text as first shown goes to read_props_form on OK along with the current
  // form.
  shown_ = text_digest(to_u16(text));
  trackers_->setPlainText(text);
  up_->setText(to_qstring(f.up_limit));
  down_->setText(to_qstring(f.down_limit));
  slots_->setText(to_qstring(f.upload_slots));
  ratio_->setText(to_qstring(f.ratio));
  seed_time_->setCurrentIndex(f.seed_time);
  own_goals_->setChecked(f.own_goals);
  super_->setChecked(f.super_seeding);
  dht_->setChecked(f.dht_allowed);
  // form() reads this enabled state back, so the engine's DHT-enabled flag makes the round trip
  // unchanged.
  dht_->setEnabled(f.dht_enabled);
  // setChecked emits toggled only when the state changes, so this call sets the goal controls when
  // the box stays at its default.
  goal_controls_follow();
  // The dialog is at least 480 by 440 pixels.
  resize(sizeHint().expandedTo(QSize(480, 440)));
}

void PropertiesDialog::goal_controls_follow() {
  // The ratio and seed-time controls are usable only while the torrent has its own goals; their
  // values stay as typed either way.
  const bool on = own_goals_->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(ratio_label_), static_cast<QWidget*>(ratio_),
                     static_cast<QWidget*>(time_label_), static_cast<QWidget*>(seed_time_)})
    w->setEnabled(on);
}

PropsForm PropertiesDialog::form() const {
  PropsForm f;
  f.trackers = to_u16(trackers_->toPlainText());
  f.up_limit = to_u16(up_->text());
  f.down_limit = to_u16(down_->text());
  f.upload_slots = to_u16(slots_->text());
  f.ratio = to_u16(ratio_->text());
  f.seed_time = seed_time_->currentIndex();
  f.own_goals = own_goals_->isChecked();
  f.super_seeding = super_->isChecked();
  f.dht_allowed = dht_->isChecked();
  f.dht_enabled = dht_->isEnabled();
  return f;
}

void PropertiesDialog::accept() {
  // typed starts as the opened values, so anything the form does not carry keeps them, and props_
  // itself is untouched while a value is refused.
  TorrentProps typed = props_;
  bool edited = false;
  const PropsField bad = read_props_form(form(), shown_, &typed, &edited);
  if (bad != PropsField::kNone) {
    // The refused field picks its box; any field other than the up limit, down limit or slots
    // falls to the ratio box.
    QLineEdit* box = bad == PropsField::kUpLimit     ? up_
                     : bad == PropsField::kDownLimit ? down_
                     : bad == PropsField::kSlots     ? slots_
                                                     : ratio_;
    message_box(kMbOk | kMbIconError, u"%s", ui_text(kNotAnInteger));
    box->setFocus();
    // Focus and selection let the user retype at once. Returning without QDialog::accept keeps the
    // dialog open.
    box->selectAll();
    return;
  }
  props_ = typed;
  tiers_edited_ = edited;
  QDialog::accept();
}

bool edit_properties(QWidget* owner, TorrentProps* props, bool* tiers_edited) {
  PropertiesDialog dialog(*props, owner);
  // On Cancel, *props and *tiers_edited are left as they were.
  if (run_modal(&dialog) != QDialog::Accepted) return false;
  *props = dialog.props();
  *tiers_edited = dialog.tiers_edited();
  return true;
}

void show_properties(QWidget* owner, const std::vector<TorrentId>& torrents) {
  // Only the first torrent is edited. An empty list, or engine_properties failing, shows nothing.
  if (torrents.empty()) return;
  TorrentProps props;
  if (!engine_properties(torrents.front(), &props)) return;
  bool tiers_edited = false;
  // The result of engine_set_properties is not used.
  if (edit_properties(owner, &props, &tiers_edited))
    (void)engine_set_properties(torrents.front(), props, tiers_edited);
}

}  // namespace ke
