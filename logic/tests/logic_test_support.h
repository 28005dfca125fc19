// Shared pieces of the logic's tests: a settings object, a host that takes
// event sinks, a recording event sink and a way onto the frame thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/interfaces/frame_interfaces.h"
#include "logic/logic_interfaces.h"
#include "tests/support/memory_setting.h"
#include "tests/support/test_host.h"

namespace logic_test {

// The test host with the event-sink list the plug-ins attach to.
class logic_host : public nimbo_test::test_host {
 public:
  HRESULT AttachEvents(IDownloadLibEvents* sink) override;
  HRESULT DetachEvents(IDownloadLibEvents* sink) override;
  size_t attached();

 private:
  std::mutex mu_;
  std::vector<IDownloadLibEvents*> sinks_;
};

// Runs f on the frame thread and returns when it is done.
void run_on_frame(IAsynFrame* frame, const std::function<void()>& f);

// Records every event as one line of text; usable as either sink.
class recording_sink : public INimboLogicEvents2 {
 public:
  std::vector<std::string> events();
  void clear();
  // Called after an event is recorded, on the raising thread.
  std::function<void()> after_event;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  HRESULT OnListFolderResult(int64_t id, int32_t error, BSTR folder, const std::vector<ListingEntry>* children,
                             const ListingEntry* folder_entry) override;
  HRESULT OnAccountInfo(int64_t id, int32_t error, int64_t quota, int64_t consumed, BSTR uid, BSTR kova_uid,
                        BSTR profile_image_url, BSTR screen_name) override;
  HRESULT OnCreateFolderResult(int64_t id, int32_t error, BSTR path, const TaskDetail* detail) override;
  HRESULT OnUploadResult(int64_t id, int32_t error, BSTR path, const TaskDetail* detail) override;
  HRESULT OnDownloadResult(int64_t id, int32_t error, BSTR local_path) override;
  HRESULT OnProgress(int64_t id, int64_t done, int64_t total) override;
  HRESULT OnDeleteResult(int64_t id, int32_t error, BSTR path) override;
  HRESULT OnCopyResult(int64_t id, int32_t error, BSTR source, BSTR destination, const TaskDetail* detail) override;
  HRESULT OnMoveResult(int64_t id, int32_t error, BSTR source, BSTR destination, const TaskDetail* detail) override;
  HRESULT OnLoginResult(int32_t error, BSTR access_token, BSTR user_id, BSTR expire_time) override;
  HRESULT OnRestartRequired(int32_t code) override;
  HRESULT OnRestoreList(const void* uploads, const void* downloads) override;
  HRESULT OnStartupDone(int32_t reserved) override;
  HRESULT OnThumbnailResult(int64_t id, int32_t error, BSTR cloud_path, BSTR local_file) override;
  HRESULT OnShareResult(int64_t id, int32_t error, BSTR path, uint8_t cancelled, BSTR link) override;
  HRESULT OnTransferStat(const transfer_stat_record* record) override;
  HRESULT OnNetCheckReport(BSTR report) override;
  HRESULT OnSearchResult(int64_t id, int32_t error, BSTR folder, const std::vector<ListingEntry>* results) override;
  HRESULT OnDownloadResultEx(int64_t id, int32_t error, BSTR local_path, BSTR cloud_path) override;
  HRESULT OnProgressEx(int64_t id, int32_t kind, BSTR cloud_path, int64_t done, int64_t total) override;
  HRESULT OnDeltaResult(int64_t id, int32_t error, uint8_t reset, BSTR cursor, const void* entries, uint8_t has_more,
                        int64_t quota, int64_t consumed) override;

  std::atomic<ULONG> refs{1};
  // Copies of the last records passed.
  std::vector<ListingEntry> last_entries;
  ListingEntry last_folder_entry{};
  TaskDetail last_detail{};
  bool last_detail_null = false;
  std::vector<delta_entry> last_delta;
  // What the last restore listed: "upload <id>" and "download <id>" lines.
  std::vector<std::string> restored();

 private:
  void record(std::string line);
  std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<std::string> restored_;
};

// UTF-8 of an event text, for the recorded lines.
std::string text(BSTR b);
std::string text(const char16_t* s);

}  // namespace logic_test
