/*
 * Sends user feedback to the service from a small self-drawn dialog, and holds the avatar
 * download, which shares its request settings. The dialog trims and checks the two fields, fetches
 * the access token and hands copies to a background_job, so the window stays responsive during the
 * request. The worker touches no dialog state: it posts WM_FEEDBACK_SENT, and OnSent finishes on
 * the window's side. While a request is pending the submit button is disabled and closing is
 * refused. Destroying the job sets its cancel flag and waits for the thread.
 */
#include "client/transfer/feedback_dlg.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/app/app_log.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/update_check.h"
#include "client/base/support.h"
#include "client/base/system_queries.h"
#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "client/kit/window_support.h"
#include "client/views/dialog_support.h"
#include "platform/install_config.h"
#include "platform/program_info.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/image.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "platform/ui/message_queue.h"
#include "updater/downloader.h"

namespace client {

namespace {

constexpr int kWidth = 520;
constexpr int kHeight = 334;
constexpr int kHeaderHeight = 49;
// The left and top values serve both the edit windows made in OnInitDialog and the labels drawn in
// Paint, so changing one moves the pair together.
constexpr int kEditLeft = 80;
constexpr int kContentTop = 73;
constexpr int kContactTop = 245;
constexpr ui::POINT kSubmitAt{384, 280};
constexpr ui::COLORREF kTitleColor = ui::RGB(160, 160, 160);
constexpr ui::COLORREF kHeaderLine = ui::RGB(224, 224, 224);
constexpr ui::COLORREF kBorder = ui::RGB(153, 153, 153);
constexpr ui::COLORREF kEditFrame = ui::RGB(129, 205, 253);
constexpr ui::COLORREF kWhite = ui::RGB(255, 255, 255);
constexpr uint32_t IDS_FEEDBACK_TITLE = 1072;
// Searched for as plain text in the reply, not parsed, so it matches just this spacing: a blank
// after the colon would count as failure.
constexpr char kSuccessText[] = "\"err_msg\":\"success\"";

// Counts dialog objects, from constructor to destructor, whether or not their window exists.
// IsOpen reads it.
std::atomic<int> g_openDialogs{0};

// Besides the space and the control characters from tab to carriage return, this takes the
// ideographic space (0x3000) and the no-break space (0xA0).
bool is_blank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x3000 || c == 0xA0; }

std::u16string trimmed(const std::u16string& s) {
  size_t a = 0, b = s.size();
  while (a < b && is_blank(s[a])) ++a;
  while (b > a && is_blank(s[b - 1])) --b;
  // For a string of blanks a has reached b, so the result is empty.
  return s.substr(a, b - a);
}

// A missing entry reads as an empty string, so callers need one test for both cases.
std::string install_value(const char* key) {
  return platform::current_install_config().value(platform::INSTALL_SECTION, key).value_or("");
}

}  // namespace

// ---- the worker -------------------------------------------------------------------------------------

background_job::~background_job() {
  m_cancel = true;
  if (m_thread.joinable()) m_thread.join();
}

// Runs one piece of work at a time and returns false while another is still going. The thread uses
// this object, which is why the destructor waits for it.
bool background_job::Start(std::function<void(const std::atomic<bool>& cancel)> work) {
  if (m_busy) return false;
  // The earlier work is done but its thread may not have been joined yet; assigning over a
  // joinable std::thread would terminate the program.
  if (m_thread.joinable()) m_thread.join();
  m_cancel = false;
  // Set before the thread exists, so a second Start right after this one already finds the job
  // busy.
  m_busy = true;
  m_thread = std::thread([this, work = std::move(work)] {
    work(m_cancel);
    m_busy = false;
  });
  return true;
}

// ---- the requests -----------------------------------------------------------------------------------

bool GetModuleVersionA(std::string& out) {
  const std::optional<platform::product_version> v = platform::program_product_version();
  if (!v) return false;
  out = std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->build) + "." +
        std::to_string(v->revision);
  return true;
}

// Both values are URL-encoded, so an "&" or "=" typed by the user stays part of the text and does
// not start a new form field.
std::string FeedbackBody(const std::u16string& text, const std::string& receiver) {
  return "text=" + url_encode(platform::utf16_to_utf8(text)) + "&uid=" + url_encode(receiver) + "&action=feedback";
}

