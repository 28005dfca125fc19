// The tasks that change the cloud tree: create a folder, delete, copy and
// move (a rename is a move). Each sends one command through the shared
// handler of its kind and reports once; an answer that says the access token
// is no longer valid leaves the task queued, to be sent again after the
// renewal. Frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "logic/dispatcher/task_base.h"
#include "logic/protocol/cmd_nimbo_fileops.h"

namespace logic {

class task_dispatcher;

// A command task holding the handler it sent with, so that a stop can
// withdraw the exchange and no answer reaches a deleted task.
template <class H>
class handler_task : public cmd_task {
 public:
  void stop() override {
    if (m_handler) {
      m_handler->m_notify = nullptr;
      m_handler->abort();
      m_handler = nullptr;
    }
    m_started = false;
  }

 protected:
  handler_task(task_dispatcher* d, int64_t id, std::u16string path) : cmd_task(id, std::move(path)), m_dispatcher(d) {}

  // TASK_NOT_NOW while the handler runs another exchange; else the notify
  // pointer is set and the caller sends.
  template <class Notify>
  int32_t take(H* h, Notify* notify) {
    if (!h || h->m_busy) return TASK_NOT_NOW;
    m_handler = h;
    h->m_notify = notify;
    return TASK_STARTED;
  }
  // After an answer: false when the task stays queued for a renewed token.
  bool answered(int32_t code) {
    m_handler = nullptr;
    if (!is_invalid_token_code(code)) return true;
    m_started = false;
    return false;
  }

  task_dispatcher* m_dispatcher;
  H* m_handler = nullptr;
};

class create_folder_task : public handler_task<cmd_nimbo_create_folder_handler>, public cmd_create_folder_result {
 public:
  create_folder_task(task_dispatcher* d, int64_t id, std::u16string path)
      : handler_task(d, id, std::move(path)) {}
  int32_t start() override;
  void on_create_folder_result(const std::u16string& path, int32_t code, const std::string& modified) override;
};

class delete_task : public handler_task<cmd_nimbo_delete_handler>, public cmd_delete_result {
 public:
  delete_task(task_dispatcher* d, int64_t id, std::u16string path) : handler_task(d, id, std::move(path)) {}
  int32_t start() override;
  void on_delete_result(const std::u16string& path, int32_t code) override;
};

class copy_task : public handler_task<cmd_nimbo_copy_handler>, public cmd_copy_result {
 public:
  copy_task(task_dispatcher* d, int64_t id, std::u16string source, std::u16string destination)
      : handler_task(d, id, std::move(source)), m_destination(std::move(destination)) {}
  int32_t start() override;
  void on_copy_result(int32_t code, std::u16string from, std::u16string to, const copied_entry* entry) override;

  std::u16string m_destination;
};

class move_task : public handler_task<cmd_nimbo_move_handler>, public cmd_move_result {
 public:
  move_task(task_dispatcher* d, int64_t id, std::u16string source, std::u16string destination)
      : handler_task(d, id, std::move(source)), m_destination(std::move(destination)) {}
  int32_t start() override;
  void on_move_result(int32_t code, const copied_entry* entry) override;

  std::u16string m_destination;
};

}  // namespace logic
