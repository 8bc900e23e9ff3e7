// A scripted system lookup behind the resolver thread, so that tests never ask the real
// name service (which may reach outside the machine).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/ipv4.h"
#include "net/resolver.h"
#include "platform/error.h"

namespace ke::test {

// A system lookup the test scripts: fixed answers, a record of what was asked, and names
// whose lookup waits until the test releases it.
class FakeSystemResolver final : public SystemResolver {
 public:
  // Replaces any earlier answer for the name. lookup_name hands these back in order, up to the
  // caller's max.
  void add(const std::string& name, std::vector<uint32_t> addresses) {
    std::lock_guard<std::mutex> hold(m_);
    names_[name] = std::move(addresses);
  }
  void name_address(uint32_t address, const std::string& name) {
    std::lock_guard<std::mutex> hold(m_);
    reverse_[address] = name;
  }
  // A blocked name is still recorded when asked, but its lookup waits in enter until release or
  // release_all drops it. Reverse lookups are matched as "rev " plus the dotted address.
  void block(const std::string& what) {
    std::lock_guard<std::mutex> hold(m_);
    blocked_.insert(what);
  }
  void release(const std::string& what) {
    std::lock_guard<std::mutex> hold(m_);
    blocked_.erase(what);
    cv_.notify_all();
  }
  void release_all() {
    std::lock_guard<std::mutex> hold(m_);
    blocked_.clear();
    cv_.notify_all();
  }
  // Fails the test if no call with this exact text is recorded within ten seconds. Any matching
  // call counts, even one that has already finished.
  void wait_started(const std::string& what) {
    std::unique_lock<std::mutex> hold(m_);
    ASSERT_TRUE(cv_.wait_for(hold, std::chrono::seconds(10), [&] {
      for (const std::string& c : calls_) {
        if (c == what) return true;
      }
      return false;
    }));
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(m_);
    return calls_;
  }

  // The count is zeroed before the search, so an unknown name reports zero addresses along with
  // host-not-found.
  int lookup_name(const char* host, uint32_t* addresses, int max, int* count) override {
    std::unique_lock<std::mutex> hold(m_);
    enter(hold, host);
    *count = 0;
    auto it = names_.find(host);
    if (it == names_.end()) return kWsaHostNotFound;
    for (uint32_t a : it->second) {
      if (*count < max) addresses[(*count)++] = a;
    }
    return 0;
  }
  // The text buffer is filled before the lock is taken, and the recorded text has the same form
  // block expects.
  int lookup_address(uint32_t address, std::string* name) override {
    char text[kIpv4TextSize];
    std::unique_lock<std::mutex> hold(m_);
    enter(hold, std::string("rev ") + format_ipv4(text, address));
    auto it = reverse_.find(address);
    if (it == reverse_.end()) return kWsaHostNotFound;
    *name = it->second;
    return 0;
  }

 private:
  // Records the call and wakes wait_started before waiting. The wait releases the lock while
  // blocked and takes it back, so the caller finishes its lookup under the lock.
  void enter(std::unique_lock<std::mutex>& hold, const std::string& what) {
    calls_.push_back(what);
    cv_.notify_all();
    cv_.wait(hold, [&] { return !blocked_.count(what); });
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<uint32_t>> names_;
  std::map<uint32_t, std::string> reverse_;
  std::set<std::string> blocked_;
  std::vector<std::string> calls_;
};

}  // namespace ke::test
