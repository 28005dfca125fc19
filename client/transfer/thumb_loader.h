// The file list's thumbnail loader. It remembers which cloud items have a
// thumbnail file, asks the logic for missing ones (at most six outstanding,
// one download per content hash), decodes the files on a worker thread and
// keeps decoded images only for the items around the visible part of the
// list, so memory stays bounded in folders of thousands of pictures.
//
// Thumbnail files are named by content: the cache folder, the SHA-1 text of
// the file's content and an ending (".m" for the list). Only a 40-digit hex
// SHA-1 names a file; anything else gets no thumbnail.
//
// The loader keeps a hidden window of its own (owned by the host window) for
// its two timers and for the decoder's redraw notices, so the host needs no
// routing for them; the host hands it the thumbnail results of the logic.
//
// Threads: the UI thread for every operation; the decoder thread only reads
// and fills the current image map under the lock. An image pointer handed out
// by GetImage stays valid until the next loader call on the UI thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/kit/gdi_obj.h"
#include "platform/ui/image.h"
#include "platform/ui/window.h"

namespace client {

// Posted to the loader's window by the decoder: a heap std::u16string* (the
// cloud path of an item whose image is now decoded) / 0; the receiver frees it.
constexpr UINT WM_REDRAW_ITEM = 11038;

// True for exactly 40 hexadecimal digits.
bool IsSha1Text(std::u16string_view text);
// folder + sha1 + ending; empty when `sha1` is no SHA-1 text.
std::u16string ThumbnailFileName(const std::u16string& folder, const std::u16string& sha1,
                                 std::u16string_view ending);
// The bounds a list thumbnail file is decoded within.
ui::image_limits ThumbnailImageLimits();

// What the loader needs of the file list and the main window.
class thumb_owner {
 public:
  virtual ~thumb_owner() = default;
  virtual int ItemCount() = 0;
  // -1 when nothing is shown.
  virtual int FirstVisibleIndex() = 0;
  // The cloud path of a picture item; empty for any other item.
  virtual std::u16string PicturePath(int index) = 0;
  // The SHA-1 text of the item's directory-tree node; empty when unknown.
  virtual std::u16string ContentHash(const std::u16string& cloud_path) = 0;
  // The main window's list-thumbnail request (names the file, takes an id
  // and calls Request).
  virtual void RequestListThumbnail(const std::u16string& cloud_path) = 0;
  // The logic's thumbnail download (an existing file is answered at once).
  virtual bool GetThumbnail(int64_t id, const std::u16string& cloud_path, const std::u16string& file,
                            int32_t size_kind) = 0;
  // Cancels a thumbnail task at the logic (discard 0).
  virtual void CancelTask(int64_t id) = 0;
  // The item of that path has a new image: repaint it.
  virtual void RedrawItem(const std::u16string& cloud_path) = 0;
};

class CThumbLoader {
 public:
  static constexpr ui::UINT_PTR TIMER_LOAD_VISIBLE = 6000;
  static constexpr ui::UINT_PTR TIMER_SEND = 6001;
  // Items around the first visible one that keep their images.
  static constexpr size_t WINDOW_ITEMS = 200;
  static constexpr int SEND_PER_TICK = 6;
  static constexpr int32_t LIST_SIZE_KIND = 1;
  static constexpr uint32_t DECODER_PAUSE_MS = 500;
  static constexpr uint32_t DECODER_JOIN_LIMIT_MS = 2000;

  struct table_entry {
    std::u16string file;  // empty until known
    std::u16string hash;
    int ready = 0;  // requested or arrived
  };
  struct image_entry {
    std::u16string file;
    std::unique_ptr<CGdiObj> image;  // null until decoded
    uint32_t reserved = 0;
  };
  struct pending_request {
    int64_t id = 0;
    std::u16string path;
    std::u16string file;
    std::u16string hash;
    int32_t size_kind = LIST_SIZE_KIND;
    bool sent = false;
  };

  explicit CThumbLoader(thumb_owner* owner);
  ~CThumbLoader();
  CThumbLoader(const CThumbLoader&) = delete;
  CThumbLoader& operator=(const CThumbLoader&) = delete;

  // The hidden window for the timers, owned by `host`.
  bool Create(ui::HWND host);
  ui::HWND hwnd() const;
  // The decoder thread; Stop clears its running flag and waits for it at
  // most `limit_ms` (a thread still busy then is left to end by itself on
  // the state it shares).
  bool StartDecoder();
  bool StopDecoder(uint32_t limit_ms = DECODER_JOIN_LIMIT_MS);
  bool DecoderRunning() const { return m_thread.joinable(); }

  void AddEntry(const std::u16string& path);
  bool Request(int64_t id, const std::u16string& path, const std::u16string& file);
  // `file` empty: the download failed or was cancelled.
  void OnThumbnailReady(const std::u16string& path, const std::u16string& file);
  // 6000 and 6001; false for other ids.
  bool OnTimer(ui::UINT_PTR id);
  void LoadVisible(int first);
  void Forget(const std::u16string& path);
  void Rename(const std::u16string& old_path, const std::u16string& new_path);
  void Cancel(const std::u16string& path);
  void CancelAll();
  void ReleaseImages();
  void Reset();

  // The path has a request waiting or outstanding.
  bool HasRequest(const std::u16string& path) const;
  // The decoded image of the path, read under the lock; null when none.
  CGdiObj* GetImage(const std::u16string& path);

  // State for the owner and tests.
  const std::map<std::u16string, table_entry>& table() const { return m_table; }
  const std::list<pending_request>& pending() const { return m_pending; }
  std::vector<std::u16string> ImagePaths();  // the current map's paths
  size_t DecodedCount();
  bool IsUndecodable(const std::u16string& file);
  bool long_polling() const { return m_longPolling != 0; }
  bool fast_sending() const { return m_fastSending != 0; }

 private:
  class window;
  struct shared_state;
  static void ThumbDecodeThread(std::shared_ptr<shared_state> state);
  void SendRequests();
  void StartLongPolling();
  void SetTimer(ui::UINT_PTR id, UINT ms);
  void KillTimer(ui::UINT_PTR id);
  void OnRedrawItem(std::u16string* path);
  void OnWindowGone(ui::HWND gone);

  thumb_owner* m_owner;
  std::unique_ptr<window> m_window;
  int m_lastFirst = -1;
  int m_changed = 0;
  std::map<std::u16string, table_entry> m_table;
  std::list<pending_request> m_pending;
  int m_longPolling = 0;
  int m_fastSending = 0;
  std::shared_ptr<shared_state> m_state;
  std::thread m_thread;
};

}  // namespace client
