// Transfer speeds under the test's clock: the meter's window (its first
// unit, slots that go quiet, the 5 second horizon, the 32-bit tick wrap) and
// the tracker (limits per direction, totals without limits, reset on pause,
// folder creations without a meter).
#include <gtest/gtest.h>

#include <cstdint>

#include "client/transfer/speed_meter.h"
#include "client/transfer/speed_tracker.h"

namespace {

using namespace client;

TEST(ClientSpeedMeter, Window) {
  // 10 slots of 500 ms.
  speed_meter m(10, 500, 1000);
  EXPECT_EQ(m.speed(1000), 0u);
  m.add(1000, 1000);
  EXPECT_EQ(m.speed(1499), 2000u);  // the first unit counts as a whole one
  m.add(1000, 1500);
  EXPECT_EQ(m.speed(1500), 2000u);  // 2000 bytes over two units
  // Three quiet units: they read 0, the older slots still count.
  EXPECT_EQ(m.speed(3000), 2000u * 1000 / (5 * 500));
  // Past the whole window: nothing left.
  EXPECT_EQ(m.speed(1000 + 10 * 500 + 500), 0u);
  m.add(500, 7000);
  EXPECT_EQ(m.speed(7000), 500u * 1000 / 5000);
}

TEST(ClientSpeedMeter, TickWrapIsOneMoreStep) {
  const uint32_t start = 4294966275u;  // 1021 ms before the wrap, on a 25 ms boundary
  speed_meter m(200, 25, start);
  m.add(5000, start);
  const uint32_t later = start + 2000;  // wrapped
  ASSERT_LT(later, start);
  m.add(5000, later);
  EXPECT_EQ(m.speed(later), 10000u * 1000 / (81 * 25));
  // A tick that goes back counts as no time passing.
  EXPECT_EQ(m.speed(later - 100), 10000u * 1000 / (81 * 25));
  EXPECT_EQ(m.speed(later + 6000), 0u);
}

class ClientSpeedTracker : public ::testing::Test {
 protected:
  uint32_t now = 1000;  // on a 25 ms boundary
  CSpeedTracker tracker{[this] { return now; }};

  static TaskRecord record(int64_t id, int32_t kind) {
    TaskRecord r;
    r.task_id = id;
    r.kind = kind;
    return r;
  }
};

TEST_F(ClientSpeedTracker, LimitCapsTheRowNotTheTotal) {
  tracker.Add(record(1, TASK_UPLOAD));
  tracker.Add(record(2, TASK_DOWNLOAD));
  tracker.SetLimits(100 * 1024, 0);
  tracker.ResetAll();
  // 150,000 bytes a second for a full 5 second window.
  tracker.AddBytes(1, 750000);
  tracker.AddBytes(2, 750000);
  now += 199 * 25;
  EXPECT_EQ(tracker.TaskSpeed(1), 102400u);
  EXPECT_EQ(tracker.SpeedText(1), u"100K/s");
  EXPECT_EQ(tracker.TaskSpeed(2), 150000u);  // no download limit
  EXPECT_EQ(tracker.TotalSpeed(), 300000u);
  tracker.SetLimits(0, 1000);
  EXPECT_EQ(tracker.TaskSpeed(1), 150000u);
  EXPECT_EQ(tracker.TaskSpeed(2), 1000u);
  EXPECT_EQ(tracker.SpeedText(2), u"1000B/s");
}

TEST_F(ClientSpeedTracker, TasksWithoutMeters) {
  tracker.Add(record(5, TASK_CREATE_FOLDER));
  EXPECT_FALSE(tracker.Has(5));
  tracker.AddBytes(5, 1000);
  tracker.AddBytes(6, 1000);
  EXPECT_EQ(tracker.TaskSpeed(5), 0u);
  EXPECT_EQ(tracker.SpeedText(6), u"0B/s");
  EXPECT_EQ(tracker.TotalSpeed(), 0u);
  tracker.Reset(6);
  tracker.Remove(6);
}

TEST_F(ClientSpeedTracker, PauseStartsFromZeroAndOldBytesExpire) {
  tracker.Add(record(1, TASK_DOWNLOAD));
  tracker.AddBytes(1, 122880);
  now += 975;  // 40 units
  EXPECT_EQ(tracker.SpeedText(1), u"120K/s");
  tracker.Reset(1);  // paused
  EXPECT_EQ(tracker.TaskSpeed(1), 0u);
  tracker.AddBytes(1, 2500);
  EXPECT_EQ(tracker.TaskSpeed(1), 100000u);  // one unit of 25 ms
  now += 6000;
  EXPECT_EQ(tracker.TaskSpeed(1), 0u);  // bytes of 6 seconds ago no longer count
  // Adding twice keeps the first meter; negative growth adds nothing.
  tracker.AddBytes(1, 500);
  tracker.Add(record(1, TASK_DOWNLOAD));
  tracker.AddBytes(1, -400);
  EXPECT_EQ(tracker.TaskSpeed(1), 100u);  // 500 bytes over the full 5 second window
  tracker.Remove(1);
  EXPECT_FALSE(tracker.Has(1));
  EXPECT_EQ(tracker.TaskSpeed(1), 0u);
}

}  // namespace
