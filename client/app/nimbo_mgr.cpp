/*
 * Lets callers with std::u16string texts use the logic's COM-style interface: texts become
 * temporary BSTRs for the length of a call, and results other than ListFolder's are folded into a
 * bool. One process-wide instance is made by Create and deleted by Destroy. Its pointer is atomic,
 * but that does not keep the object alive, so Destroy must not run while another thread is still
 * inside a call.
 */
#include "client/app/nimbo_mgr.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "client/app/logic_events.h"
#include "client/base/sync_database.h"
#include "platform/text.h"

namespace client {

namespace {

std::atomic<CNimboMgr*> g_mgr{nullptr};

// A wrapper's text argument as a BSTR, freed after the call.
class bstr_arg {
 public:
  explicit bstr_arg(const std::u16string& s) {
    // The size is tested before the cast, which would cut a length of 2^32 + 3 down to 3. An empty
    // text still gives an allocated empty BSTR, not null.
    ok_ = s.size() <= UINT32_MAX && SUCCEEDED(bstr_append(&b_, s.data(), static_cast<uint32_t>(s.size())));
  }
  ~bstr_arg() { SysFreeString(b_); }
  bstr_arg(const bstr_arg&) = delete;
  bstr_arg& operator=(const bstr_arg&) = delete;
  bool ok() const { return ok_; }
  const char16_t* get() const { return b_; }

