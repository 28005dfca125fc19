// The feedback dialog: a text and an optional contact, sent in the user's
// name as a direct message to the maker's account through the feedback
// service's REST API (the address and the account come with the
// installation: feedback_url, feedback_uid). Also the download of the
// user's avatar picture for the main window.
//
// Both requests run on a worker (background_job) while the windows keep
// painting, each within 20 s, through the client's one HTTP road
// (updater/downloader.h). The feedback address carries the access token,
// so it is written nowhere. The worker's end is a posted message without a
// payload; a window that is gone by then loses nothing.
//
// UI thread, except SendFeedback and DownloadAvatar, which block and run
// on any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "platform/ui/dc.h"
#include "platform/ui/window.h"

namespace client {

constexpr UINT IDD_FEEDBACK = 142;
constexpr UINT ID_FEEDBACK_CONTENT = 1001;
constexpr UINT ID_FEEDBACK_CONTACT = 1018;
constexpr UINT ID_FEEDBACK_CLOSE = 1007;
// Posted to the dialog by its worker: wParam 1 sent, 0 failed.
constexpr UINT WM_FEEDBACK_SENT = 0x0400 + 101;
// Posted to the main window by the avatar worker: wParam 1 written, 0
// failed; lParam the error (a libcurl code, an HTTP status or a
// downloader reason).
constexpr UINT WM_AVATAR_DOWNLOADED = 11060;

constexpr uint32_t kFeedbackTimeLimitMs = 20000;
// Longer content (with the contact) is refused.
constexpr size_t kFeedbackMaxChars = 299;
// An avatar larger than this is refused.
constexpr uint64_t kAvatarMaxBytes = 2ull * 1024 * 1024;

// One worker thread: Start runs `work` with a cancel flag; the destructor
// sets the flag and joins (the work ends within its own time limit).
class background_job {
 public:
  background_job() = default;
  background_job(const background_job&) = delete;
  background_job& operator=(const background_job&) = delete;
  ~background_job();
  // False while an earlier work still runs.
  bool Start(std::function<void(const std::atomic<bool>& cancel)> work);
  bool busy() const { return m_busy.load(); }

 private:
  std::thread m_thread;
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_busy{false};
};

// "%d.%d.%d.%d" of the program's product version; false when it has none.
bool GetModuleVersionA(std::string& out);
// The form body of a feedback text.
std::string FeedbackBody(const std::u16string& text, const std::string& receiver);
// The content the submit sends: both trimmed, the contact appended after
// "--"; `error` gets the warning to show when it cannot be sent (empty, or
// kFeedbackMaxChars characters exceeded).
std::u16string FeedbackContent(const std::u16string& content, const std::u16string& contact, std::u16string* error);
// Posts the text; true when the exchange completed and the answer holds
// "\"err_msg\":\"success\"". False without feedback_url or feedback_uid.
bool SendFeedback(const std::u16string& access_token, const std::u16string& text,
                  const std::atomic<bool>* cancel = nullptr);
// Fetches the avatar address (http or https, as the service named it) into
// `file` through a temporary file beside it, only when the picture decodes;
// on failure the file is deleted and `error` gets the reason.
bool DownloadAvatar(const std::u16string& url, const std::u16string& file, long* error,
                    const std::atomic<bool>* cancel = nullptr);

class CFanKuiDlg : public ui::window_base, public IKeltoButtonMsg {
 public:
  CFanKuiDlg();
  ~CFanKuiDlg() override;

  int DoModal(ui::HWND parent);
  // Creates the window without the modal loop (tests drive it).
  bool Create(ui::HWND parent);
  // While a dialog exists.
  static bool IsOpen();

  void OnSubmit();
  void OnSent(bool ok);
  bool sending() const { return m_job.busy() || m_sending; }

  // IKeltoButtonMsg
  void InvalidateRect(const ui::RECT* rect) override;

  ui::HWND content_edit() const { return m_content; }
  ui::HWND contact_edit() const { return m_contact; }
  CKeltoButtons& buttons() { return m_buttons; }
  void Paint(ui::dc* dc);

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  bool PreTranslate(ui::MSG& m);
  void OnInitDialog();
  void Box(const std::u16string& text, bool warning);
  void End(int result);

  ui::HWND m_parent = nullptr;
  ui::HWND m_content = nullptr;
  ui::HWND m_contact = nullptr;
  CKeltoButtons m_buttons;
  std::unique_ptr<CGdiObj> m_images[6];
  ui::font_ptr m_font;
  int m_hook = 0;
  bool m_modal = false;
  bool m_sending = false;
  background_job m_job;
};

}  // namespace client
