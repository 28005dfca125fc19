/*
 * Runs parse jobs on worker threads and delivers each result to its listener through a message.
 * parse files the job in m_jobs and hands it to an idle worker; run parses it and posts it with
 * m_sender; on_message delivers it if m_jobs still maps the listener to that very job. Cancelling
 * or replacing therefore means removing the map entry, while the job itself lives on until its
 * message arrives, is handed back, or the pool is destroyed.
 */
#include "framework/asyn_frame/asyn_protocal_parser.h"

#include <set>

#include "framework/asyn_frame/asyn_message_sender.h"

namespace framework {

void protocal_parse_thread::run() {
  for (;;) {
    uint32_t woke = platform::wait_for_events({&stop_event(), &m_wake}, false, platform::INFINITE_WAIT);
    // The wake event is second in the list, so only index 1 means work; the stop event or a failed
    // wait ends the thread.
    if (woke != platform::WAIT_OBJECT_0 + 1) return;
    protocal_parse_job* job = m_job.load(std::memory_order_acquire);
    if (!job) continue;
    job->parse(&job->text, &job->result, m_cancel.get());
    // Once posted, the job may already be freed by the receiver, so nothing below may dereference
    // it.
    m_owner->post_finished(job);
    m_job.store(nullptr, std::memory_order_release);
    // Set last: if the worker showed itself idle earlier, parse could store a new job that the
    // null store above would wipe out.
    m_idle.store(true, std::memory_order_release);
  }
}

asyn_protocal_parser::asyn_protocal_parser() : m_sender(new asyn_message_sender(this)) {}

asyn_protocal_parser::~asyn_protocal_parser() {
  // All cancels are signalled before the first wait, so running parses wind down side by side.
  for (protocal_parse_thread* w : m_workers)
    if (w->m_cancel) w->m_cancel->set();
  // A set, because one job can turn up twice: an unstarted one sits in both m_job and m_jobs, and
  // it must be deleted once.
  std::set<protocal_parse_job*> left;
  for (protocal_parse_thread* w : m_workers) {
    w->stop_and_wait();
    // A job handed over but never started is still the worker's.
    if (protocal_parse_job* job = w->m_job.exchange(nullptr)) left.insert(job);
    delete w;
  }
  m_workers.clear();
  // Detaching hands back the posted jobs not yet delivered
  // (on_message_release), and no worker can post any more.
  delete m_sender;
  m_sender = nullptr;
  for (const auto& entry : m_jobs) left.insert(entry.second);
  m_jobs.clear();
  {
    std::lock_guard<std::mutex> g(m_undelivered_lock);
    left.insert(m_undelivered.begin(), m_undelivered.end());
    m_undelivered.clear();
  }
  for (protocal_parse_job* job : left) delete job;
}

void asyn_protocal_parser::parse(protocal_parse_result* listener, std::string text) {
  cancel(listener);
  protocal_parse_thread* worker = nullptr;
  for (protocal_parse_thread* w : m_workers) {
    if (w->m_idle.load(std::memory_order_acquire)) {
      worker = w;
      break;
    }
  }
  if (!worker) {
    m_workers.push_back(new protocal_parse_thread(this));
    worker = m_workers.back();
  }
  auto* job = new protocal_parse_job(listener, listener->parse_function(), std::move(text));
  m_jobs[listener] = job;
  worker->m_idle.store(false, std::memory_order_relaxed);
  worker->m_cancel = std::make_unique<platform::event>(false, false);
  // The release store publishes the job's fields and the new m_cancel to the worker's acquire
  // load, so both must be ready before it.
  worker->m_job.store(job, std::memory_order_release);
  if (worker->is_finished()) worker->start();
  worker->m_wake.set();
}

void asyn_protocal_parser::cancel(protocal_parse_result* listener) {
  auto it = m_jobs.find(listener);
  if (it == m_jobs.end()) return;
  protocal_parse_job* job = it->second;
  m_jobs.erase(it);
  // Every match: a worker that has posted but not yet let go of a delivered
  // job may still show its (since reused) address.
  for (protocal_parse_thread* w : m_workers)
    if (w->m_job.load(std::memory_order_acquire) == job && w->m_cancel) w->m_cancel->set();
}

void asyn_protocal_parser::forget(protocal_parse_job* job) {
  auto it = m_jobs.find(job->listener);
  // The listener may have a newer job by now, whose entry must stay.
  if (it != m_jobs.end() && it->second == job) m_jobs.erase(it);
}

void asyn_protocal_parser::on_message(int32_t type, void* payload, int32_t) {
  if (type != MSG_JOB_DONE) return;
  std::unique_ptr<protocal_parse_job> job(static_cast<protocal_parse_job*>(payload));
  auto it = m_jobs.find(job->listener);
  // A cancelled or replaced job ends here, freed by the unique_ptr; its listener pointer has
  // served only as a key.
  if (it == m_jobs.end() || it->second != job.get()) return;
  m_jobs.erase(it);
  // The listener may parse again from here: its new job has its own entry.
  job->listener->on_parse_result(job->result);
}

void asyn_protocal_parser::on_message_release(int32_t type, void* payload, int32_t) {
  if (type != MSG_JOB_DONE) return;
  auto* job = static_cast<protocal_parse_job*>(payload);
  forget(job);
  delete job;
}

void asyn_protocal_parser::post_finished(protocal_parse_job* job) {
  if (m_sender && SUCCEEDED(m_sender->post(MSG_JOB_DONE, job, 0))) return;
  std::lock_guard<std::mutex> g(m_undelivered_lock);
  m_undelivered.push_back(job);
}

}  // namespace framework
