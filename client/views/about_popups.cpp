/*
 * Implements three popups: the about box, the network check and the update check, the last two
 * reusing the first one's frame, caption and message handling. Slow work never runs in the popup
 * itself: the network check is started through the manager, the update check on a worker thread,
 * and both answer with a window message carrying a heap string that the receiving handler frees.
 * Handlers only change state fields and ask for a repaint, and DrawContent picks what to show from
 * those fields. The open functions set a popup's options before creating its window, which from
 * then on keeps the object alive.
 */
#include "client/views/about_popups.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "client/app/app_startup.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/update_check.h"
#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "client/kit/window_support.h"
#include "platform/program_info.h"
#include "platform/text.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

constexpr uint32_t IDS_CURRENT_VERSION = 143;
constexpr uint32_t IDS_REPORT_NOW = 1090;
constexpr uint32_t IDS_CHECKING_UPDATE = 1091;
constexpr uint32_t IDS_UP_TO_DATE = 1092;
constexpr uint32_t IDS_NETCHECK_INTRO = 1097;
constexpr uint32_t IDS_UPDATE_NOT_CHECKED = 1118;

constexpr ui::UINT_PTR kBusyTimer = 1;
// In milliseconds, so the busy picture moves on a little more than three times a second.
constexpr UINT kBusyInterval = 300;

constexpr ui::POINT kOkAt{381, 227};
constexpr ui::COLORREF kBorder = ui::RGB(153, 153, 153);
constexpr ui::COLORREF kCaptionText = ui::RGB(0, 0, 0);
constexpr ui::COLORREF kAboutText = ui::RGB(103, 103, 103);
constexpr ui::COLORREF kIntroText = ui::RGB(105, 105, 105);
constexpr ui::COLORREF kEditOutline = ui::RGB(129, 205, 253);
// The edits are child windows at these client coordinates; DrawContent paints their outline on the
// popup, 2 pixels further out on each side.
constexpr ui::RECT kReportEditRect{36, 54, 490, 210};
constexpr ui::RECT kNotesEditRect{35, 83, 487, 204};

std::u16string cut_last_dot(std::u16string version) {
  const size_t dot = version.rfind(u'.');
  if (dot != std::u16string::npos) version.resize(dot);
  return version;
}

// With by = 2, {36, 54, 490, 210} becomes {34, 52, 492, 212}.
ui::RECT widened(const ui::RECT& r, int by) { return ui::RECT{r.left - by, r.top - by, r.right + by, r.bottom + by}; }

ui::RECT client_rect_of(ui::HWND hwnd) {
  ui::RECT r{};
  ui::get_client_rect(hwnd, &r);
  return r;
}

// The workers of the update popups. A finished one is joined when the next
// starts or when the main window waits for them at the exit; one still
// running after that wait's limit is joined at the program's end.
class update_workers {
 public:
  ~update_workers() {
    std::vector<worker> left;
    {
      // The list is swapped out so that the joins below run without the lock. A worker still
      // running needs the lock to set its flag, and joining it with the lock held would deadlock.
      std::lock_guard<std::mutex> g(mutex_);
      left.swap(workers_);
    }
    for (worker& w : left)
      if (w.thread.joinable()) w.thread.join();
  }
  void start(std::function<void()> body) {
    // Held until the new entry is in the list, so even a body that returns at once cannot set its
    // flag before then.
    std::lock_guard<std::mutex> g(mutex_);
    join_ended();
    // Shared between thread and entry, because entries move when the vector grows or shrinks and
    // the thread needs an address that stays put.
    auto done = std::make_shared<bool>(false);
    workers_.push_back(worker{std::thread([this, body = std::move(body), done] {
                                body();
                                // Taken only after the body has returned, so a long check does not
                                // block start or wait.
                                std::lock_guard<std::mutex> lock(mutex_);
                                *done = true;
                                ended_.notify_all();
                              }),
                              done});
  }
  // True when all workers have ended within the limit, at once if there are none. After a timeout
  // the ended ones are still joined and the others stay in the list.
  bool wait(uint32_t limit_ms) {
    std::unique_lock<std::mutex> g(mutex_);
    const bool all = ended_.wait_for(g, std::chrono::milliseconds(limit_ms), [this] {
      return std::all_of(workers_.begin(), workers_.end(), [](const worker& w) { return *w.done; });
    });
    join_ended();
    return all;
  }