// Joins the two fields into the text to send. error must not be null: it is cleared first, and a
// non-empty error afterwards is the sign of refusal. Contact details alone are not enough, as the
// content may not be empty.
std::u16string FeedbackContent(const std::u16string& content_in, const std::u16string& contact_in,
                               std::u16string* error) {
  std::u16string content = trimmed(content_in);
  const std::u16string contact = trimmed(contact_in);
  error->clear();
  if (content.empty()) {
    *error = u"内容不能为空！";
    return {};
  }
  if (!contact.empty()) content += u"--" + contact;
  // The limit covers the joined text in UTF-16 units: 100 of content and 20 of contact count as
  // 122 with the two dashes.
  if (content.size() > kFeedbackMaxChars) {
    *error = u"内容加联系方式的大小必须小于300个汉字！";
    return {};
  }
  return content;
}

// Blocks until the request ends, so the dialog calls it from its worker. cancel is passed down to
// the transfer and has to stay valid until this returns.
bool SendFeedback(const std::u16string& access_token, const std::u16string& text, const std::atomic<bool>* cancel) {
  std::string base = install_value(platform::INSTALL_FEEDBACK_URL);
  const std::string receiver = install_value(platform::INSTALL_FEEDBACK_UID);
  // Without both the address and the receiver no request is made.
  if (base.empty() || receiver.empty()) {
    app_log("feedback: the installation names no feedback_url or feedback_uid");
    return false;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The token goes in the address as the service demands; encoded, so that
  // it reaches the service as it was issued.
  const std::string url =
      base + "/larko/direct_messages/new?access_token=" + url_encode(platform::utf16_to_utf8(access_token));
  std::string version;
  // The version only feeds the user agent, so a missing one is replaced and does not stop the
  // sending.
  if (!GetModuleVersionA(version)) version = "0.0.0.0";
  updater::download_options options;
  options.ca_file = installed_ca_file();
  options.time_limit_ms = kFeedbackTimeLimitMs;
  options.max_bytes = 1024 * 1024;
  options.cancel = cancel;
  options.user_agent = "NimboFlax " + version + "(PC; " + get_os_name() + ")";
  const updater::post_result r = updater::PostForm(url, FeedbackBody(text, receiver), {"Expect:"}, options);
  // Success needs a transfer without error and the success text in the reply. The HTTP status is
  // logged but does not decide.
  const bool ok = r.error == 0 && r.body.find(kSuccessText) != std::string::npos;
  app_log("feedback: " + std::string(ok ? "sent" : "failed") + " (error " + std::to_string(r.error) + ", status " +
          std::to_string(r.status) + ")");
  return ok;
}

// Fetches a picture into file. error may be null; it is written on failure and left untouched on
// success.
bool DownloadAvatar(const std::u16string& url, const std::u16string& file, long* error,
                    const std::atomic<bool>* cancel) {
  updater::download_options options;
  options.allow_http = true;
  options.ca_file = installed_ca_file();
  options.time_limit_ms = kFeedbackTimeLimitMs;
  options.retry_pause_ms = 500;
  options.idle_pass_limit = 3;
  options.max_bytes = kAvatarMaxBytes;
  options.cancel = cancel;
  const std::string path = platform::utf16_to_utf8(file);
  updater::DownloadRequest request{platform::utf16_to_utf8(url), path, {}};
  // Only a picture the layer decodes within its limits is kept.
  options.accept = [](const std::string& body) {
    const auto picture = ui::image::from_memory(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()), ui::image_limits{});
    // A body that does not decode, or decodes to zero width, is turned down, so a web page sent in
    // place of a picture is not accepted.
    return picture && picture->width() > 0;
  };
  long why = 0;
  // On failure whatever lies at the path is removed, so a partial file cannot be taken for a
  // picture later.
  if (updater::DownloadWorker(request, options, &why)) return true;
  ::unlink(path.c_str());
  app_log("PerFormFail");
  if (error) *error = why;
  return false;
}

// ---- the dialog -------------------------------------------------------------------------------------

