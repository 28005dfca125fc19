// The tasks of one dispatcher queue in run order, indexed by request id. The
// queue never deletes a task: whoever erases an entry deletes or keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace logic {

class task_base;

class task_queue {
 public:
  struct entry {
    int64_t id;
    task_base* task;
    entry* prev;
    entry* next;
  };

  task_queue();
  task_queue(const task_queue&) = delete;
  task_queue& operator=(const task_queue&) = delete;
  // Frees the entries, not their tasks.
  ~task_queue();

  // Links the task at that end; an id already queued keeps its entry, which
  // takes the new task and moves to that end. Returns the task the entry
  // held before (null for a new id); the caller disposes of it.
  task_base* push_front(int64_t id, task_base* task) { return insert(id, task, true); }
  task_base* push_back(int64_t id, task_base* task) { return insert(id, task, false); }

  entry* find(int64_t id) const;
  void erase(entry* e);

  // Iteration: first() up to a null next(e).
  entry* first() const { return m_sentinel.next == &m_sentinel ? nullptr : m_sentinel.next; }
  entry* next(const entry* e) const { return e->next == &m_sentinel ? nullptr : e->next; }
  bool empty() const { return m_index.empty(); }
  size_t size() const { return m_index.size(); }

 private:
  task_base* insert(int64_t id, task_base* task, bool front);
  void link(entry* e, bool front);
  static void unlink(entry* e);

  entry m_sentinel;
  std::map<int64_t, entry*> m_index;
};

}  // namespace logic