 private:
  struct worker {
    std::thread thread;
    std::shared_ptr<bool> done;  // under mutex_
  };
  // An ended worker no longer needs the lock, so it is joined under it.
  void join_ended() {
    std::erase_if(workers_, [](worker& w) {
      if (!*w.done) return false;
      // Must come before the entry is dropped: destroying a thread that is still joinable ends the
      // program.
      w.thread.join();
      return true;
    });
  }
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<worker> workers_;
};

// Created on first use; its destructor at the program's end joins whatever is left.
update_workers& workers() {
  static update_workers w;
  return w;
}

int installed_update_check(std::u16string& notes, std::u16string& version) {
  const update_source source = installed_update_source();
  // Without a source address no check is made, and the popup shows its own text for that instead
  // of claiming to be up to date.
  if (source.base.empty()) return UPDATE_NOT_CHECKED;
  return check_client_update(source, notes, version);
}

template <class T>
T* open_popup(std::unique_ptr<T> wnd, ui::HWND parent, bool modal) {
  // If creation fails, the unique_ptr still owns the object and frees it on return. The rectangle
  // is empty because CreateFrame sizes the window from its background picture.
  if (!wnd->Create(ui::RECT{}, parent, modal)) return nullptr;
  // The object now lives with its window.
  return wnd.release();
}

}  // namespace

// ---- about --------------------------------------------------------------------------------------

CNimboAboutWnd::CNimboAboutWnd()
    : background(LoadSkinImage(u"MainFrame/MainPanel/nb_bg.png")),
      ok_normal(LoadSkinImage(u"MainFrame/Tishi/n_btnOK.png")),
      ok_hover(LoadSkinImage(u"MainFrame/Tishi/n_btnOK_hover.png")),
      ok_pressed(LoadSkinImage(u"MainFrame/Tishi/n_btnOK_pressed.png")),
      window_font(make_ui_font(3, false)),
      small_icon(std::make_unique<CGdiObj>()) {
  small_icon->Attach(ui::load_image_resource("ICON", "150"), u"");
  // The button takes its size from the normal picture, which the initialiser list has already
  // loaded.
  const ui::RECT r = ui::make_rect(kOkAt.x, kOkAt.y, ok_normal->GetWidth(), ok_normal->GetHeight());
  auto* ok = buttons.AddButton(
      new CImageButton(r, u"确定", ui::IDOK, 5, ok_normal.get(), ok_hover.get(), ok_pressed.get(), nullptr));
  ok->text_color = ui::RGB(255, 255, 255);
  ok->font = window_font;
}

CNimboAboutWnd::~CNimboAboutWnd() {
  // The buttons point at the pictures, which go after them.
  buttons.DeleteAll();
}

void CNimboAboutWnd::CreateFrame() {
  CCommonWnd::CreateControls();
  // SWP_NOMOVE makes the two zeros for the position irrelevant. The size has to be set first, as
  // centring depends on it.
  ui::set_window_pos(hwnd(), nullptr, 0, 0, background->GetWidth(), background->GetHeight(),
                     ui::SWP_NOZORDER | ui::SWP_NOACTIVATE | ui::SWP_NOMOVE);
  ui::center_window(hwnd(), ui::get_parent(hwnd()));
}

// The window text doubles as the drawn caption. The update popup calls this and then sets its own
// title; the network check calls only CreateFrame, so its version fields stay unread.
void CNimboAboutWnd::CreateControls() {
  CreateFrame();
  ReadVersionBlock();
  ui::set_window_text(hwnd(), u"关于");
}

