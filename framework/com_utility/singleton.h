// Reference-counted process singletons, acquired and released in pairs.
#pragma once

#include <atomic>
#include <mutex>

namespace framework {

template <class T>
class singleton_ex {
 public:
  static void acquire() {
    std::lock_guard<std::mutex> g(lock());
    if (!s_instance.load(std::memory_order_relaxed)) {
      // T's constructor runs under the non-recursive lock, so it must not acquire or release this
      // same singleton. If it throws, the pointer stays null and the next acquire tries again.
      s_instance.store(new T(), std::memory_order_release);
      s_count = 1;
    } else {
      ++s_count;
    }
  }

  static void release() {
    std::lock_guard<std::mutex> g(lock());
    if (--s_count == 0) {
      T* p = s_instance.load(std::memory_order_relaxed);
      // Cleared before the delete, so instance() gives null while T's destructor runs. The
      // destructor also runs under the lock and must not call acquire, release or count.
      s_instance.store(nullptr, std::memory_order_release);
      delete p;
    }
  }

  // Read without the lock by design; the atomic keeps that read race-free.
  static T* instance() { return s_instance.load(std::memory_order_acquire); }

  static int32_t count() {
    std::lock_guard<std::mutex> g(lock());
    return s_count;
  }

 private:
  // A function-local static is built on first use, so acquire also works during static
  // initialisation.
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static inline std::atomic<T*> s_instance{nullptr};
  static inline int32_t s_count = 0;
};

// Scoped acquire/release pair.
template <class T>
class singleton_ref {
 public:
  singleton_ref() { singleton_ex<T>::acquire(); }
  singleton_ref(const singleton_ref&) = delete;
  singleton_ref& operator=(const singleton_ref&) = delete;
  ~singleton_ref() { singleton_ex<T>::release(); }
  T* operator->() const { return singleton_ex<T>::instance(); }
  T* get() const { return singleton_ex<T>::instance(); }
};

}  // namespace framework
