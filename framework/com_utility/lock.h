// The framework's recursive lock and its scoped holder.
#pragma once

#include "platform/sync.h"

namespace framework {

class mutex {
 public:
  mutex() = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  virtual ~mutex() = default;
  void lock() { cs_.lock(); }
  void unlock() { cs_.unlock(); }

 private:
  platform::critical_section cs_;
};

// Locks on construction and unlocks on destruction, so early returns and exceptions release the
// lock too. It holds a plain reference: the mutex must outlive the guard.
class mutex_guard {
 public:
  explicit mutex_guard(mutex& m) : m_(m) { m_.lock(); }
  mutex_guard(const mutex_guard&) = delete;
  mutex_guard& operator=(const mutex_guard&) = delete;
  ~mutex_guard() { m_.unlock(); }

 private:
  mutex& m_;
};

}  // namespace framework