CFanKuiDlg::CFanKuiDlg() : m_font(make_ui_font(2, true)) {
  // OnInitDialog picks the images by position: 0 to 2 are the close button and 3 to 5 the submit
  // button, each as normal, hover and pressed.
  static const char16_t* const kPaths[6] = {
      u"MainFrame/Tishi/n_close.png", u"MainFrame/Tishi/n_close_hover.png", u"MainFrame/Tishi/n_close_pressed.png",
      u"MainFrame/Tishi/n_btnOK.png", u"MainFrame/Tishi/n_btnOK_hover.png", u"MainFrame/Tishi/n_btnOK_pressed.png"};
  for (int i = 0; i < 6; ++i) m_images[i] = LoadSkinImage(kPaths[i]);
  ++g_openDialogs;
}

CFanKuiDlg::~CFanKuiDlg() {
  if (m_hook) ui::remove_pretranslate_hook(m_hook);
  if (hwnd()) destroy();
  --g_openDialogs;
}

bool CFanKuiDlg::IsOpen() { return g_openDialogs > 0; }

bool CFanKuiDlg::Create(ui::HWND parent) {
  EnsureDialogFont();
  m_parent = parent;
  // The hook captures this, so it must not outlive the dialog. It is removed when the window is
  // destroyed, or by the destructor, which also covers a window that could not be made.
  m_hook = ui::add_pretranslate_hook([this](ui::MSG& m) { return PreTranslate(m); });
  return ui::create_dialog(std::to_string(IDD_FEEDBACK), parent, this) != nullptr;
}

// Returns the value given to End, or IDCANCEL when the window could not be created.
int CFanKuiDlg::DoModal(ui::HWND parent) {
  if (!Create(parent)) return ui::IDCANCEL;
  // Set after creation and before the loop starts; End reads it to choose between ending the loop
  // and destroying the window.
  m_modal = true;
  return ui::run_dialog(hwnd(), parent);
}

// Lets the drawn buttons see messages before normal handling. It returns false in both branches,
// so no message is swallowed.
bool CFanKuiDlg::PreTranslate(ui::MSG& m) {
  if (!hwnd() || !IsInWindow(hwnd(), m.hwnd)) return false;
  // Mouse positions are relative to the window that receives them, so messages for the edits are
  // not passed to buttons laid out in dialog coordinates.
  if (m.hwnd == hwnd()) m_buttons.RelayEvent(&m);
  return false;
}

// Sets the size first, since the edits and the close button are placed from the client area, and
// centres the window at the end, when its size is final.
void CFanKuiDlg::OnInitDialog() {
  m_buttons.capture_window = hwnd();
  m_buttons.command_target = hwnd();
  m_buttons.repaint_callback = this;
  m_buttons.font_flag = false;
  ui::set_window_pos(hwnd(), nullptr, 0, 0, kWidth, kHeight, ui::SWP_NOZORDER | ui::SWP_NOMOVE | ui::SWP_NOACTIVATE);
  ui::set_window_text(hwnd(), ui::load_string(IDS_FEEDBACK_TITLE));
  ui::RECT client;
  ui::get_client_rect(hwnd(), &client);
  const ui::font_ptr ui_font = EnsureUiFont();
  auto make_edit = [&](UINT id, DWORD style, int top, int height) {
    ui::HWND edit = ui::create_window_ex(0, ui::edit_class(), u"", ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | style,
                                         kEditLeft, top, client.width() - 100, height, hwnd(), id);
    if (edit) {
      ui::send_message(edit, ui::WM_SETFONT, reinterpret_cast<ui::WPARAM>(&ui_font), 0);
      ui::edit_set_colors(edit, ui::RGB(0, 0, 0), kWhite);
    }
    return edit;
  };
  // With a client area of 520 by 334, the content edit is 420 wide and 141 high, from y 73 to 214,
  // and the contact edit 14 high, from 245 to 259.
  m_content = make_edit(ID_FEEDBACK_CONTENT, ui::ES_MULTILINE | ui::WS_VSCROLL, kContentTop, client.height() - 193);
  m_contact = make_edit(ID_FEEDBACK_CONTACT, ui::ES_AUTOHSCROLL, kContactTop, client.height() - 320);
  CGdiObj* close = m_images[0].get();
  // A missing image counts as height 0, so the button is still placed. A 15 pixel image would
  // start at (49 - 15) / 2 = 17, centred in the header.
  const int close_h = close ? close->GetHeight() : 0;
  m_buttons.AddButton(new CImageButton(ui::make_rect(client.width() - 45, (kHeaderHeight - close_h) / 2, 0, 0), u"",
                                       ID_FEEDBACK_CLOSE, KBF_VISIBLE | KBF_FIRES_ON_RELEASE, m_images[0].get(),
                                       m_images[1].get(), m_images[2].get(), nullptr));
  auto* submit = m_buttons.AddButton(new CImageButton(ui::make_rect(kSubmitAt.x, kSubmitAt.y, 0, 0), u"提交", ui::IDOK,
                                                      KBF_VISIBLE | KBF_FIRES_ON_RELEASE, m_images[3].get(),
                                                      m_images[4].get(), m_images[5].get(), m_images[3].get()));
  submit->text_color = kWhite;
  submit->font = m_font;
  ui::center_window(hwnd(), m_parent);
  if (m_content) ui::set_focus(m_content);
}

