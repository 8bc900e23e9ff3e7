// Network: "Random port" writes a fresh port into the port box.
#include <QLineEdit>

#include "platform/clock.h"
#include "ui/qt/dialogs/preferences/pages.h"

namespace ke {

namespace {

class NetworkPage final : public PreferencesPageWidget {
 public:
  NetworkPage(PreferencesForm& form, QWidget* parent)
      : PreferencesPageWidget(kPageNetwork, form, parent) {
    build();
  }

 protected:
  void button_clicked(CustomControl action) override {
    if (action != CustomControl::kRandomPort) return;
    // The port comes from random_port seeded with the current clock tick and is written as text
    // into the box that the Network table names bind_port.
    static_cast<QLineEdit*>(control(find_control(kPageNetwork, "bind_port")))
        ->setText(QString::number(random_port(clock_tick_ms())));
  }
};

}  // namespace

PreferencesPageWidget* make_network_page(PreferencesForm& form, QWidget* parent) {
  return new NetworkPage(form, parent);
}

}  // namespace ke
