/*
 * Moves thumbnails from request to drawn image. A path enters m_table, Request queues it in
 * m_pending, and the send timer passes it to the owner. The answer comes back through
 * OnThumbnailReady, which gives the file to each path with the same hash and wakes the decoder;
 * that stores the image in the shared map and posts the path back for a redraw. LoadVisible
 * rebuilds the map around the first visible item and asks for missing files. The decoder touches
 * only shared_state, under its mutex, so m_table and m_pending need no lock. Timers need Create
 * first.
 */
#include "client/transfer/thumb_loader.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

#include "platform/text.h"
#include "platform/ui/message_queue.h"

namespace client {

namespace {

constexpr char16_t kWindowClass[] = u"NimboThumbLoader";

bool is_hex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Makes hashes that differ only in letter case equal as set keys in SendRequests. It must treat
// letters as fold does, or sending and answering would disagree on what is the same content.
std::u16string lower_ascii(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The sizes are compared first because this form of std::equal reads b for the whole length of a.
// Two empty hashes count as equal here, so callers must rule out unknown ones themselves.
bool same_hash(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return fold(x) == fold(y);
         });
}

}  // namespace

bool IsSha1Text(std::u16string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), is_hex);
}

std::u16string ThumbnailFileName(const std::u16string& folder, const std::u16string& sha1,
                                 std::u16string_view ending) {
  // Checked before anything is joined: a text of hex digits only cannot bring a separator or a dot
  // into the path. The folder is used as given and must end with its own separator.
  if (!IsSha1Text(sha1)) return {};
  return folder + sha1 + std::u16string(ending);
}

ui::image_limits ThumbnailImageLimits() {
  // A list thumbnail is a small picture; anything far larger is refused
  // rather than held 200 times over.
  ui::image_limits limits;
  limits.max_side = 2048;
  // The area of the largest square that max_side lets through, 4,194,304 pixels.
  limits.max_pixels = 2048LL * 2048;
  limits.max_frames = 64;
  limits.max_bytes = 32LL * 1024 * 1024;
  return limits;
}

// What the decoder thread shares with the loader; it outlives a loader whose
// thread did not end in time.
struct CThumbLoader::shared_state {
  // Guards every other field here. The decoder holds it except while it reads a picture or waits.
  std::mutex lock;
  std::condition_variable wake;
  bool running = true;
  bool kicked = false;  // new files since the decoder's last look
  ui::HWND post_to = nullptr;  // the loader's window; null once it goes
  // Keyed by cloud path. An entry with an empty file is an item in the window whose thumbnail is
  // not known yet; the decoder skips it.
  std::map<std::u16string, image_entry> current;
  // Used only inside LoadVisible to build the next window, and left empty by it.
  std::map<std::u16string, image_entry> scratch;
  std::set<std::u16string> undecodable;  // files that did not decode, until a reset
};

class CThumbLoader::window : public ui::window_base {
 public:
  explicit window(CThumbLoader* loader) : m_loader(loader) {}
  // Destroyed here, while on_message of this class is still in force. From the base destructor the
  // virtual call would no longer get here, and OnWindowGone would not run.
  ~window() override {
    if (hwnd()) destroy();
  }

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    switch (msg) {
      case ui::WM_TIMER:
        if (m_loader->OnTimer(wp)) return 0;
        break;
      case WM_REDRAW_ITEM:
        m_loader->OnRedrawItem(reinterpret_cast<std::u16string*>(wp));
        return 0;
      case ui::WM_DESTROY:
        m_loader->OnWindowGone(hwnd());
        return 0;
      default:
        break;
    }
    return default_proc(msg, wp, lp);
  }

 private:
  CThumbLoader* m_loader;
};

// The shared state exists from the start, so lookups work before Create and StartDecoder. The
// owner is not owned and must outlive the loader.
CThumbLoader::CThumbLoader(thumb_owner* owner) : m_owner(owner), m_state(std::make_shared<shared_state>()) {}