// The buttons ask for repainting through this callback, set in OnInitDialog. The check covers
// calls made while no window exists.
void CFanKuiDlg::InvalidateRect(const ui::RECT* rect) {
  if (hwnd()) ui::invalidate_rect(hwnd(), rect, false);
}

// The order is the layering: background and header, texts, buttons, then the header line and outer
// border over them, and last the frames around the edits.
void CFanKuiDlg::Paint(ui::dc* dc) {
  ui::RECT client;
  ui::get_client_rect(hwnd(), &client);
  dc->fill_rect(client, kWhite);
  FillGradient(dc, ui::RECT{0, 0, client.right, kHeaderHeight}, true, ui::RGB(237, 237, 237), ui::RGB(242, 242, 242));
  dc->set_bk_mode(ui::TRANSPARENT);
  ui::font_ptr old = dc->select_font(m_font);
  dc->set_text_color(kTitleColor);
  ui::RECT title{8, 0, 108, kHeaderHeight};
  dc->draw_text(ui::load_string(IDS_FEEDBACK_TITLE), &title, ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_NOPREFIX);
  dc->select_font(EnsureUiFont());
  dc->set_text_color(ui::RGB(0, 0, 0));
  ui::RECT label{10, kContentTop, kEditLeft - 4, kContentTop + 20};
  dc->draw_text(u"反馈内容：", &label, ui::DT_SINGLELINE | ui::DT_NOPREFIX);
  label = ui::RECT{10, kContactTop, kEditLeft - 4, kContactTop + 20};
  dc->draw_text(u"联系方式：", &label, ui::DT_SINGLELINE | ui::DT_NOPREFIX);
  // The caller's font goes back into the dc before the buttons are drawn.
  dc->select_font(old);
  m_buttons.Draw(dc, nullptr);
  dc->fill_rect(ui::RECT{0, kHeaderHeight - 1, client.right, kHeaderHeight}, kHeaderLine);
  dc->frame_rect(client, kBorder);
  for (ui::HWND edit : {m_content, m_contact}) {
    if (!edit) continue;
    ui::RECT r;
    ui::get_window_rect(edit, &r);
    ui::POINT tl{r.left, r.top};
    ui::screen_to_client(hwnd(), &tl);
    // The frame stands outside the edit by 3 pixels at the sides and 2 above and below. An edit at
    // (80, 73) of 420 by 141 gets a frame from (77, 71) to (503, 216).
    r = ui::RECT{tl.x - 3, tl.y - 2, tl.x + r.width() + 3, tl.y + r.height() + 2};
    // The one-line contact edit is low, so its frame gets 3 more pixels above and below: an edit
    // from y 245 to 259 is framed from 240 to 264.
    if (edit == m_contact) r = ui::RECT{r.left, r.top - 3, r.right, r.bottom + 3};
    draw_rounded_border(dc, kEditFrame, r, kWhite, false);
  }
}

void CFanKuiDlg::Box(const std::u16string& text, bool warning) {
  ui::message_box(hwnd(), text, u"提示", warning ? ui::MB_ICONWARNING : ui::MB_ICONINFORMATION);
}

void CFanKuiDlg::End(int result) {
  if (m_modal) ui::end_dialog(hwnd(), result);
  else destroy();
}

