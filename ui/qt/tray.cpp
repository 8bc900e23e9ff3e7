/*
 * Wraps a system tray icon with the tray menu, and shows notifications. The icon exists only while
 * it is shown and a tray is available, and it is deleted when hidden; the menu and tooltip live in
 * the Tray, so a new icon picks them up. Notifications try the desktop notification service over
 * D-Bus first, then the tray icon's own messages, then the log, and record which route was taken.
 */
#include "ui/qt/tray.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

#include "foundation/logger.h"
#include "foundation/ui_strings.h"
#include "session/settings.h"
#include "ui/main_commands.h"
#include "ui/qt/toolkit/menus.h"
#include "ui/qt/toolkit/ui_text.h"

namespace ke {

namespace {

constexpr int kBalloonTimeoutMs = 10000;
constexpr char kNotifyService[] = "org.freedesktop.Notifications";

}  // namespace

Tray::Tray(QIcon icon, QObject* parent) : QObject(parent), image_(std::move(icon)) {
  fill_menu(&menu_, tray_menu());
  connect(&menu_, &QMenu::triggered, this, [this](QAction* a) {
    // An action without command data gives 0 and emits nothing.
    if (const int c = a->data().toInt()) emit command(c);
  });
}

Tray::~Tray() = default;

bool Tray::available() const {
  // When forced_available_ holds a value, it replaces the real tray check.
  if (forced_available_) return *forced_available_;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void Tray::set_shown(bool shown) {
  if (shown && available()) {
    if (icon_) return;
    icon_ = std::make_unique<QSystemTrayIcon>(image_);
    icon_->setContextMenu(&menu_);
    icon_->setToolTip(tip_);
    connect(icon_.get(), &QSystemTrayIcon::activated, this, &Tray::on_activated);
    icon_->show();
  } else {
    // Resetting deletes the icon, which takes it out of the tray.
    icon_.reset();
  }
}

void Tray::set_tooltip(const QString& tip) {
  tip_ = tip;
  if (icon_) icon_->setToolTip(tip);
}

void Tray::on_activated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      // A single click always asks for a fresh tooltip and toggles the window only with
      // tray_single_click set; a double click toggles only with that setting off.
      emit tooltip_needed();
      if (g_settings.tray_single_click) emit toggle_requested();
      break;
    case QSystemTrayIcon::DoubleClick:
      if (!g_settings.tray_single_click) emit toggle_requested();
      break;
    case QSystemTrayIcon::Context:
      emit menu_requested();
      break;
    default:
      break;
  }
}

bool Tray::balloon_through_dbus(const Balloon& b) {
  QDBusConnection bus = bus_address_.isEmpty()
                            ? QDBusConnection::sessionBus()
                            : QDBusConnection::connectToBus(bus_address_, "kestrune-notify " + bus_address_);
  if (!bus.isConnected() || !bus.interface() ||
      !bus.interface()->isServiceRegistered(kNotifyService).value())
    return false;
  QDBusMessage m = QDBusMessage::createMethodCall(kNotifyService, "/org/freedesktop/Notifications",
                                                  kNotifyService, "Notify");
  QVariantMap hints;
  hints.insert("urgency", QVariant::fromValue(uchar(b.error ? 2 : 1)));
  // The arguments follow the standard Notify call: application name, 0 for a new notification,
  // icon name, summary, body, no actions, hints, and the timeout in milliseconds.
  m << QStringLiteral("Kestrune") << uint(0) << QString(b.error ? "dialog-error" : "kestrune")
    << to_qstring(b.title) << to_qstring(b.body) << QStringList() << hints << kBalloonTimeoutMs;
  // Asynchronous: nothing waits for the desktop.
  return bus.send(m);
}

void Tray::balloon(const std::u16string& text) {
  const Balloon b = parse_balloon(text);
  if (balloon_through_dbus(b)) {
    last_route_ = "dbus";
  } else if (icon_ && QSystemTrayIcon::supportsMessages()) {
    icon_->showMessage(to_qstring(b.title), to_qstring(b.body),
                       b.error ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information,
                       kBalloonTimeoutMs);
    last_route_ = "tray";
  } else {
    log(u"%s: %s", b.title, b.body);
    last_route_ = "log";
  }
}

}  // namespace ke