CThumbLoader::~CThumbLoader() {
  // The thread is stopped first, then the window goes, which ends the posting of notices. A thread
  // that overran the limit still shares the state; with the maps emptied below it finds no entry
  // for its picture and drops it.
  StopDecoder();
  m_window.reset();
  std::lock_guard<std::mutex> g(m_state->lock);
  m_state->current.clear();
  m_state->scratch.clear();
}

bool CThumbLoader::Create(ui::HWND host) {
  ui::window_class cls;
  cls.name = kWindowClass;
  if (!ui::register_class(cls)) return false;
  // Kept in a local until creation succeeds, so a failure leaves m_window null and the timer
  // helpers do nothing.
  auto w = std::make_unique<window>(this);
  if (!w->create(kWindowClass, ui::WS_EX_TOOLWINDOW, ui::WS_POPUP, ui::RECT{}, host)) return false;
  m_window = std::move(w);
  std::lock_guard<std::mutex> g(m_state->lock);
  // Set under the lock because the decoder may already be running. Until then it decodes without
  // sending redraw notices.
  m_state->post_to = m_window->hwnd();
  return true;
}

ui::HWND CThumbLoader::hwnd() const { return m_window ? m_window->hwnd() : nullptr; }

// The handle comes as an argument because m_window is already null when the destructor resets it.
void CThumbLoader::OnWindowGone(ui::HWND gone) {
  {
    // The decoder posts while holding this lock, so once post_to is null no further notice can
    // arrive and the loop below removes the last of them. Draining first would leave a gap for one
    // more.
    std::lock_guard<std::mutex> g(m_state->lock);
    m_state->post_to = nullptr;
  }
  // Redraw notices still queued for the window would outlive it.
  ui::MSG m;
  while (gone && ui::peek_message(&m, gone, WM_REDRAW_ITEM, WM_REDRAW_ITEM, ui::PM_REMOVE))
    delete reinterpret_cast<std::u16string*>(m.wParam);
  // These flags say which timers run on the window; with it gone, a later start must not be
  // skipped.
  m_longPolling = 0;
  m_fastSending = 0;
}

void CThumbLoader::OnRedrawItem(std::u16string* path) {
  // Takes over the string the decoder allocated, so it is freed on every way out, also without an
  // owner.
  std::unique_ptr<std::u16string> owned(path);
  if (owned && m_owner) m_owner->RedrawItem(*owned);
}

// ---- decoder ------------------------------------------------------------------------------------------

bool CThumbLoader::StartDecoder() {
  // A second start is harmless: one thread runs at a time while m_thread is joinable.
  if (m_thread.joinable()) return true;
  {
    std::lock_guard<std::mutex> g(m_state->lock);
    // An earlier StopDecoder leaves this false, and the new thread would end at once.
    m_state->running = true;
  }
  m_thread = std::thread(ThumbDecodeThread, m_state);
  return true;
}

// std::thread has no join with a time limit, so a helper thread does the join and reports through
// a promise, and this call waits on the future. A decode in progress is not interrupted; the flag
// is looked at between files.
bool CThumbLoader::StopDecoder(uint32_t limit_ms) {
  if (!m_thread.joinable()) return true;
  {
    // Changed under the lock so the decoder cannot miss it between testing its wait condition and
    // going to sleep.
    std::lock_guard<std::mutex> g(m_state->lock);
    m_state->running = false;
  }
  m_state->wake.notify_all();
  // Joined when it ends within the limit; otherwise left to end on its own
  // (it holds the shared state, never the loader).
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  // The move leaves m_thread empty, so DecoderRunning is false afterwards even when the thread
  // overran the limit.
  std::thread waiter([t = std::move(m_thread), ended]() mutable {
    t.join();
    ended->set_value();
  });
  if (done.wait_for(std::chrono::milliseconds(limit_ms)) == std::future_status::ready) {
    waiter.join();
    return true;
  }
  waiter.detach();
  return false;
}