// Checks the input and the token before changing any state, so each refusal leaves the dialog
// ready for another try with the text still in it.
void CFanKuiDlg::OnSubmit() {
  if (sending()) return;
  std::u16string error;
  const std::u16string content =
      FeedbackContent(ui::get_window_text(m_content), ui::get_window_text(m_contact), &error);
  if (!error.empty()) {
    Box(error, true);
    return;
  }
  // Without a logic object there is no token to send in the user's name:
  // nothing goes out, and the user learns it did not.
  std::u16string token;
  CNimboMgr* mgr = CNimboMgr::Instance();
  if (!mgr || !mgr->GetConfigValue(u"access_token", token)) {
    app_log("feedback: no logic object, nothing sent");
    Box(u"提交失败！", true);
    return;
  }
  m_sending = true;
  if (CKeltoButton* submit = m_buttons.FindButton(ui::IDOK)) {
    // The button shows the pending state, while the sending() test at the top stops an IDOK that
    // arrives by another way.
    submit->flags |= KBF_DISABLED;
    InvalidateRect(&submit->rect);
  }
  const ui::HWND self = hwnd();
  // The lambda takes the window handle and copies of the strings, not this. Posting the result,
  // instead of calling OnSent, keeps window work off the worker thread.
  m_job.Start([self, token, content](const std::atomic<bool>& cancel) {
    const bool ok = SendFeedback(token, content, &cancel);
    ui::post_message(self, WM_FEEDBACK_SENT, ok ? 1 : 0, 0);
  });
}

void CFanKuiDlg::OnSent(bool ok) {
  // The pending state and the button are reset before the message box, so after a failure the user
  // can submit the same text again.
  m_sending = false;
  if (CKeltoButton* submit = m_buttons.FindButton(ui::IDOK)) {
    submit->flags &= ~KBF_DISABLED;
    InvalidateRect(&submit->rect);
  }
  if (ok) {
    Box(u"提交成功！感谢您的反馈，我们会火速处理哦~~", false);
    End(ui::IDOK);
    return;
  }
  Box(u"提交失败！", true);
}

ui::LRESULT CFanKuiDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_INITDIALOG:
      OnInitDialog();
      return 0;
    case ui::WM_PAINT: {
      paint_buffered(hwnd(), [this](ui::dc* dc, const ui::RECT&, const ui::RECT&) { Paint(dc); });
      // The edits share the surface: they draw again over the page.
      for (ui::HWND edit : {m_content, m_contact})
        if (edit) ui::redraw_window(edit);
      return 0;
    }
    case ui::WM_ERASEBKGND:
      if (wp) {
        ui::RECT client;
        ui::get_client_rect(hwnd(), &client);
        reinterpret_cast<ui::dc*>(wp)->fill_rect(client, kWhite);
      }
      // Nonzero reports the background as erased, also when no dc came with the message; Paint
      // fills the whole page anyway.
      return 1;
    case ui::WM_LBUTTONDOWN: {
      const ui::POINT pt{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)};
      for (int i = 0; i < m_buttons.GetCount(); ++i) {
        const CKeltoButton* b = m_buttons.GetAt(i);
        // A press on a visible button is not a drag; the button has already received it through
        // PreTranslate.
        if (b->visible() && b->rect.contains(pt)) return 0;
      }
      // A press on the empty page is passed on as one on the caption, which lets the user move a
      // window that draws its own header.
      ui::send_message(hwnd(), ui::WM_NCLBUTTONDOWN, static_cast<ui::WPARAM>(ui::HTCAPTION), 0);
      return 0;
    }
    case WM_FEEDBACK_SENT:
      OnSent(wp != 0);
      return 0;
    case ui::WM_COMMAND:
      switch (ui::LOWORD(wp)) {
        case ui::IDOK: OnSubmit(); return 0;
        case ui::IDCANCEL:
        case ID_FEEDBACK_CLOSE:
          // The request ends within its time; until then the dialog stays.
          if (!sending()) End(ui::IDCANCEL);
          return 0;
        default: break;
      }
      return 0;
    case ui::WM_NCDESTROY:
      if (m_hook) ui::remove_pretranslate_hook(m_hook);
      // Cleared so that the destructor, which may run later, does not remove the hook a second
      // time. The message then still goes to the base class.
      m_hook = 0;
      break;
    default: break;
  }
  return window_base::on_message(msg, wp, lp);
}

}  // namespace client