void CNimboAboutWnd::ReadVersionBlock() {
  platform::program_version_texts texts;
  // On failure the three texts stay as they were, and DrawContent leaves out the line of each
  // empty one.
  if (!platform::program_texts(texts)) return;
  company_name = platform::utf8_to_utf16(texts.company_name);
  product_name = platform::utf8_to_utf16(texts.product_name);
  if (platform::program_product_version()) product_version = InitVersion();
}

void CNimboAboutWnd::DrawBackground(ui::dc* dc, const ui::RECT* /*rect*/) {
  const ui::RECT client = client_rect_of(hwnd());
  DrawImage(client, dc, background.get());
  // Drawn after the picture, which fills the whole client area and would cover it.
  dc->frame_rect(client, kBorder);
}

// Each DrawContent calls this first: it also selects window_font, in which the texts that follow
// are drawn. The icon spans x from 10 to 26, and the title starts at 33 to clear it.
void CNimboAboutWnd::DrawPopupCaption(ui::dc* dc) {
  dc->select_font(window_font);
  dc->set_text_color(kCaptionText);
  ui::RECT title{33, 9, 233, 109};
  dc->draw_text(ui::get_window_text(hwnd()), &title, ui::DT_LEFT | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
  DrawImage(ui::make_rect(10, 12, 16, 16), dc, small_icon.get());
}

// Each line has a fixed height on the page, so a missing text leaves a gap and the others do not
// move up.
void CNimboAboutWnd::DrawContent(ui::dc* dc, const ui::RECT* /*rect*/) {
  DrawPopupCaption(dc);
  dc->set_text_color(kAboutText);
  if (!product_name.empty()) dc->text_out(133, 95, product_name);
  if (!product_version.empty()) dc->text_out(133, 120, u"当前版本：" + product_version);
  if (!company_name.empty()) dc->text_out(133, 145, u"版权所有：" + company_name);
}

ui::LRESULT CNimboAboutWnd::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_KILLFOCUS:
      // The about box goes as soon as the user turns to another window.
      if (!modal) ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0);
      break;
    case ui::WM_ACTIVATEAPP:
      // wp is zero when another program becomes active. The network and update popups open modal,
      // so neither case closes them.
      if (!modal && !wp) ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0);
      break;
    default: break;
  }
  return CCommonWnd::on_message(msg, wp, lp);
}

// ---- network check --------------------------------------------------------------------------------

CNetCheckWnd::CNetCheckWnd()
    : start_normal(LoadSkinImage(u"MainFrame/MainPanel/n_netcheck.png")),
      start_hover(LoadSkinImage(u"MainFrame/MainPanel/n_netcheck_hover.png")),
      start_pressed(LoadSkinImage(u"MainFrame/MainPanel/n_netcheck_pressed.png")),
      edit_font(EnsureUiFont()) {
  busy.LoadFromFile(GetSkinPath(GetExeDir(), u"MainFrame/loading2.gif").c_str());
}

// The start button points at pictures that are members of this class. They are destroyed before
// the base destructor runs, so its own DeleteAll would come too late for them.
CNetCheckWnd::~CNetCheckWnd() { buttons.DeleteAll(); }

