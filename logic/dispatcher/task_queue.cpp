/*
 * Keeps each entry both in a circular list, which gives the run order, and in a map by id; insert
 * and erase change the two together, while link and unlink touch only the list.
 */
#include "logic/dispatcher/task_queue.h"

namespace logic {

// An empty list is the sentinel pointing at itself, so link and unlink never meet a null
// neighbour.
task_queue::task_queue() : m_sentinel{0, nullptr, &m_sentinel, &m_sentinel} {}

task_queue::~task_queue() {
  for (auto& [id, e] : m_index) delete e;
}

task_base* task_queue::insert(int64_t id, task_base* task, bool front) {
  auto it = m_index.find(id);
  if (it == m_index.end()) {
    entry* e = new entry{id, task, nullptr, nullptr};
    link(e, front);
    m_index.emplace(id, e);
    return nullptr;
  }
  entry* e = it->second;
  task_base* previous = e->task;
  e->task = task;
  unlink(e);
  link(e, front);
  return previous;
}

task_queue::entry* task_queue::find(int64_t id) const {
  auto it = m_index.find(id);
  return it == m_index.end() ? nullptr : it->second;
}

void task_queue::erase(entry* e) {
  unlink(e);
  m_index.erase(e->id);
  delete e;
}

void task_queue::link(entry* e, bool front) {
  // In an empty queue both choices are the sentinel.
  entry* before = front ? &m_sentinel : m_sentinel.prev;
  e->prev = before;
  e->next = before->next;
  before->next->prev = e;
  before->next = e;
}

void task_queue::unlink(entry* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
}

}  // namespace logic