// Each pass lists what lacks an image, decodes it, stores the results and pauses. The lock is held
// throughout except during the decode itself and the pause.
void CThumbLoader::ThumbDecodeThread(std::shared_ptr<shared_state> state) {
  const ui::image_limits limits = ThumbnailImageLimits();
  std::unique_lock<std::mutex> lock(state->lock);
  while (state->running) {
    // A copy, since the map can change whenever the lock is given up for a decode, and iterators
    // into it would not survive that.
    std::vector<std::pair<std::u16string, std::u16string>> work;  // path, file
    for (const auto& [path, e] : state->current)
      if (!e.image && !e.file.empty() && !state->undecodable.count(e.file)) work.emplace_back(path, e.file);
    // One decode per file, however many items share it; decoding runs
    // without the lock so the list keeps drawing.
    std::map<std::u16string, ui::image_ptr> decoded;
    for (const auto& [path, file] : work) {
      // Seen between files, so a stop waits for one decode at most and not for the whole list.
      if (!state->running) break;
      if (state->undecodable.count(file)) continue;
      auto it = decoded.find(file);
      if (it == decoded.end()) {
        lock.unlock();
        ui::image_ptr picture = ui::image::from_file(platform::utf16_to_utf8(file), limits);
        lock.lock();
        if (picture && picture->empty()) picture.reset();
        // Failures are kept too, as null, so other paths with the same file do not try it again in
        // this pass. For 50 items sharing one file there is one decode and 50 attached images.
        it = decoded.emplace(file, picture).first;
        if (!picture) state->undecodable.insert(file);
      }
      if (!it->second) continue;
      auto entry = state->current.find(path);
      // While the lock was open the item may have left the window, been renamed or been given
      // another file. The picture is then not stored; a later pass works from the new state.
      if (entry == state->current.end() || entry->second.file != file || entry->second.image) continue;
      auto image = std::make_unique<CGdiObj>();
      image->Attach(it->second, file);
      entry->second.image = std::move(image);
      // Posted with the lock still held, which is what OnWindowGone relies on. The receiver frees
      // the string, but if the post fails nobody will, so it is deleted here.
      if (state->post_to) {
        auto* copy = new std::u16string(path);
        if (!ui::post_message(state->post_to, WM_REDRAW_ITEM, reinterpret_cast<ui::WPARAM>(copy), 0)) delete copy;
      }
    }
    // A notice of new files (or of the stop) ends the pause early.
    state->wake.wait_for(lock, std::chrono::milliseconds(DECODER_PAUSE_MS),
                         [&] { return !state->running || state->kicked; });
    // Cleared only after the wait. A kick that came during a decode is still set when the wait
    // begins, ends it at once and brings on another pass.
    state->kicked = false;
  }
}

// ---- timers -------------------------------------------------------------------------------------------

void CThumbLoader::SetTimer(ui::UINT_PTR id, UINT ms) {
  // Without a window there is nothing to carry a timer, so calls before Create have no effect.
  if (hwnd()) ui::set_timer(hwnd(), id, ms);
}

void CThumbLoader::KillTimer(ui::UINT_PTR id) {
  if (hwnd()) ui::kill_timer(hwnd(), id);
}

void CThumbLoader::StartLongPolling() {
  // Called again and again as the table grows; only the first call sets the timer, which then runs
  // until a reset or the end of the window.
  if (m_longPolling) return;
  SetTimer(TIMER_LOAD_VISIBLE, 1000);
  m_longPolling = 1;
}

bool CThumbLoader::OnTimer(ui::UINT_PTR id) {
  if (id == TIMER_LOAD_VISIBLE) {
    // Asks for the position each second. LoadVisible returns early if neither the index nor the
    // table has changed, and also on -1.
    LoadVisible(m_owner ? m_owner->FirstVisibleIndex() : -1);
    return true;
  }
  if (id == TIMER_SEND) {
    SendRequests();
    return true;
  }
  return false;
}