void CNetCheckWnd::CreateControls() {
  CreateFrame();
  ui::set_window_text(hwnd(), u"网络监测");
  if (report_edit.Create(CUrlEdit::kMultiLine, kReportEditRect, hwnd(), ID_POPUP_EDIT)) {
    // The edit receives the address of the member, so edit_font has to stay in place for as long
    // as the edit uses it.
    ui::send_message(report_edit.hwnd(), ui::WM_SETFONT, reinterpret_cast<ui::WPARAM>(&edit_font), 0);
    if (report.empty()) ui::show_window(report_edit.hwnd(), ui::SW_HIDE);
    else ui::set_window_text(report_edit.hwnd(), report);
  }
  if (CKeltoButton* ok = ok_button()) {
    ok->text = ui::load_string(IDS_REPORT_NOW);
    // Hidden until OnNetCheckResult has a report that can be sent.
    buttons.ShowButton(ui::IDOK, false);
  }
  const int w = start_normal->GetWidth(), h = start_normal->GetHeight();
  // Centres the button on the background: a 100 pixel wide button on a 500 pixel wide picture
  // starts at (500 - 100) / 2 = 200.
  const ui::RECT r = ui::make_rect((background->GetWidth() - w) / 2, (background->GetHeight() - h) / 2, w, h);
  buttons.AddButton(new CImageButton(r, u"", ID_NETCHECK_START, 5, start_normal.get(), start_hover.get(),
                                     start_pressed.get(), nullptr));
  // Comes after the start button is added, since OnStart hides that button.
  if (auto_start) OnStart();
  ui::center_window(hwnd(), ui::get_parent(hwnd()));
}

void CNetCheckWnd::OnStart() {
  ui::set_timer(hwnd(), kBusyTimer, kBusyInterval);
  // The report comes back to this window, once.
  set_net_check_window(hwnd());
  CNimboMgr* mgr = CNimboMgr::Instance();
  if (mgr && mgr->logic()) mgr->logic()->StartNetCheck();
  buttons.ShowButton(ID_NETCHECK_START, false);
  // Moves DrawContent on from the introduction, and tells WM_DESTROY that there may be a check to
  // stop.
  ++start_count;
  InvalidateRect(nullptr);
}

void CNetCheckWnd::OnNetCheckResult(ui::WPARAM wp) {
  // The message hands over ownership of the string, so it is taken first and freed on every way
  // out. A null one changes nothing, and the popup goes on waiting.
  std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(wp));
  if (!text) return;
  ui::kill_timer(hwnd(), kBusyTimer);
  report = std::move(*text);
  waiting = 0;
  // The popup repaints before the edit it covers, so the edit is shown after.
  InvalidateRect(nullptr);
  buttons.ShowButton(ui::IDOK, true);
  if (report_edit.hwnd()) {
    ui::set_window_text(report_edit.hwnd(), report);
    ui::show_window(report_edit.hwnd(), ui::SW_SHOW);
  }
}

void CNetCheckWnd::OnReport() {
  // Read back from the edit and not from the report field, so what is sent is the text as it
  // stands in the edit. An empty text sends nothing, but the popup closes all the same.
  const std::u16string text = report_edit.hwnd() ? ui::get_window_text(report_edit.hwnd()) : std::u16string();
  if (!text.empty())
    if (CNimboMgr* mgr = CNimboMgr::Instance()) mgr->UploadDetectReport(request_id, text);
  ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0);
}

void CNetCheckWnd::DrawContent(ui::dc* dc, const ui::RECT* /*rect*/) {
  DrawPopupCaption(dc);
  const ui::RECT client = client_rect_of(hwnd());
  // Three states in order: not started shows the introduction, started and waiting shows the busy
  // picture, and a finished check shows the outline around the report edit.
  if (start_count == 0) {
    dc->set_text_color(kIntroText);
    ui::RECT r{client.left, 193, client.right, client.bottom};
    dc->draw_text(ui::load_string(IDS_NETCHECK_INTRO), &r, ui::DT_CENTER | ui::DT_NOPREFIX);
  } else if (waiting) {
    if (CGdiObj* picture = busy.image()) {
      const int w = picture->GetWidth(), h = picture->GetHeight();
      busy.Draw((client.width() - w) / 2, (client.height() - h) / 2, dc);
    }
  } else {
    draw_rounded_border(dc, kEditOutline, widened(kReportEditRect, 2), 0, false);
  }
}