 private:
  BSTR b_ = nullptr;
  bool ok_ = false;
};

template <class... A>
bool all_ok(const A&... args) {
  return (args.ok() && ...);
}

}  // namespace

HRESULT bstr_append(BSTR* bstr, const char16_t* chars, uint32_t count) {
  if (!bstr) return E_POINTER;
  // Nothing to append leaves the string alone. A null *bstr with count 0 goes on, however, and
  // becomes an allocated empty string.
  if (!chars || (*bstr && count == 0)) return S_OK;
  const uint32_t old_length = *bstr ? SysStringLen(*bstr) : 0;
  // BSTR lengths are counted in bytes in a 32-bit field.
  constexpr uint32_t max_chars = std::numeric_limits<uint32_t>::max() / sizeof(char16_t) - 1;
  // max_chars is 4294967295 / 2 - 1 = 2147483646. Testing count first keeps the subtraction from
  // going below zero, and subtracting avoids a sum that could wrap: with 2147483640 old
  // characters, 10 more are refused because the old length exceeds 2147483636.
  if (count > max_chars || old_length > max_chars - count) return E_OUTOFMEMORY;
  std::u16string joined;
  joined.reserve(size_t{old_length} + count);
  if (*bstr) joined.append(*bstr, old_length);
  joined.append(chars, count);
  // The old string is freed only after the new one exists. A failed allocation thus leaves *bstr
  // intact, and chars may point into the old string.
  BSTR fresh = SysAllocStringLen(joined.data(), static_cast<uint32_t>(joined.size()));
  if (!fresh) return E_OUTOFMEMORY;
  SysFreeString(*bstr);
  *bstr = fresh;
  return S_OK;
}

// Holds its own reference until destruction. A null logic is accepted; calls then fail without
// reaching it.
CNimboMgr::CNimboMgr(INimboLogic* logic) : m_logic(logic) {
  if (m_logic) m_logic->AddRef();
}

CNimboMgr::~CNimboMgr() {
  if (m_logic) m_logic->Release();
}

void CNimboMgr::Create(INimboLogic* logic) {
  // While an instance exists, a further call is ignored and its logic is not taken over.
  if (g_mgr.load()) return;
  g_mgr.store(new CNimboMgr(logic));
}

// The pointer is emptied before the delete, so Instance() already answers null while the object is
// destroyed. A second call deletes null, which does nothing.
void CNimboMgr::Destroy() { delete g_mgr.exchange(nullptr); }

CNimboMgr* CNimboMgr::Instance() { return g_mgr.load(); }

HRESULT CNimboMgr::ListFolder(int64_t id, const std::u16string& folder, int32_t priority,
                              const std::u16string& folder_hash) {
  if (!m_logic) return E_NOTIMPL;
  bstr_arg f(folder), h(folder_hash);
  if (!all_ok(f, h)) return E_OUTOFMEMORY;
  // The logic's scratch list is not filled; the answer comes as an event.
  return m_logic->ListFolder(id, f.get(), 0, priority, h.get(), nullptr);
}

bool CNimboMgr::CreateFolder(int64_t id, const std::u16string& cloud_path) {
  bstr_arg p(cloud_path);
  // The order matters: the logic is tested before it is used, and a text that could not be
  // allocated stops the call. The BSTR lives until the return, so it outlasts the call.
  return m_logic && all_ok(p) && SUCCEEDED(m_logic->CreateFolder(id, p.get()));
}

bool CNimboMgr::Upload(int64_t id, const std::u16string& local_path, const std::u16string& cloud_path) {
  bstr_arg l(local_path), c(cloud_path);
  return m_logic && all_ok(l, c) && SUCCEEDED(m_logic->Upload(id, l.get(), c.get()));
}

bool CNimboMgr::Download(int64_t id, const std::u16string& cloud_path, const std::u16string& local_path,
                         int64_t size) {
  // The cloud path comes first here, unlike in Upload.
  bstr_arg c(cloud_path), l(local_path);
  return m_logic && all_ok(c, l) && SUCCEEDED(m_logic->Download(id, c.get(), l.get(), size));
}

bool CNimboMgr::Delete(int64_t id, const std::u16string& cloud_path) {
  bstr_arg p(cloud_path);
  return m_logic && all_ok(p) && SUCCEEDED(m_logic->Delete(id, p.get()));
}

bool CNimboMgr::Copy(int64_t id, const std::u16string& from, const std::u16string& to) {
  bstr_arg f(from), t(to);
  return m_logic && all_ok(f, t) && SUCCEEDED(m_logic->Copy(id, f.get(), t.get()));
}

bool CNimboMgr::Move(int64_t id, const std::u16string& from, const std::u16string& to) {
  bstr_arg f(from), t(to);
  return m_logic && all_ok(f, t) && SUCCEEDED(m_logic->Move(id, f.get(), t.get()));
}

bool CNimboMgr::Search(int64_t id, const std::u16string& folder, const std::u16string& keyword) {
  bstr_arg f(folder), k(keyword);
  return m_logic && all_ok(f, k) && SUCCEEDED(m_logic->Search(id, f.get(), k.get(), SEARCH_LIMIT, 0));
}

bool CNimboMgr::CancelTask(int64_t id, int32_t discard) {
  if (!m_logic) return false;
  // The stored record is deleted before the logic is asked, and stays deleted even if the cancel
  // then fails. Without a database this step is skipped.
  if (discard)
    if (SyncDatabase* db = SyncDatabase::instance())
      db->use_store([&](file_record& store) { return store.delete_task_info(id); });
  return SUCCEEDED(m_logic->CancelTask(id, discard));
}

bool CNimboMgr::GetThumbnail(int64_t id, const std::u16string& cloud_path, const std::u16string& local_file,
                             int32_t size_kind) {
  if (!m_logic) return false;
  std::error_code ec;
  // The error_code form does not throw: a path that cannot be examined counts as no file, and the
  // logic is asked.
  if (!local_file.empty() && std::filesystem::is_regular_file(platform::utf16_to_utf8(local_file), ec)) {
    auto msg = std::make_unique<ThumbnailReadyMsg>();
    msg->request_id = id;
    msg->cloud_path = cloud_path;
    msg->local_file = local_file;
    msg->ok = 1;
    post_payload(main_window(), WM_THUMBNAIL_READY, std::move(msg), true);
    // False here means that no request went to the logic, not that there is no thumbnail: the
    // ready message has just been posted.
    return false;
  }
  bstr_arg c(cloud_path), l(local_file);
  return all_ok(c, l) && SUCCEEDED(m_logic->GetThumbnail(id, c.get(), l.get(), size_kind));
}

bool CNimboMgr::Share(int64_t id, const std::u16string& cloud_path, int32_t cancel) {
  bstr_arg p(cloud_path);
  return m_logic && all_ok(p) && SUCCEEDED(m_logic->Share(id, p.get(), cancel));
}

bool CNimboMgr::SetConfigValue(const std::u16string& key, const std::u16string& value) {
  bstr_arg k(key), v(value);
  // Only S_OK counts, while SUCCEEDED in the calls above would also accept S_FALSE.
  return m_logic && all_ok(k, v) && m_logic->SetConfigValue(k.get(), v.get()) == S_OK;
}

bool CNimboMgr::GetConfigValue(const std::u16string& key, std::u16string& value) {
  bstr_arg k(key);
  if (!m_logic || !all_ok(k)) return false;
  BSTR out = nullptr;
  const HRESULT hr = m_logic->GetConfigValue(k.get(), &out);
  // The text is copied and the BSTR freed whatever the result, so value changes even when false is
  // returned. SysFreeString accepts null.
  value = bstr_text(out);
  SysFreeString(out);
  return hr == S_OK;
}

bool CNimboMgr::Login(const std::u16string& access_token, int64_t user_id, const std::u16string& expire_time) {
  bstr_arg t(access_token), e(expire_time);
  return m_logic && all_ok(t, e) && SUCCEEDED(m_logic->Login(t.get(), user_id, e.get()));
}

bool CNimboMgr::RefreshToken(const std::u16string& access_token) {
  bstr_arg t(access_token);
  return m_logic && all_ok(t) && SUCCEEDED(m_logic->RefreshToken(t.get()));
}

bool CNimboMgr::LoginWithCode(const std::u16string& code) {
  bstr_arg c(code);
  return m_logic && all_ok(c) && SUCCEEDED(m_logic->LoginWithCode(c.get()));
}

bool CNimboMgr::SetUserFolder(const std::u16string& users_folder, const std::u16string& sub_folder) {
  bstr_arg b(users_folder), s(sub_folder);
  return m_logic && all_ok(b, s) && m_logic->SetUserFolder(b.get(), s.get()) == S_OK;
}

bool CNimboMgr::SetAppCredentials(const std::u16string& app_key, const std::u16string& app_secret) {
  app_credentials block{};
  // A text as long as its field is refused, because one element must stay zero as terminator: a
  // field of n elements takes n - 1 characters. The block starts zeroed, so the copies below need
  // not write the terminator.
  if (!m_logic || app_key.size() >= std::size(block.app_key) || app_secret.size() >= std::size(block.app_secret))
    return false;
  std::memcpy(block.app_key, app_key.data(), app_key.size() * sizeof(char16_t));
  std::memcpy(block.app_secret, app_secret.data(), app_secret.size() * sizeof(char16_t));
  const bool ok = SUCCEEDED(m_logic->SetAppCredentials(&block));
  // The secret does not linger on the stack.
  volatile char16_t* wipe = block.app_secret;
  // Written through a volatile pointer, since the compiler could otherwise drop stores to a block
  // that is not read again. Only this copy is wiped, not the caller's string.
  for (size_t i = 0; i < std::size(block.app_secret); ++i) wipe[i] = 0;
  return ok;
}

bool CNimboMgr::UploadDetectReport(int64_t id, const std::u16string& report) {
  bstr_arg r(report);
  return m_logic && all_ok(r) && SUCCEEDED(m_logic->UploadDetectReport(id, r.get()));
}

// Keeps the database object referenced for the holder's lifetime; null is allowed and skipped at
// both ends.
nimbo_db_holder::nimbo_db_holder(INimboDB* db) : m_db(db) {
  if (m_db) m_db->AddRef();
}

nimbo_db_holder::~nimbo_db_holder() {
  if (m_db) m_db->Release();
}

}  // namespace client