// ---- table and requests -------------------------------------------------------------------------------

void CThumbLoader::AddEntry(const std::u16string& path) {
  // The hash is looked up only when a path is new. m_changed makes the next LoadVisible run even
  // if the list has not scrolled.
  if (!m_table.count(path)) {
    table_entry e;
    if (m_owner) e.hash = m_owner->ContentHash(path);
    m_table.emplace(path, std::move(e));
    m_changed = 1;
  }
  // Starts with the 201st path; up to 200 the image map has room for them all.
  if (m_table.size() > WINDOW_ITEMS) StartLongPolling();
}

bool CThumbLoader::Request(int64_t id, const std::u16string& path, const std::u16string& file) {
  // Without a file name there is nothing to fetch into.
  if (file.empty()) return false;
  AddEntry(path);
  const table_entry& entry = m_table[path];
  // Ready covers three cases: already sent, file known, or failed. In none of them is it asked
  // again.
  if (entry.ready) return false;
  m_pending.push_back(pending_request{id, path, file, entry.hash, LIST_SIZE_KIND, false});
  // The first request after a quiet time replaces the slow timer with one of 30 ms. Later ones
  // leave it alone, so a steady stream of requests does not keep putting the tick off.
  if (!m_fastSending) {
    KillTimer(TIMER_SEND);
    SetTimer(TIMER_SEND, 30);
    m_fastSending = 1;
  }
  return true;
}

bool CThumbLoader::HasRequest(const std::u16string& path) const {
  return std::any_of(m_pending.begin(), m_pending.end(), [&](const pending_request& r) { return r.path == path; });
}

// Looks at the first six requests, whether sent, new or dropped as twins. Sent ones stay in front
// until answered, so new ones move up only as answers arrive, and no more than six are ever
// outstanding.
void CThumbLoader::SendRequests() {
  // Starts empty on each tick, but the sent requests are looked at again from the front and put
  // their hashes back, so a twin of a running download is recognised.
  std::set<std::u16string> hashes;
  int looked = 0;
  for (auto it = m_pending.begin(); it != m_pending.end() && looked < SEND_PER_TICK; ++looked) {
    // One download per content; an unknown hash is nobody's twin.
    const std::u16string hash = lower_ascii(it->hash);
    if (!hash.empty() && !hashes.insert(hash).second) {
      it = m_pending.erase(it);
      continue;
    }
    if (!it->sent) {
      it->sent = true;
      // Set on sending, not on arrival, so neither Request nor LoadVisible asks for the path again
      // while the download runs.
      m_table[it->path].ready = 1;
      // May answer at once (posted) when the file is already there.
      if (m_owner) m_owner->GetThumbnail(it->id, it->path, it->file, it->size_kind);
    }
    ++it;
  }
  if (m_fastSending && m_pending.empty()) {
    KillTimer(TIMER_SEND);
    SetTimer(TIMER_SEND, 1000);
    m_fastSending = 0;
  }
}