ui::LRESULT CNetCheckWnd::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case WM_NETCHECK_RESULT:
      OnNetCheckResult(wp);
      return 0;
    case ui::WM_TIMER:
      // Timers with other ids go on to the base class.
      if (wp == kBusyTimer) {
        busy.NextFrame();
        InvalidateRect(nullptr);
        return 0;
      }
      break;
    case ui::WM_COMMAND:
      switch (ui::LOWORD(wp)) {
        case ID_NETCHECK_START: OnStart(); return 0;
        case ui::IDOK: OnReport(); return 0;
        default: break;
      }
      break;
    case ui::WM_DESTROY:
      ui::kill_timer(hwnd(), kBusyTimer);
      // A diagnosis still running is not wanted any more.
      if (start_count == 1 && waiting) {
        CNimboMgr* mgr = CNimboMgr::Instance();
        if (mgr && mgr->logic()) mgr->logic()->StopNetCheck();
      }
      // Cleared only while it still names this window, so that a popup registered later keeps its
      // report.
      if (net_check_window() == hwnd()) set_net_check_window(nullptr);
      break;
    default: break;
  }
  return CNimboAboutWnd::on_message(msg, wp, lp);
}

// ---- update check ---------------------------------------------------------------------------------

CUpdateCheckWnd::CUpdateCheckWnd() : edit_font(EnsureUiFont()), check(installed_update_check), launch(launch_updater) {}

CUpdateCheckWnd::~CUpdateCheckWnd() = default;

void CUpdateCheckWnd::CreateControls() {
  CNimboAboutWnd::CreateControls();
  if (notes_edit.Create(CUrlEdit::kMultiLine, kNotesEditRect, hwnd(), ID_POPUP_EDIT)) {
    ui::send_message(notes_edit.hwnd(), ui::WM_SETFONT, reinterpret_cast<ui::WPARAM>(&edit_font), 0);
    // Stays hidden until a result brings a version to offer.
    ui::show_window(notes_edit.hwnd(), ui::SW_HIDE);
  }
  ui::set_window_text(hwnd(), u"云帆Oru升级");
  // Started last, when the edit that the result fills exists. The answer is posted, so it is
  // handled only after this method has returned to the message loop.
  UpdateCheckThread(hwnd(), check);
}

bool WaitUpdateChecks(uint32_t limit_ms) { return workers().wait(limit_ms); }

void UpdateCheckThread(ui::HWND target, update_check_fn check) {
  if (!check) return;
  // The worker holds just the window handle and its own copy of check, never the popup object, so
  // the user may close the popup while the check runs.
  workers().start([target, check = std::move(check)] {
    std::u16string notes, version;
    const int decision = check(notes, version);
    if (decision == 0 || decision == 3) {
      // A window that is gone refuses the post; the text is freed then.
      post_payload(target, WM_UPDATE_CHECK_RESULT,
                   std::make_unique<std::u16string>(cut_last_dot(version) + u"-" + notes), false, 1);
    } else if (decision == UPDATE_NOT_CHECKED) {
      ui::post_message(target, WM_UPDATE_CHECK_RESULT, 2, 0);
    } else {
      ui::post_message(target, WM_UPDATE_CHECK_RESULT, 0, 0);
    }
  });
}

void CUpdateCheckWnd::OnUpdateCheckResult(ui::WPARAM wp, ui::LPARAM lp) {
  std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(lp));
  if (wp == 1 && text) {
    // Only the first dash separates, so the notes may contain more of them but the version may
    // not: "1.2.3-Fix a-b" gives "1.2.3" and "Fix a-b". Without a dash the whole text is the
    // version and the notes are empty.
    const size_t dash = text->find(u'-');
    const std::u16string version = text->substr(0, dash);
    const std::u16string notes = dash == std::u16string::npos ? std::u16string() : text->substr(dash + 1);
    checking = 0;
    // A text that starts with the dash carries no version, so it counts as nothing to offer and
    // the notes edit stays hidden.
    up_to_date = version.empty();
    available_version = version;
    if (CKeltoButton* ok = ok_button()) ok->text = u"立即升级";
    // The popup repaints before the edit it covers, so the edit is shown after.
    InvalidateRect(nullptr);
    if (!version.empty() && notes_edit.hwnd()) {
      ui::set_window_text(notes_edit.hwnd(), notes);
      ui::show_window(notes_edit.hwnd(), ui::SW_SHOW);
    }
    return;
  }
  // Nothing to offer either way; only the text differs.
  up_to_date = 1;
  not_checked = wp == 2 ? 1 : 0;
  InvalidateRect(nullptr);
}

