/*
 * Maps task ids to speed meters and supplies the tick for each meter call. Bytes enter through
 * AddBytes, and TaskSpeed and TotalSpeed read them back, which also moves the meters' windows
 * forward. Calls for an id without a meter do nothing or give 0.
 */
#include "client/transfer/speed_tracker.h"

#include "client/base/texts.h"
#include "platform/sync.h"

namespace client {

CSpeedTracker::CSpeedTracker(tick_source ticks) : m_ticks(std::move(ticks)) {
  if (!m_ticks) m_ticks = [] { return platform::tick_count(); };
}

std::unique_ptr<speed_meter> CSpeedTracker::new_meter() {
  return std::make_unique<speed_meter>(SLOTS, SLOT_MS, m_ticks());
}

void CSpeedTracker::Add(const TaskRecord& record) {
  if (record.kind == TASK_CREATE_FOLDER || Has(record.task_id)) return;
  m_entries.emplace(record.task_id, entry{new_meter(), record.kind == TASK_UPLOAD});
}

void CSpeedTracker::Remove(int64_t task_id) { m_entries.erase(task_id); }

void CSpeedTracker::AddBytes(int64_t task_id, int64_t bytes) {
  auto it = m_entries.find(task_id);
  // A negative growth cast to unsigned would become a huge count, so it is dropped here.
  if (it == m_entries.end() || bytes <= 0) return;
  it->second.meter->add(static_cast<uint64_t>(bytes), m_ticks());
}

void CSpeedTracker::Reset(int64_t task_id) {
  auto it = m_entries.find(task_id);
  if (it != m_entries.end()) it->second.meter = new_meter();
}

void CSpeedTracker::ResetAll() {
  for (auto& [id, e] : m_entries) e.meter = new_meter();
}

uint64_t CSpeedTracker::TaskSpeed(int64_t task_id) {
  auto it = m_entries.find(task_id);
  if (it == m_entries.end()) return 0;
  const uint64_t speed = it->second.meter->speed(m_ticks());
  const uint32_t limit = it->second.is_upload ? m_upload_limit : m_download_limit;
  // With a limit of 100000, a measured 120000 is shown as 100000, and 90000 stays as it is.
  return limit != 0 && speed > limit ? limit : speed;
}

std::u16string CSpeedTracker::SpeedText(int64_t task_id) {
  return format_size_text(static_cast<int64_t>(TaskSpeed(task_id)), true) + u"/s";
}

uint64_t CSpeedTracker::TotalSpeed() {
  // One tick for the whole loop makes all the meters' windows end at the same moment.
  const uint32_t now = m_ticks();
  uint64_t total = 0;
  for (auto& [id, e] : m_entries) total += e.meter->speed(now);
  return total;
}

CSpeedTracker& GetSpeedTracker() {
  static CSpeedTracker tracker;
  return tracker;
}

}  // namespace client
