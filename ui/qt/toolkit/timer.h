// A timer bound to an owner: calls its callback on the GUI thread every period until the
// callback returns false, the timer is stopped, or the owner goes away. GUI thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace ke {

class Timer : public QObject {
 public:
  // The timer is a child of `owner` and ends with it.
  Timer(QObject* owner, std::function<bool()> callback);

  // (Re)starts with this period in milliseconds; the next call comes one period from now.
  void start(int period_ms);
  // Stops; stopping a stopped timer does nothing.
  void stop();
  [[nodiscard]] bool active() const { return timer_.isActive(); }
  [[nodiscard]] int period() const { return timer_.interval(); }

 private:
  QTimer timer_;
  std::function<bool()> callback_;
};

}  // namespace ke