void CUpdateCheckWnd::OnUpgrade() {
  // With nothing to offer the button merely closes the popup. The result of launch is not looked
  // at, so the popup closes either way.
  if (!up_to_date && launch) launch();
  ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0);
}

std::u16string CUpdateCheckWnd::StateText() const {
  // Tested before checking, because a result without an offer sets up_to_date but leaves checking
  // as it was.
  if (up_to_date) return ui::load_string(not_checked ? IDS_UPDATE_NOT_CHECKED : IDS_UP_TO_DATE);
  if (checking) return ui::load_string(IDS_CHECKING_UPDATE);
  // Empty means that a version is on offer; DrawContent then outlines the notes edit instead of
  // writing a state text.
  return {};
}

void CUpdateCheckWnd::DrawContent(ui::dc* dc, const ui::RECT* /*rect*/) {
  DrawPopupCaption(dc);
  dc->set_text_color(kAboutText);
  ui::RECT client = client_rect_of(hwnd());
  const std::u16string state = StateText();
  if (!state.empty()) {
    dc->draw_text(state, &client, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
  } else {
    draw_rounded_border(dc, kEditOutline, widened(kNotesEditRect, 2), 0, false);
  }
  // Shown in every state, with the version that the base class's CreateControls has read; the
  // offered version above the notes appears only once a result has set it.
  dc->text_out(34, 240, ui::load_string(IDS_CURRENT_VERSION) + product_version);
  if (!available_version.empty()) dc->text_out(33, 58, u"可升级至：" + available_version);
}

ui::LRESULT CUpdateCheckWnd::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case WM_UPDATE_CHECK_RESULT:
      OnUpdateCheckResult(wp, lp);
      return 0;
    case ui::WM_COMMAND:
      // Handled here and not passed on, so that OnUpgrade decides about launching before the popup
      // closes.
      if (ui::LOWORD(wp) == ui::IDOK) {
        OnUpgrade();
        return 0;
      }
      break;
    default: break;
  }
  return CNimboAboutWnd::on_message(msg, wp, lp);
}

// ---- opening ------------------------------------------------------------------------------------

CNimboAboutWnd* OpenAboutWnd(ui::HWND parent) {
  // Not modal, which is what lets the box close itself when it loses the focus. Null when the
  // window could not be created.
  CNimboAboutWnd* wnd = open_popup(std::make_unique<CNimboAboutWnd>(), parent, false);
  // Active, so that it learns when the user turns elsewhere.
  if (wnd) ui::set_active_window(wnd->hwnd());
  return wnd;
}

CNetCheckWnd* OpenNetCheckWnd(ui::HWND parent, int64_t request_id, bool auto_start) {
  auto wnd = std::make_unique<CNetCheckWnd>();
  // Both fields are set before the window exists, because CreateControls reads auto_start while
  // the popup is being built.
  wnd->request_id = request_id;
  wnd->auto_start = auto_start ? 1 : 0;
  return open_popup(std::move(wnd), parent, true);
}

CUpdateCheckWnd* OpenUpdateCheckWnd(ui::HWND parent, update_check_fn check, std::function<bool()> launch) {
  auto wnd = std::make_unique<CUpdateCheckWnd>();
  // An empty function keeps the constructor's default, the installed check or launch_updater.
  // Replacing has to happen before the window is created, as CreateControls hands check to the
  // worker.
  if (check) wnd->check = std::move(check);
  if (launch) wnd->launch = std::move(launch);
  return open_popup(std::move(wnd), parent, true);
}

}  // namespace client
