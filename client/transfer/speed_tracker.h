// The speeds of the running transfers: one meter per started task, fed with
// the growth of its done bytes, read by the transfer list (per-row speed,
// capped at the user's limit for its direction) and by the record hub (the
// total, uncapped, for the floating window).
//
// The tick source is injectable so tests drive time; the process's tracker
// reads the system tick. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client/transfer/speed_meter.h"
#include "client/transfer/task_record.h"

namespace client {

using tick_source = std::function<uint32_t()>;

class CSpeedTracker {
 public:
  static constexpr uint32_t SLOTS = 200;
  static constexpr uint32_t SLOT_MS = 25;

  // An empty source reads the system's millisecond tick.
  explicit CSpeedTracker(tick_source ticks = {});

  // A started record gets a meter, unless it is a folder creation or has one.
  void Add(const TaskRecord& record);
  void Remove(int64_t task_id);
  void AddBytes(int64_t task_id, int64_t bytes);
  // The task's meter starts again empty (pause, done bytes going back).
  void Reset(int64_t task_id);
  void ResetAll();
  // The meter's rate, at most the limit of the task's direction; 0 without a meter.
  uint64_t TaskSpeed(int64_t task_id);
  // The compact size text of TaskSpeed and "/s": "120K/s".
  std::u16string SpeedText(int64_t task_id);
  // All meters together, without the limits.
  uint64_t TotalSpeed();
  bool Has(int64_t task_id) const { return m_entries.count(task_id) != 0; }

  // Bytes per second, 0 = no limit. The caller restarts the meters
  // (ResetAll) when it changes them.
  void SetLimits(uint32_t upload_limit, uint32_t download_limit) {
    m_upload_limit = upload_limit;
    m_download_limit = download_limit;
  }
  uint32_t upload_limit() const { return m_upload_limit; }
  uint32_t download_limit() const { return m_download_limit; }

 private:
  struct entry {
    std::unique_ptr<speed_meter> meter;
    bool is_upload = false;
  };
  std::unique_ptr<speed_meter> new_meter();

  tick_source m_ticks;
  std::map<int64_t, entry> m_entries;
  uint32_t m_upload_limit = 0;
  uint32_t m_download_limit = 0;
};

// The process's tracker, made on first use.
CSpeedTracker& GetSpeedTracker();

}  // namespace client
