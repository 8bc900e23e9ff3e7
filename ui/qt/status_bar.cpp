/*
 * Shows the status texts in a row of sunken labels and lets a right-click on the rate parts change
 * the download or upload limit. set_texts fills every label from status_texts and then place_parts
 * resizes them; place_parts also runs on each resize of the bar.
 */
#include "ui/qt/status_bar.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QMenu>
#include <algorithm>

#include "session/engine_api.h"
#include "session/settings.h"
#include "ui/main_commands.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {
constexpr int kTextPadding = 8;
}  // namespace

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent) {
  setSizeGripEnabled(true);
  for (size_t i = 0; i < parts_.size(); ++i) {
    parts_[i] = new QLabel(this);
    parts_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    parts_[i]->installEventFilter(this);
    addWidget(parts_[i], i == 0 ? 1 : 0);
  }
  place_parts();
}

void StatusBar::place_parts() {
  // The right edges sit at fixed distances from the bar's right end; a narrow window keeps
  // each part at least wide enough for a few characters, and a text wider than its part
  // (the distances were meant for a smaller font) widens it rather than being cut off.
  const std::vector<int> edges = status_part_edges(0);
  for (size_t i = 1; i < parts_.size(); ++i) {
    // Part 0 is skipped because it stretches over whatever the fixed parts leave. The last part
    // reaches the bar's end (right 0). For example, edges of 100 and 180 with a short text give a
    // width of 80, and the width never drops below 40.
    const int right = i + 1 < parts_.size() ? edges[i] : 0;
    const QLabel* part = parts_[i];
    const int text = part->fontMetrics().horizontalAdvance(part->text()) + 2 * part->frameWidth() +
                     2 * part->margin() + kTextPadding;
    parts_[i]->setFixedWidth(std::max({right - edges[i - 1], 40, text}));
  }
}

void StatusBar::resizeEvent(QResizeEvent* e) {
  QStatusBar::resizeEvent(e);
  place_parts();
}

void StatusBar::set_texts(const StatusInputs& in) {
  const std::vector<std::u16string> texts = status_texts(in);
  // status_texts must return at least one text per part. Widths are recomputed afterwards because
  // they depend on the text.
  for (size_t i = 0; i < parts_.size(); ++i) parts_[i]->setText(to_qstring(texts[i]));
  place_parts();
}

QString StatusBar::part_text(int part) const {
  return parts_[size_t(part)]->text();
}

QMenu* StatusBar::rate_menu(int part) {
  // Part 4 is the download limit; any other part, in practice 5, is the upload limit.
  const bool down = part == 4;
  auto* menu = new QMenu(this);
  // Each popup builds a new menu that deletes itself when closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto* group = new QActionGroup(menu);
  const int32_t current = down ? g_settings.max_dl_rate : g_settings.max_ul_rate;
  for (const RateMenuEntry& e :
       parse_rate_menu(down ? g_settings.gui_dlrate_menu : g_settings.gui_ulrate_menu)) {
    if (e.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(to_qstring(rate_menu_label(e.kbps)));
    a->setCheckable(true);
    a->setChecked(e.kbps == current);
    group->addAction(a);
    const int kbps = e.kbps;
    // down and kbps are copied into the handler. Choosing an entry writes the limit into the
    // settings and applies it at once.
    connect(a, &QAction::triggered, this, [down, kbps] {
      (down ? g_settings.max_dl_rate : g_settings.max_ul_rate) = kbps;
      engine_apply_settings();
    });
  }
  return menu;
}

bool StatusBar::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::ContextMenu) {
    for (int part : {4, 5}) {
      if (watched != parts_[size_t(part)]) continue;
      rate_menu(part)->popup(static_cast<QContextMenuEvent*>(e)->globalPos());
      return true;
    }
  }
  // Only parts 4 and 5 get a menu; every other event goes to the base class.
  return QStatusBar::eventFilter(watched, e);
}

}  // namespace ke
