// The database object: the client's direct access to the signed-in user's
// transfer records, on the caller's thread.
#pragma once

#include "framework/com_utility/com_object.h"
#include "logic/logic_interfaces.h"

namespace logic {

class CNimboDB : public framework::com_object<INimboDB> {
 public:
  // Each answers 1 while no user database is open.
  HRESULT BeginBatch() override;
  HRESULT CommitBatch() override;
  HRESULT AddUploadRecord(int64_t id, const char16_t* local_path, const char16_t* cloud_path, int64_t size) override;
  HRESULT AddDownloadRecord(int64_t id, const char16_t* local_path, const char16_t* cloud_path,
                            int64_t size) override;
  HRESULT ListHistory(std::vector<history_record>* out) override;
  HRESULT ClearHistory() override;
  HRESULT DeleteHistory(int64_t id) override;
  HRESULT DeleteHistoryBefore(int64_t time) override;
};

}  // namespace logic