void CThumbLoader::OnThumbnailReady(const std::u16string& path, const std::u16string& file) {
  std::u16string hash;
  bool requested = false;
  // The request carries the hash it was queued with. An answer without a request, such as a late
  // one after a reset, takes the hash from the table, if the path is there.
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if (it->path == path) {
      hash = it->hash;
      requested = true;
      m_pending.erase(it);
      break;
    }
  }
  if (!requested) {
    if (auto t = m_table.find(path); t != m_table.end()) hash = t->second.hash;
  }
  // Items of unknown content share nothing: only the path itself.
  auto matches = [&](const std::u16string& key, const table_entry& e) {
    return hash.empty() ? key == path : same_hash(e.hash, hash);
  };
  m_changed = 1;
  if (file.empty()) {
    // Failed or cancelled: ready without a file, not asked again until a reset.
    m_table[path].ready = 1;
    for (auto& [key, e] : m_table)
      if (matches(key, e)) e.ready = 1;
    return;
  }
  if (!m_table.count(path)) m_table.emplace(path, table_entry{file, hash, 1});
  std::vector<std::u16string> paths;
  for (auto& [key, e] : m_table) {
    if (!matches(key, e)) continue;
    e.file = file;
    e.ready = 1;
    paths.push_back(key);
  }
  size_t images = 0;
  {
    std::lock_guard<std::mutex> g(m_state->lock);
    auto& current = m_state->current;
    for (const std::u16string& p : paths) {
      if (auto it = current.find(p); it != current.end()) {
        // A new file name makes the old image stale, and without one the decoder takes the entry
        // up again. The same file reported twice keeps its image.
        if (it->second.file != file) {
          it->second.file = file;
          it->second.image.reset();
        }
      } else if (current.size() <= WINDOW_ITEMS) {
        // Allowed up to a size of 200, so the map stops at 201 entries, the size of a full window.
        // For further paths the file stays in the table until LoadVisible brings them in.
        current.emplace(p, image_entry{file, nullptr, 0});
      }
    }
    images = current.size();
    m_state->kicked = true;
  }
  // New files are decoded now rather than on the next round.
  m_state->wake.notify_all();
  if (images > WINDOW_ITEMS) StartLongPolling();
}

// Rebuilds the image map for a window of up to 201 items around first, which must be below the
// owner's item count. Images still inside the window are moved over, not decoded again.
void CThumbLoader::LoadVisible(int first) {
  const int count = m_owner ? m_owner->ItemCount() : 0;
  if (first == -1 || count <= 0 || (first == m_lastFirst && !m_changed)) return;
  m_lastFirst = first;
  m_changed = 0;
  std::vector<std::u16string> to_request;
  {
    std::lock_guard<std::mutex> g(m_state->lock);
    auto& current = m_state->current;
    auto& scratch = m_state->scratch;
    scratch.clear();
    // Requests not sent yet were for the old window; the new one asks again.
    auto unsent = std::find_if(m_pending.begin(), m_pending.end(), [](const pending_request& r) { return !r.sent; });
    m_pending.erase(unsent, m_pending.end());

    const int last = count - 1;
    const int half = static_cast<int>(WINDOW_ITEMS / 2);
    // Near the top the end is fixed at 200, and near the bottom the start at count - 201, so the
    // window keeps its size. With 3000 items, first 1000 gives 900 to 1100, 50 gives 0 to 200 and
    // 2950 gives 2799 to 2999.
    int e = first - half < 0 ? static_cast<int>(WINDOW_ITEMS) : first + half;
    if (e > last) e = last;
    int s = first + half > last ? count - static_cast<int>(WINDOW_ITEMS) - 1 : first - half;
    if (s < 0) s = 0;
    auto take = [&](int i) {
      // Runs with the lock held, and the mutex is not recursive: the owner must not call back into
      // methods that lock it, such as GetImage.
      const std::u16string path = m_owner->PicturePath(i);
      if (path.empty()) return;
      image_entry entry;
      // Moves the entry out with its image. What stays behind in the old map is what has left the
      // window.
      if (auto node = current.extract(path)) entry = std::move(node.mapped());
      auto t = m_table.find(path);
      if (entry.file.empty() && t != m_table.end() && !t->second.file.empty()) entry.file = t->second.file;
      // Asks only for paths with neither a file nor the ready mark; those in flight or failed are
      // left alone.
      if (t == m_table.end() || (t->second.file.empty() && !t->second.ready)) to_request.push_back(path);
      scratch.insert_or_assign(path, std::move(entry));
    };
    // From the first visible item downwards, then the items above it, so requests go out in the
    // order they matter on screen.
    for (int i = first; i <= e; ++i) take(i);
    for (int i = s; i < first; ++i) take(i);
    // Image pointers handed out earlier for these items end here.
    current.clear();  // the images of items now out of the window
    current.swap(scratch);
    m_state->kicked = true;
  }
  m_state->wake.notify_all();
  // Done after the lock is released and the old unsent requests are gone, so the owner can call
  // Request or take the lock again from here.
  for (const std::u16string& path : to_request) m_owner->RequestListThumbnail(path);
}

