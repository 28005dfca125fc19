// Objects the user's processes share by name, as named semaphores and events:
// files in the "named" folder of the user's private temporary folder
// (special_folders.h), so other users never see them.
//
// instance_lock: held while a process runs (an exclusive flock); the system
// drops it when the process ends however it ends, so a crashed holder never
// blocks the next one. The descriptor is not inherited by started programs.
//
// named_event: an event that any process of the user can set and wait for.
// An auto-reset event is consumed by exactly one waiter; waits poll the
// event's file and always have a time limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class instance_lock {
 public:
  // Null when another process (or another lock in this one) holds the name:
  // last_error() is then ERROR_ALREADY_EXISTS; other failures set theirs.
  static std::unique_ptr<instance_lock> acquire(const std::string& name);
  ~instance_lock();
  instance_lock(const instance_lock&) = delete;
  instance_lock& operator=(const instance_lock&) = delete;

 private:
  explicit instance_lock(int fd) : fd_(fd) {}
  int fd_;
};

class named_event {
 public:
  // Opens the event of that name, making it (not set) when it does not exist
  // yet. Null when the user's folder for named objects cannot be used.
  static std::unique_ptr<named_event> open_or_create(const std::string& name, bool manual_reset = false);

  bool set();
  void reset();
  // WAIT_OBJECT_0 or WAIT_TIMEOUT (sync.h); an auto-reset event is consumed.
  uint32_t wait(uint32_t milliseconds);

 private:
  named_event(std::string file, bool manual) : file_(std::move(file)), manual_(manual) {}
  std::string file_;
  bool manual_;
};

// The folder holding the named objects' files; "" when it cannot be made.
std::string named_objects_folder();

}  // namespace platform
