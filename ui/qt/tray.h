// The tray icon with its menu and balloons.
//
// The icon exists only where the desktop has a system tray (a status-notifier host);
// without one `available()` is false and the window never hides into it. Balloons go to
// the desktop's notification service (org.freedesktop.Notifications on the session bus)
// when one runs, else to the tray icon's own message, else to the log.
//
// GUI thread.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>
#include <string>

namespace ke {

struct Balloon;

class Tray : public QObject {
  Q_OBJECT

 public:
  explicit Tray(QIcon icon, QObject* parent = nullptr);
  ~Tray() override;

  // Whether the desktop has a tray now (tests may pretend it has none).
  [[nodiscard]] bool available() const;
  void set_available_for_test(std::optional<bool> available) { forced_available_ = available; }

  // Creates or removes the icon.
  void set_shown(bool shown);
  [[nodiscard]] bool shown() const { return icon_ != nullptr; }
  void set_tooltip(const QString& tip);
  [[nodiscard]] QMenu* menu() { return &menu_; }

  // Shows a balloon for the notify text ("!" first: an error; "title|body").
  void balloon(const std::u16string& text);
  // Tests: balloons go to the notification service on the bus at `address` instead of the
  // session bus.
  void set_notify_bus_for_test(const QString& address) { bus_address_ = address; }
  // Where the last balloon went: "dbus", "tray" or "log".
  [[nodiscard]] const char* last_balloon_route() const { return last_route_; }

 signals:
  void command(int command);
  void toggle_requested();      // the click that toggles the window
  void menu_requested();        // right button: the window comes to the front first
  void tooltip_needed();        // the pointer rests on the icon

 private:
  void on_activated(QSystemTrayIcon::ActivationReason reason);
  bool balloon_through_dbus(const Balloon& b);

  QIcon image_;
  QMenu menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QString tip_;
  std::optional<bool> forced_available_;
  const char* last_route_ = "";
  QString bus_address_;
};

}  // namespace ke
