// The status bar: six parts (scheduler and disk, network, DHT, download, upload), and the
// rate menus on the download and upload parts.
//
// GUI thread.
#pragma once

#include <QLabel>
#include <QStatusBar>
#include <array>

namespace ke {

struct StatusInputs;

class StatusBar : public QStatusBar {
  Q_OBJECT

 public:
  explicit StatusBar(QWidget* parent = nullptr);

  void set_texts(const StatusInputs& in);
  [[nodiscard]] QString part_text(int part) const;
  // The rate menu of part 4 (download) or 5 (upload), built from its setting; choosing an
  // entry stores it and applies the settings.
  [[nodiscard]] QMenu* rate_menu(int part);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void place_parts();
  // Widens part i's floor to its current text; true when it grew.
  bool fit_text(size_t i);

  std::array<QLabel*, 6> parts_{};
  // The width each part's texts need (in the language in use), never less than the width
  // they needed before, so that no text is cut and the parts do not jitter with the figures.
  std::array<int, 6> text_widths_{};
};

}  // namespace ke
