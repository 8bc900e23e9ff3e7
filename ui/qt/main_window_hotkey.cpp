/*
 * Registers the boss key either as a key grab on the X11 root window or, when that cannot be done,
 * as an application-wide QShortcut, and calls the stored callback when it is pressed. set first
 * undoes any earlier registration through release, then tries grab, which turns the virtual-key
 * code into a keysym and the keysym into a keycode of the current keyboard map. While keycode_ is
 * non-zero the native event filter watches raw X events for that keycode and modifier state;
 * otherwise the shortcut, if any, does the work.
 */
#include "ui/qt/main_window_hotkey.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <QWidget>

#include "platform/dynlib.h"

namespace ke {

namespace {

// libxcb is in the process already (Qt's X11 platform); its functions are looked up so that
// nothing links against it on other displays.
struct XcbCalls {
  decltype(&xcb_get_setup) get_setup = nullptr;
  decltype(&xcb_setup_roots_iterator) roots = nullptr;
  decltype(&xcb_get_keyboard_mapping) mapping = nullptr;
  decltype(&xcb_get_keyboard_mapping_reply) mapping_reply = nullptr;
  decltype(&xcb_get_keyboard_mapping_keysyms) keysyms = nullptr;
  decltype(&xcb_grab_key) grab_key = nullptr;
  decltype(&xcb_ungrab_key) ungrab_key = nullptr;
  decltype(&xcb_flush) flush = nullptr;
};

// Resolved once, on the first call, inside a function-local static. A missing library or any
// single missing symbol yields null for the rest of the run, and every caller treats null as no
// desktop-wide grab.
const XcbCalls* xcb_calls() {
  static const XcbCalls* calls = [] () -> const XcbCalls* {
    void* lib = dynlib_open("libxcb.so.1");
    if (!lib) return nullptr;
    static XcbCalls c;
    c.get_setup = reinterpret_cast<decltype(c.get_setup)>(dynlib_symbol(lib, "xcb_get_setup"));
    c.roots = reinterpret_cast<decltype(c.roots)>(dynlib_symbol(lib, "xcb_setup_roots_iterator"));
    c.mapping =
        reinterpret_cast<decltype(c.mapping)>(dynlib_symbol(lib, "xcb_get_keyboard_mapping"));
    c.mapping_reply = reinterpret_cast<decltype(c.mapping_reply)>(
        dynlib_symbol(lib, "xcb_get_keyboard_mapping_reply"));
    c.keysyms = reinterpret_cast<decltype(c.keysyms)>(
        dynlib_symbol(lib, "xcb_get_keyboard_mapping_keysyms"));
    c.grab_key = reinterpret_cast<decltype(c.grab_key)>(dynlib_symbol(lib, "xcb_grab_key"));
    c.ungrab_key = reinterpret_cast<decltype(c.ungrab_key)>(dynlib_symbol(lib, "xcb_ungrab_key"));
    c.flush = reinterpret_cast<decltype(c.flush)>(dynlib_symbol(lib, "xcb_flush"));
    const bool complete = c.get_setup && c.roots && c.mapping && c.mapping_reply && c.keysyms &&
                          c.grab_key && c.ungrab_key && c.flush;
    return complete ? &c : nullptr;
  }();
  return calls;
}

// Null when there is no GUI application or its platform is not X11, which is how Wayland and
// offscreen sessions end up with the shortcut.
xcb_connection_t* x11_connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t root_window(const XcbCalls& x, xcb_connection_t* c) {
  return x.roots(x.get_setup(c)).data->root;
}

// The X keysym of a virtual-key code (lower-case letters, digits, F1-F24); 0 for others.
uint32_t keysym_of(uint16_t vk) {
  if (vk >= 'A' && vk <= 'Z') return uint32_t('a' + (vk - 'A'));
  if (vk >= '0' && vk <= '9') return vk;
  // F keys map to consecutive keysyms, so F3 (kVkF1 + 2) gives 0xFFBE + 2.
  if (vk >= kVkF1 && vk < kVkF1 + 24) return 0xFFBE + uint32_t(vk - kVkF1);
  return 0;
}

// Scans the whole keyboard map from min_keycode to max_keycode and returns the lowest keycode
// whose keysym list holds `keysym` in any column; 0 when the reply fails or no key carries it. For
// min 8 and max 255 the request covers 248 keycodes.
uint8_t keycode_of(const XcbCalls& x, xcb_connection_t* c, uint32_t keysym) {
  const xcb_setup_t* setup = x.get_setup(c);
  const uint8_t first = setup->min_keycode;
  const int count = setup->max_keycode - first + 1;
  xcb_get_keyboard_mapping_reply_t* reply =
      x.mapping_reply(c, x.mapping(c, first, uint8_t(count)), nullptr);
  if (!reply) return 0;
  const xcb_keysym_t* syms = x.keysyms(reply);
  const int per = reply->keysyms_per_keycode;
  uint8_t found = 0;
  for (int i = 0; i < count && !found; ++i)
    for (int j = 0; j < per; ++j)
      if (syms[i * per + j] == keysym) {
        found = uint8_t(first + i);
        break;
      }
  free(reply);
  return found;
}

// The key is grabbed again with Caps Lock and Num Lock on, which X counts as modifiers.
constexpr uint16_t kLockCombinations[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                          XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Only these modifiers are compared on a key press, so Caps Lock, Num Lock and any other modifier
// that is held do not prevent a match.
constexpr uint16_t kRelevantModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

}  // namespace

int qt_key_of(uint16_t vk) {
  // Only the bits in kAccelKeyMask count as the key. Letters and digits are returned unchanged
  // because Qt's key codes for them equal their upper-case character codes.
  vk &= kAccelKeyMask;
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return vk;
  if (vk >= kVkF1 && vk < kVkF1 + 24) return Qt::Key_F1 + (vk - kVkF1);
  if (vk == kVkReturn) return Qt::Key_Return;
  if (vk == kVkDelete) return Qt::Key_Delete;
  return 0;
}

HotKey::HotKey(QWidget* window, std::function<void()> pressed)
    : QObject(window), window_(window), pressed_(std::move(pressed)) {
  // Filters every native event of the application, not only this window's; the destructor removes
  // the filter before releasing the grab.
  QCoreApplication::instance()->installNativeEventFilter(this);
}

HotKey::~HotKey() {
  QCoreApplication::instance()->removeNativeEventFilter(this);
  release();
}

void HotKey::release() {
  delete shortcut_;
  shortcut_ = nullptr;
  if (keycode_ == 0) return;
  const XcbCalls* x = xcb_calls();
  // The grab is undone with the same four lock combinations it was made with; keycode_ is cleared
  // even when no connection is left to undo it.
  if (xcb_connection_t* c = x11_connection(); x && c) {
    const xcb_window_t root = root_window(*x, c);
    for (uint16_t lock : kLockCombinations) x->ungrab_key(c, keycode_, root, modifiers_ | lock);
    x->flush(c);
  }
  keycode_ = 0;
}

bool HotKey::grab(const BossKey& key) {
  const XcbCalls* x = xcb_calls();
  xcb_connection_t* c = x11_connection();
  const uint32_t keysym = keysym_of(key.vk);
  // Any false return leaves keycode_ at 0, so set falls back to a shortcut.
  if (!x || !c || !keysym) return false;
  const uint8_t keycode = keycode_of(*x, c, keysym);
  if (!keycode) return false;
  modifiers_ = uint16_t((key.shift ? XCB_MOD_MASK_SHIFT : 0) |
                        (key.ctrl ? XCB_MOD_MASK_CONTROL : 0) | (key.alt ? XCB_MOD_MASK_1 : 0));
  const xcb_window_t root = root_window(*x, c);
  for (uint16_t lock : kLockCombinations)
    x->grab_key(c, 1, root, modifiers_ | lock, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  x->flush(c);
  keycode_ = keycode;
  return true;
}

void HotKey::set(const BossKey& key) {
  release();
  const int qt_key = qt_key_of(key.vk);
  // A vk of 0, or any key Qt cannot name, registers nothing. Keys with no keysym, such as Return
  // and Delete, always become shortcuts.
  if (!qt_key || grab(key)) return;
  int mods = 0;
  if (key.shift) mods |= Qt::SHIFT;
  if (key.ctrl) mods |= Qt::CTRL;
  if (key.alt) mods |= Qt::ALT;
  shortcut_ = new QShortcut(QKeySequence(mods | qt_key), window_);
  shortcut_->setContext(Qt::ApplicationShortcut);
  connect(shortcut_, &QShortcut::activated, this, [this] { pressed_(); });
}

bool HotKey::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (keycode_ == 0 || type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7F) != XCB_KEY_PRESS) return false;
  const auto* press = static_cast<const xcb_key_press_event_t*>(message);
  if (press->detail != keycode_ || (press->state & kRelevantModifiers) != modifiers_) return false;
  // Not from inside the platform's event handling: the toggle shows and hides windows.
  QTimer::singleShot(0, this, [this] { pressed_(); });
  // Returning true consumes the press, so Qt does not also deliver it to a widget.
  return true;
}

}  // namespace ke
