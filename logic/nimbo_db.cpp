#include "logic/nimbo_db.h"

namespace logic {

namespace {
// The answer of every method while no user database is open. The methods
// reach the file-record database through SyncDatabase once it exists.
constexpr HRESULT NO_DATABASE = 1;
}  // namespace

HRESULT CNimboDB::BeginBatch() { return NO_DATABASE; }
HRESULT CNimboDB::CommitBatch() { return NO_DATABASE; }
HRESULT CNimboDB::AddUploadRecord(int64_t, const char16_t*, const char16_t*, int64_t) { return NO_DATABASE; }
HRESULT CNimboDB::AddDownloadRecord(int64_t, const char16_t*, const char16_t*, int64_t) { return NO_DATABASE; }
HRESULT CNimboDB::ListHistory(std::vector<history_record>*) { return NO_DATABASE; }
HRESULT CNimboDB::ClearHistory() { return NO_DATABASE; }
HRESULT CNimboDB::DeleteHistory(int64_t) { return NO_DATABASE; }
HRESULT CNimboDB::DeleteHistoryBefore(int64_t) { return NO_DATABASE; }

}  // namespace logic
