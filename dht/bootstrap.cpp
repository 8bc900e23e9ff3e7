/*
 * Keeps bootstrap contacts in one lock-protected queue. Input is checked before the lock is taken,
 * duplicates are dropped, and taking a batch drains the whole queue.
 */
#include "dht/bootstrap.h"

#include <deque>
#include <mutex>

namespace ke {

namespace {

std::mutex g_lock;
// A function-local static, so the deque is constructed on first use rather than depending on
// static initialisation order.
std::deque<BootstrapContact>& waiting() {
  static std::deque<BootstrapContact> list;
  return list;
}

// Refuses control bytes, space, DEL and any host longer than kMaxBootstrapHostLength. Bytes of
// 0x80 and above pass.
bool host_text_ok(std::string_view host) {
  if (host.empty() || host.size() > kMaxBootstrapHostLength) return false;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

bool dht_add_bootstrap_contact(std::string_view host, int64_t port) {
  if (!host_text_ok(host) || port < 1 || port > 65535) return false;
  std::lock_guard<std::mutex> hold(g_lock);
  auto& list = waiting();
  for (const BootstrapContact& c : list) {
    if (c.port == port && c.host == host) return true;
  }
  // When the queue is full, the oldest contact is dropped, so the count never exceeds
  // kMaxBootstrapContacts.
  if (list.size() == kMaxBootstrapContacts) list.pop_front();
  list.push_back(BootstrapContact{std::string(host), static_cast<uint16_t>(port)});
  return true;
}

std::vector<BootstrapContact> dht_take_bootstrap_contacts() {
  std::lock_guard<std::mutex> hold(g_lock);
  auto& list = waiting();
  std::vector<BootstrapContact> out(list.begin(), list.end());
  list.clear();
  return out;
}

size_t dht_bootstrap_contact_count() {
  std::lock_guard<std::mutex> hold(g_lock);
  return waiting().size();
}

}  // namespace ke
