/*
 * Runs a queue between the frame thread and the report file. Records and marks enter through push
 * with the opening current at that moment; run takes them out in order, adds the ping output and
 * appends the text, or posts a message back for a mark. m_opening doubles as the cancel signal:
 * changing it makes queued jobs stale and stops a running ping.
 */
#include "logic/debug/detect_writer.h"

#include "logic/debug/run_ping.h"

namespace logic {

namespace {
constexpr int32_t MSG_WRITTEN = 0;
}  // namespace

// The sender must exist before start(), because run() posts through it.
detect_writer::detect_writer(detect_doc* doc, listener* l)
    : m_doc(doc), m_listener(l), m_sender(new framework::asyn_message_sender(this)) {
  start();
}

detect_writer::~detect_writer() {
  // Zeroing the opening makes the cancel test of a running ping true before the wait begins. The
  // sender is deleted after the thread has ended, since run() uses it.
  m_opening = 0;
  stop_and_wait();
  delete m_sender;
  m_sender = nullptr;
}

void detect_writer::begin(uint32_t opening, std::string ping_program) {
  std::lock_guard<std::mutex> g(m_lock);
  m_jobs.clear();
  m_ping_program = std::move(ping_program);
  m_opening = opening;
}

void detect_writer::push(job j) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_jobs.push_back(std::move(j));
  }
  // One signal may stand for several jobs: run() empties the queue at each wake, so none is left
  // behind.
  m_work.set();
}

void detect_writer::add(const detect_content_mgr& record) { push(job{m_opening.load(), false, record}); }

void detect_writer::mark() { push(job{m_opening.load(), true, {}}); }

void detect_writer::abandon() {
  std::lock_guard<std::mutex> g(m_lock);
  m_jobs.clear();
  m_opening = 0;
}

void detect_writer::on_message(int32_t type, void*, int32_t parameter) {
  if (type == MSG_WRITTEN && m_listener) m_listener->on_records_written(static_cast<uint32_t>(parameter));
}

void detect_writer::run() {
  while (true) {
    // The stop event is listed first, so index 0 means stop, also when work is waiting.
    if (platform::wait_for_events({&stop_event(), &m_work}, false, platform::INFINITE_WAIT) == platform::WAIT_OBJECT_0)
      return;
    while (!stop_event().is_set()) {
      job j;
      std::string program;
      {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_jobs.empty()) break;
        j = std::move(m_jobs.front());
        m_jobs.pop_front();
        program = m_ping_program;
      }
      // 0 means no check is running; a job added after abandon() carries it and is dropped here.
      if (j.opening == 0 || j.opening != m_opening.load()) continue;
      if (j.is_mark) {
        m_sender->post(MSG_WRITTEN, nullptr, static_cast<int32_t>(j.opening));
        continue;
      }
      // Ping outputs are reused within one opening only, so a new check measures its hosts afresh.
      if (m_pings_opening != j.opening) {
        m_pings.clear();
        m_pings_opening = j.opening;
      }
      std::string target = ping_target(j.record.m_host);
      auto found = m_pings.find(target);
      if (found == m_pings.end()) {
        const uint32_t opening = j.opening;
        // The lock is not held during the ping, so the frame thread can still push or abandon
        // meanwhile.
        std::string output = run_ping(program, target, [this, opening] {
          return stop_event().is_set() || m_opening.load() != opening;
        });
        found = m_pings.emplace(target, std::move(output)).first;
      }
      j.record.m_ping_result = found->second;
      m_doc->append(j.record.format(), j.opening);
    }
  }
}

}  // namespace logic
