// The peer statistics published to the engine under IP2pStatistic: counts
// of peer-to-peer sends and receives per channel (class-wide, for the whole
// process), the top speeds seen, uploaded items and upload/download time
// spans. Keeps this run's figures and the overall totals, which load()
// reads from the statistics store at Init and save() writes back, with the
// run added, at Uninit. Frame thread only; single-threaded count.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "framework/range.h"
#include "netrelay/common/speed_calculator.h"
#include "netrelay/plugin/engine_interfaces.h"

namespace netrelay {

class CP2pStatistic : public IP2pStatistic {
 public:
  static constexpr uint32_t CHANNELS = 3;
  static constexpr uint32_t DIRECTIONS = 2;

  // tick defaults to the platform's millisecond tick (tests pass a clock).
  explicit CP2pStatistic(speed_calculator::tick_source tick = nullptr);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++m_dwRef; }
  ULONG Release() override;

  HRESULT OnSend(uint32_t channel, uint32_t bytes) override;
  HRESULT OnRecv(uint32_t channel, uint32_t bytes) override;
  HRESULT GetMaxSpeed(uint32_t channel, uint32_t direction, uint32_t overall, uint32_t* speed) override;
  HRESULT ResetMaxSpeed(uint32_t channel, uint32_t direction, uint32_t overall) override;
  HRESULT AddPureUploadItem(tagSTRING id) override;
  HRESULT AddUpDownItem(tagSTRING id) override;
  HRESULT AddUploadTime(uint64_t start, uint64_t length, uint32_t bytes) override;
  HRESULT AddDownloadTime(uint64_t start, uint64_t length, uint32_t bytes) override;
  HRESULT GetOnlineTime(uint32_t overall, uint32_t* seconds) override;
  HRESULT GetTotalRecvBytes(uint32_t overall, uint64_t* bytes) override;
  HRESULT GetTotalSendBytes(uint32_t overall, uint64_t* bytes) override;
  HRESULT GetUploadTime(uint32_t* seconds) override;
  HRESULT GetDownloadTime(uint32_t* seconds) override;
  HRESULT GetUploadCount(uint32_t overall, uint32_t* count) override;
  HRESULT GetUpDownCount(uint32_t* count) override;

  void load();
  // Once, when the plug-in stops; the object is not used afterwards.
  void save();
  virtual void accumulate();
  virtual void reset_overall();

  // The class-wide counters back at zero (a fresh process; tests).
  static void clear_class_counters();

 protected:
  virtual ~CP2pStatistic();

 private:
  void on_io(uint32_t channel, uint32_t direction, uint32_t bytes);
  uint32_t now() const;

  ULONG m_dwRef = 1;
  speed_calculator::tick_source _tick;
  std::set<std::string> _pure_upload_items;
  std::set<std::string> _up_down_items;
  std::set<std::string> _all_upload_items;
  range_queue _upload_spans;
  range_queue _download_spans;
  uint32_t _run_start = 0;
  uint64_t _run_recv_bytes = 0;
  uint64_t _run_send_bytes = 0;
  uint32_t _overall_online = 0;
  uint32_t _overall_upload_time = 0;
  uint32_t _overall_download_time = 0;
  uint64_t _overall_recv_bytes = 0;
  uint64_t _overall_send_bytes = 0;
  uint32_t _overall_upload_count = 0;
  uint32_t _overall_pure_upload_count = 0;
  uint32_t _overall_up_down_count = 0;
  std::unique_ptr<speed_calculator> _meters[CHANNELS][DIRECTIONS];
};

}  // namespace netrelay