void CThumbLoader::Forget(const std::u16string& path) {
  {
    std::lock_guard<std::mutex> g(m_state->lock);
    m_state->current.erase(path);
  }
  Cancel(path);
  m_table.erase(path);
}

// Moves the image, the table entry and the queued request to the new path, so the answer to a
// running download finds it there. An entry already under the new path is replaced.
void CThumbLoader::Rename(const std::u16string& old_path, const std::u16string& new_path) {
  {
    std::lock_guard<std::mutex> g(m_state->lock);
    if (auto node = m_state->current.extract(old_path)) {
      node.key() = new_path;
      m_state->current.insert_or_assign(new_path, std::move(node.mapped()));
    }
    if (auto node = m_table.extract(old_path)) {
      node.key() = new_path;
      m_table.insert_or_assign(new_path, std::move(node.mapped()));
    }
  }
  for (pending_request& r : m_pending) {
    if (r.path == old_path) {
      r.path = new_path;
      break;
    }
  }
}

// Acts only on a request already sent, since only that has a task at the logic. One still waiting
// is left in the queue.
void CThumbLoader::Cancel(const std::u16string& path) {
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if (it->sent && it->path == path) {
      if (m_owner) m_owner->CancelTask(it->id);
      m_pending.erase(it);
      return;
    }
  }
}

void CThumbLoader::CancelAll() {
  for (const pending_request& r : m_pending)
    if (r.sent && m_owner) m_owner->CancelTask(r.id);
  m_pending.clear();
}

// File names remain in m_table, so a later rebuild of the window can decode them without a new
// download.
void CThumbLoader::ReleaseImages() {
  std::lock_guard<std::mutex> g(m_state->lock);
  m_state->current.clear();
}

void CThumbLoader::Reset() {
  CancelAll();
  ReleaseImages();
  m_table.clear();
  {
    // A file that did not decode is tried again after a reset, not before.
    std::lock_guard<std::mutex> g(m_state->lock);
    m_state->undecodable.clear();
  }
  // No real index equals -1, so the next LoadVisible runs in full although m_changed is 0.
  m_lastFirst = -1;
  m_changed = 0;
  if (m_longPolling) KillTimer(TIMER_LOAD_VISIBLE);
  // Leaves the send timer ticking at 500 ms with an empty queue; the next Request switches it to
  // 30 ms.
  KillTimer(TIMER_SEND);
  SetTimer(TIMER_SEND, 500);
  m_longPolling = 0;
  m_fastSending = 0;
}

// ---- images -------------------------------------------------------------------------------------------

CGdiObj* CThumbLoader::GetImage(const std::u16string& path) {
  std::lock_guard<std::mutex> g(m_state->lock);
  auto it = m_state->current.find(path);
  // The pointer outlives the lock because the decoder only fills empty entries and never replaces
  // an image. Only loader calls that change the map can end it.
  return it == m_state->current.end() ? nullptr : it->second.image.get();
}

std::vector<std::u16string> CThumbLoader::ImagePaths() {
  std::lock_guard<std::mutex> g(m_state->lock);
  std::vector<std::u16string> out;
  // Lists every item in the window, also those whose image is not decoded yet; DecodedCount counts
  // only the finished ones.
  for (const auto& [path, e] : m_state->current) out.push_back(path);
  return out;
}

size_t CThumbLoader::DecodedCount() {
  std::lock_guard<std::mutex> g(m_state->lock);
  return static_cast<size_t>(std::count_if(m_state->current.begin(), m_state->current.end(),
                                           [](const auto& p) { return p.second.image != nullptr; }));
}

bool CThumbLoader::IsUndecodable(const std::u16string& file) {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->undecodable.count(file) != 0;
}

}  // namespace client
