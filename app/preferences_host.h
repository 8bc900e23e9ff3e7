// What the Settings dialog needs from the program: the desktop's association and
// autostart entries, and the languages of the language pack. Start-up installs it once,
// before the window opens. GUI thread.
#pragma once

namespace ke::app {

void install_preferences_host();

}  // namespace ke::app
