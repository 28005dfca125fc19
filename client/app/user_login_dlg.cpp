/*
 * Shows the sign-in page in a modal dialog and brings back the user's id, token and expiry time.
 * CUserLoginDlg::run creates the layered dialog, whose OnInitDialog creates CExplorerDlg, which in
 * turn builds the browser, the flow and the sink and starts the navigation. The page's code
 * arrives as WM_OAUTH_CODE and goes to login_with_code; the answer returns as WM_SIGNIN_OK or
 * WM_SIGNIN_FAILED. The first stores the result and ends the dialog, the second goes to the flow.
 * Message payloads are owned by the receiver, so each path, including the teardown, has to free
 * them exactly once.
 */
#include "client/app/user_login_dlg.h"

#include "client/app/logic_events.h"
#include "client/app/nimbo_mgr.h"
#include "client/base/support.h"
#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "platform/install_config.h"
#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_queue.h"

namespace client {

namespace {

// Geometry and colours of the two windows.
namespace layout {
constexpr int DIALOG_WIDTH = 788;
constexpr int DIALOG_HEIGHT = 370;
constexpr int TITLE_HEIGHT = 34;
constexpr int BOTTOM_HEIGHT = 47;
constexpr int TITLE_DRAG_LEFT = 25;
constexpr int CLOSE_RIGHT_GAP = 10;
constexpr ui::SIZE CLOSE_FALLBACK{30, 30};  // while the button's pictures are missing
constexpr ui::POINT LOGO{10, 10};
constexpr int TITLE_GAP = 10;
constexpr int TITLE_WIDTH = 210;
constexpr ui::COLORREF CORNER_FROM = ui::RGB(46, 89, 129);
constexpr ui::COLORREF CORNER_TO = ui::RGB(58, 113, 165);
constexpr ui::COLORREF BOTTOM_FILL = ui::RGB(244, 248, 250);
constexpr ui::COLORREF BORDER = ui::RGB(42, 81, 118);

// The explorer's place inside the dialog: 788 - 2 * 35 leaves its width of 718, and 30 above, 300
// of height and 40 below add up to 370. Change these values together with the dialog's size.
constexpr ui::POINT EXPLORER_OFFSET{35, 30};
constexpr int EXPLORER_WIDTH = 718;
constexpr int EXPLORER_HEIGHT = 300;
constexpr int EXPLORER_BOTTOM_MARGIN = 40;
// The page's margins fall outside the explorer.
constexpr ui::RECT PAGE_VIEW{-82, -19, -82 + 900, -19 + 500};
constexpr ui::POINT LOADING{547, 134};
// This and RELOAD_LINK are in the explorer's client coordinates and serve as hit areas for the
// mouse; RETRY is also where the button's picture is drawn.
constexpr ui::RECT RETRY{522, 156, 602, 190};
constexpr ui::RECT RELOAD_LINK{292, 272, 342, 304};
constexpr ui::POINT MESSAGE{467, 124};
constexpr ui::COLORREF TEXT = ui::RGB(67, 67, 67);
}  // namespace layout

constexpr char16_t DIALOG_CLASS[] = u"kova_signin_dialog";
constexpr char16_t EXPLORER_CLASS[] = u"kova_signin_explorer";
constexpr char16_t TITLE[] = u"云帆Oru";
constexpr char16_t NETWORK_ERROR_TEXT[] = u"哎呀，网络不给力，请稍后重试";
constexpr char16_t FAILED_TEXT[] = u"哎呀，好像出现问题啦，请稍后重试";
constexpr char16_t LOADING_TEXT[] = u"加载中...";
constexpr char16_t SIGNING_IN_TEXT[] = u"登录中...";

std::unique_ptr<CGdiObj> png(const char* id) { return std::make_unique<CGdiObj>(png_resource, id); }

// Called by run and again by the explorer's OnInitDialog, so registering a class a second time has
// to be acceptable.
void register_classes() {
  ui::register_class(ui::window_class{DIALOG_CLASS, nullptr, 0, nullptr, 0xFFFFFFFF});
  ui::register_class(ui::window_class{EXPLORER_CLASS, nullptr, 0, nullptr, 0xFFFFFFFF});
}

// The sign-in's messages still queued for a window that is going away.
void drop_queued_sign_in_messages(ui::HWND hwnd) {
  ui::MSG m;
  while (ui::peek_message(&m, hwnd, WM_SIGNIN_OK, WM_SIGNIN_LOGOUT_PAGE, ui::PM_REMOVE)) {
    // The code travels as a heap string that the message owns. Once the message is taken off the
    // queue here, nobody else will see the pointer, so it is deleted on the spot.
    if (m.message == WM_OAUTH_CODE) delete reinterpret_cast<std::u16string*>(m.lParam);
    free_logic_payload(m.message, m.wParam, m.lParam);
  }
}

}  // namespace

std::string default_browser_data_folder() {
  std::u16string root;
  if (!get_data_root(root)) return {};
  std::string folder = platform::utf16_to_utf8(root);
  // Adds the slash only where it is missing, so that "a/b" and "a/b/" both give "a/b/browser".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "browser";
}

// ---- CUserLoginDlg ----

CUserLoginDlg::CUserLoginDlg(sign_in_address address, sign_in_dialog_config config)
    : address_(std::move(address)), config_(std::move(config)) {
  // A caller's own handler is kept. The default looks the manager up at the time of the call and
  // reports false when there is none.
  if (!config_.login_with_code) {
    config_.login_with_code = [](const std::u16string& code) {
      CNimboMgr* mgr = CNimboMgr::Instance();
      return mgr && mgr->LoginWithCode(code);
    };
  }
}

// The window is unregistered first, so that no further answer is directed at it. The explorer goes
// next because it holds a reference to this dialog. The window is destroyed in this body, while
// this class's on_message is still the one that virtual calls reach.
CUserLoginDlg::~CUserLoginDlg() {
  if (hwnd() && sign_in_window() == hwnd()) set_sign_in_window(nullptr);
  explorer_.reset();
  if (hwnd()) destroy();
}

std::unique_ptr<CUserLoginDlg> CUserLoginDlg::FromInstall(std::string* error) {
  std::optional<sign_in_address> address = sign_in_address_from_install(error);
  if (!address) return nullptr;
  sign_in_dialog_config config;
  config.browser_data_folder = default_browser_data_folder();
  config.ca_file =
      platform::current_install_config().value(platform::INSTALL_SECTION, platform::INSTALL_CA_FILE).value_or("");
  return std::make_unique<CUserLoginDlg>(std::move(*address), std::move(config));
}

sign_in_outcome CUserLoginDlg::run(sign_in_answer& answer) {
  register_classes();
  ended_ = false;
  if (!create(DIALOG_CLASS, ui::WS_EX_LAYERED, ui::WS_POPUP,
              ui::make_rect(0, 0, layout::DIALOG_WIDTH, layout::DIALOG_HEIGHT), nullptr, TITLE))
    return sign_in_outcome::not_shown;
  // Registered before OnInitDialog, because that already starts the page and an answer needs a
  // window to come to.
  set_sign_in_window(hwnd());
  if (!OnInitDialog()) {
    set_sign_in_window(nullptr);
    explorer_.reset();
    destroy();
    return sign_in_outcome::not_shown;
  }
  // Kept as a local because hwnd() may be empty after the loop, when the window was destroyed
  // while it ran.
  const ui::HWND mine = hwnd();
  // The hook captures this, so it must be removed before run returns and the dialog can go away.
  const int hook = ui::add_pretranslate_hook([this](ui::MSG& m) { return PreTranslateMessage(&m); });
  const int result = ui::run_dialog(mine, nullptr);
  ui::remove_pretranslate_hook(hook);
  // EndWith has normally done this already; the test covers a loop that ended some other way and
  // leaves another window's registration alone.
  if (sign_in_window() == mine) set_sign_in_window(nullptr);
  explorer_.reset();
  if (hwnd()) destroy();
  // The caller's answer is written only after IDOK; in the other cases it keeps what it held.
  if (result != ui::IDOK) return sign_in_outcome::cancelled;
  answer = sign_in_answer{user_id_, token_, expire_time_};
  return sign_in_outcome::signed_in;
}

bool CUserLoginDlg::OnInitDialog() {
  ui::move_window(hwnd(), 0, 0, layout::DIALOG_WIDTH, layout::DIALOG_HEIGHT, false);
  ui::center_window(hwnd());

  fonts_[0] = ui::create_font(ui::font_desc{kit_face(), 20, 0, 700});
  fonts_[1] = ui::create_font(ui::font_desc{kit_face(), 17, 0, 400});
  fonts_[2] = ui::create_font(ui::font_desc{kit_face(), 18, 0, 700});
  fonts_[3] = ui::create_font(ui::font_desc{kit_face(), 19, 0, 400});
  background_ = png("151");
  title_strip_ = png("137");
  bottom_strip_ = png("136");
  logo_ = png("141");

  // The close button; its pictures may be missing, it is still there.
  auto normal = png("155");
  // Measured before the picture is moved into the image set below. With the fallback of 30 x 30
  // and a right edge of 788 - 10 = 778, the button spans x from 748 to 778.
  ui::SIZE size = normal->GetWidth() > 0 ? ui::SIZE{normal->GetWidth(), normal->GetHeight()} : layout::CLOSE_FALLBACK;
  const int right = layout::DIALOG_WIDTH - layout::CLOSE_RIGHT_GAP;
  const int set = buttons_.AddImageSet(std::move(normal), png("156"), png("157"), nullptr);
  buttons_.capture_window = hwnd();
  buttons_.command_target = hwnd();
  // A button that changes its look calls InvalidateRect on this object, which redraws the whole
  // dialog.
  buttons_.repaint_callback = this;
  auto* close = new CImageButton(ui::RECT{right - size.cx, 0, right, size.cy}, u"关闭", CLOSE_COMMAND,
                                 KBF_VISIBLE | KBF_NO_TEXT | KBF_FIRES_ON_RELEASE, nullptr, nullptr, nullptr, nullptr);
  // The button set owns the button once it accepts it; when it refuses, the button is still ours
  // to delete.
  if (!buttons_.AddWithImageSet(set, close)) delete close;
  ui::set_window_text(hwnd(), TITLE);

  // A layered window shows the picture handed to it, so it is painted here rather than on
  // WM_PAINT.
  Paint();

  // Made last, because the explorer takes its position from the dialog, which must already be
  // centred.
  explorer_ = std::make_unique<CExplorerDlg>(*this, address_, config_);
  if (!explorer_->OnInitDialog()) return false;
  ui::show_window(explorer_->hwnd(), ui::SW_SHOWNOACTIVATE);
  return true;
}

bool CUserLoginDlg::PreTranslateMessage(ui::MSG* msg) {
  if (msg->message == WM_OAUTH_CODE && msg->hwnd == hwnd() && hwnd()) {
    // Takes over the heap string, so it is freed when this block ends. The text is read at once,
    // so the sender must not post a null pointer.
    std::unique_ptr<std::u16string> code(reinterpret_cast<std::u16string*>(msg->lParam));
    code_ = *code;
    // The return value is not used; success or failure arrives later as a message of its own.
    config_.login_with_code(code_);
    // Reports the message as handled. If it were dispatched as well, on_message would take the
    // same pointer a second time.
    return true;
  }
  buttons_.RelayEvent(msg);
  return false;
}

void CUserLoginDlg::SetLoginResult(int32_t error, const std::u16string& token, const std::u16string& user_id,
                                   const std::u16string& expire_time) {
  // An error leaves the stored values untouched.
  if (error != 0) return;
  token_ = token;
  user_id_ = user_id;
  expire_time_ = expire_time;
}

void CUserLoginDlg::EndWith(int result) {
  // The first result wins: a close that arrives after the sign-in ended the dialog changes
  // nothing.
  if (ended_) return;
  ended_ = true;
  // No answer of the logic may reach the dialog once it has ended.
  if (sign_in_window() == hwnd()) set_sign_in_window(nullptr);
  // Comes after the unregistering, so that no new answer is queued behind the ones removed here.
  drop_queued_sign_in_messages(hwnd());
  ui::end_dialog(hwnd(), result);
}

// The rectangle is ignored, because the layered window's picture is replaced as a whole.
void CUserLoginDlg::InvalidateRect(const ui::RECT*) { Paint(); }

void CUserLoginDlg::Paint() {
  using namespace layout;
  ui::memory_dc d(DIALOG_WIDTH, DIALOG_HEIGHT);
  const ui::RECT all{0, 0, DIALOG_WIDTH, DIALOG_HEIGHT};
  DrawImage(all, &d, background_.get());
  DrawImage(ui::RECT{0, 0, DIALOG_WIDTH, TITLE_HEIGHT}, &d, title_strip_.get());
  // The title strip's upper corners, rounded by single pixels.
  d.set_pixel(0, 0, ui::RGB(0, 0, 0));
  d.set_pixel(DIALOG_WIDTH - 1, 0, ui::RGB(0, 0, 0));
  d.set_pixel(1, 0, CORNER_FROM);
  d.set_pixel(0, 1, CORNER_FROM);
  d.set_pixel(DIALOG_WIDTH - 2, 0, CORNER_FROM);
  d.set_pixel(DIALOG_WIDTH - 1, 1, CORNER_FROM);
  d.set_pixel(1, 1, CORNER_TO);
  d.set_pixel(DIALOG_WIDTH - 2, 1, CORNER_TO);
  DrawImageAt(&d, LOGO.x, LOGO.y, logo_.get());
  // The title follows the logo: 10, the logo's width and a gap of 10. Without a logo object it
  // starts at x = 20.
  const int title_left = LOGO.x + (logo_ ? logo_->GetWidth() : 0) + TITLE_GAP;
  ui::RECT title{title_left, 0, title_left + TITLE_WIDTH, TITLE_HEIGHT};
  d.select_font(fonts_[0]);
  d.set_bk_mode(ui::TRANSPARENT);
  d.set_text_color(ui::RGB(255, 255, 255));
  d.draw_text(TITLE, &title, ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_LEFT | ui::DT_NOPREFIX);
  const ui::RECT bottom{0, DIALOG_HEIGHT - BOTTOM_HEIGHT, DIALOG_WIDTH, DIALOG_HEIGHT};
  d.fill_rect(bottom, BOTTOM_FILL);
  DrawImage(bottom, &d, bottom_strip_.get());
  // The border lines come after the pictures, which would otherwise cover them. They run along the
  // top, left and right edges.
  d.fill_rect(ui::RECT{0, 0, DIALOG_WIDTH, 1}, BORDER);
  d.fill_rect(ui::RECT{0, 0, 1, DIALOG_HEIGHT}, BORDER);
  d.fill_rect(ui::RECT{DIALOG_WIDTH - 1, 0, DIALOG_WIDTH, DIALOG_HEIGHT}, BORDER);
  // The buttons are drawn last so that they lie over the title strip.
  buttons_.Draw(&d, nullptr);
  const ui::SIZE size{DIALOG_WIDTH, DIALOG_HEIGHT};
  ui::update_layered_window(hwnd(), nullptr, &size, d, ui::POINT{0, 0}, 255, true);
}

ui::LRESULT CUserLoginDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case WM_OAUTH_CODE: {
      // Reached only when no pre-translation ran (a loop of someone else's).
      ui::MSG m{};
      // PreTranslateMessage acts only on messages for this very window, so the handle has to be
      // filled in. Going through it keeps a single place that takes over the code string.
      m.hwnd = hwnd();
      m.message = msg;
      m.wParam = wp;
      m.lParam = lp;
      PreTranslateMessage(&m);
      return 0;
    }
    case WM_SIGNIN_OK: {
      const auto* result = reinterpret_cast<const SignInResultMsg*>(lp);
      // The texts are copied into the members before the payload that holds them is freed on the
      // next line.
      if (result) SetLoginResult(result->error, result->access_token, result->user_id, result->expire_time);
      free_logic_payload(msg, wp, lp);
      EndWith(ui::IDOK);
      return 0;
    }
    case WM_SIGNIN_FAILED:
      // The payload is not read, but it still belongs to the receiver and has to be freed.
      free_logic_payload(msg, wp, lp);
      if (explorer_) explorer_->flow().OnSignInFailed();
      return 0;
    case WM_OAUTH_NO_CODE:
      if (explorer_) explorer_->flow().OnNoCode();
      return 0;
    case WM_SIGNIN_LOGOUT_PAGE:
      if (explorer_) explorer_->flow().OnLogoutPage();
      return 0;
    // The close button sends CLOSE_COMMAND, so that value has to equal ui::IDCANCEL to be caught
    // here.
    case ui::WM_COMMAND:
      // Only the close buttons (and Esc) end the dialog here; OK comes from
      // the logic alone.
      if (ui::LOWORD(wp) == ui::IDCANCEL) EndWith(ui::IDCANCEL);
      return 0;
    case ui::WM_CLOSE:
      // The page's close button asks this way.
      EndWith(ui::IDCANCEL);
      return 0;
    case ui::WM_NCHITTEST: {
      ui::POINT p{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)};
      ui::screen_to_client(hwnd(), &p);
      const CKeltoButton* close = buttons_.FindButton(CLOSE_COMMAND);
      // Dragging stops 10 pixels short of the close button: with its left edge at 748 the area is
      // x from 25 to 737 and y from 0 to 33. Without a button the limit is 778.
      const int drag_right = (close ? close->rect.left : layout::DIALOG_WIDTH) - 10;
      if (p.y >= 0 && p.y < layout::TITLE_HEIGHT && p.x >= layout::TITLE_DRAG_LEFT && p.x < drag_right)
        return ui::HTCAPTION;
      return ui::HTCLIENT;
    }
    case ui::WM_MOVE:
      if (explorer_) explorer_->FollowDialog();
      break;
    case ui::WM_ACTIVATE:
      // Activation raises the dialog: the explorer and its page go back over
      // it, and the keys go to the page when it is shown.
      if (ui::LOWORD(wp) != ui::WA_INACTIVE && explorer_) {
        explorer_->FollowDialog();
        if (explorer_->browser() && explorer_->browser()->visible()) explorer_->browser()->focus();
      }
      break;
    // Covers a window destroyed without EndWith. After EndWith the registration is already gone
    // and the queue has been emptied once, so repeating the steps does no harm to the result.
    case ui::WM_DESTROY:
      if (sign_in_window() == hwnd()) set_sign_in_window(nullptr);
      drop_queued_sign_in_messages(hwnd());
      explorer_.reset();
      break;
    default: break;
  }
  return window_base::on_message(msg, wp, lp);
}

// ---- CExplorerDlg ----

CExplorerDlg::CExplorerDlg(CUserLoginDlg& dialog, const sign_in_address& address, const sign_in_dialog_config& config)
    : dialog_(dialog), address_(address), config_(config) {}

// Destroying the window here lets WM_DESTROY reach this class's on_message, which takes down the
// flow and the browser in their order.
CExplorerDlg::~CExplorerDlg() {
  if (hwnd()) destroy();
}

bool CExplorerDlg::OnInitDialog() {
  register_classes();
  // Turned from the dialog's client coordinates into screen ones, since the explorer is a popup: a
  // dialog at (100, 50) puts it at (135, 80).
  ui::POINT origin = layout::EXPLORER_OFFSET;
  ui::client_to_screen(dialog_.hwnd(), &origin);
  // The dialog keeps the activation (the page's own window takes the keys):
  // two windows taking it in turn would chase the X server's focus events.
  if (!create(EXPLORER_CLASS, ui::WS_EX_NOACTIVATE, ui::WS_POPUP,
              ui::make_rect(origin.x, origin.y, layout::EXPLORER_WIDTH, layout::EXPLORER_HEIGHT), dialog_.hwnd()))
    return false;

  ui::browser_options options;
  options.owner = hwnd();
  options.area = ui::RECT{0, 0, layout::EXPLORER_WIDTH, layout::EXPLORER_HEIGHT};
  // The view is 900 x 500 and starts at (-82, -19), larger than the 718 x 300 area. That leaves 82
  // pixels outside on the left and 100 on the right, 19 above and 181 below.
  options.view = layout::PAGE_VIEW;
  options.data_folder = config_.browser_data_folder;
  options.ca_file = config_.ca_file;
  browser_ = ui::create_browser(options);
  if (!browser_) return false;
  // The service's pages are fetched anew each time (no cached page, no
  // earlier session of another user).
  browser_->clear_host_data(address_.host);

  // The flow is handed the browser and, for its timers, this window. Both have to exist before it,
  // and on teardown it goes before the browser.
  flow_ = std::make_unique<sign_in_flow>(address_, *browser_, static_cast<sign_in_flow::timers&>(*this),
                                         config_.resolve, config_.states);
  flow_->on_repaint = [this] { ui::invalidate_rect(hwnd(), nullptr, false); };
  flow_->on_animate = [this] { loading_.NextFrame(); };
  // The sink gets a function instead of a handle, so it asks for the dialog's window at the time
  // it needs it.
  sink_ = std::make_unique<CTestSink>(*flow_, [d = &dialog_] { return d->hwnd(); });
  sink_->Attach();

  background_ = png("151");
  retry_ = png("154");
  loading_.LoadFromResource("133");
  // Without an image the rectangle has no size but keeps its position, and Paint then puts the
  // text at x = 547 + 6 = 553.
  const CGdiObj* gif = loading_.image();
  loading_rect_ =
      ui::make_rect(layout::LOADING.x, layout::LOADING.y, gif ? gif->GetWidth() : 0, gif ? gif->GetHeight() : 0);
  font_ = ui::create_font(ui::font_desc{kit_face(), -12});
  if (config_.page_close) page_close_ = config_.page_close(hwnd());
  // Started last, when the callbacks, the sink and the pictures are in place for whatever the page
  // reports.
  flow_->NavigateAuthorize();
  return true;
}

void CExplorerDlg::FollowDialog() {
  if (!hwnd()) return;
  ui::POINT origin = layout::EXPLORER_OFFSET;
  ui::client_to_screen(dialog_.hwnd(), &origin);
  // Moves only; the zero size is ignored because of SWP_NOSIZE. The stacking is left to the next
  // call, then the page and its overlay are brought along in that order.
  ui::set_window_pos(hwnd(), nullptr, origin.x, origin.y, 0, 0, ui::SWP_NOSIZE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
  ui::bring_window_to_top(hwnd());
  if (browser_) browser_->place();
  if (page_close_) page_close_->FollowParent();
}

// The flow's timers run on this window: their ticks arrive as WM_TIMER and go back to the flow's
// OnTimer with the same id.
void CExplorerDlg::set(ui::UINT_PTR id, UINT interval_ms) { ui::set_timer(hwnd(), id, interval_ms); }
void CExplorerDlg::kill(ui::UINT_PTR id) { ui::kill_timer(hwnd(), id); }

void CExplorerDlg::InvalidateRect(const ui::RECT* rect) { ui::invalidate_rect(hwnd(), rect, false); }

void CExplorerDlg::Paint() {
  using namespace layout;
  ui::paint_dc target(hwnd());
  // Everything is drawn into memory and copied to the window in one go at the end, which avoids
  // flicker.
  ui::memory_dc d(EXPLORER_WIDTH, EXPLORER_HEIGHT);
  // The dialog's background under the explorer.
  if (background_ && background_->GetWidth() > 0) {
    // Cuts out the part of the dialog's background that lies beneath the explorer. For a 788 x 370
    // picture this is (35, 30) to (753, 330), exactly 718 x 300, so it is not scaled.
    const ui::RECT src{EXPLORER_OFFSET.x, EXPLORER_OFFSET.y, background_->GetWidth() - EXPLORER_OFFSET.x,
                       background_->GetHeight() - EXPLORER_BOTTOM_MARGIN};
    const ui::RECT dst{0, 0, EXPLORER_WIDTH, EXPLORER_HEIGHT};
    background_->Draw(&d, &dst, &src);
  } else {
    d.fill_rect(ui::RECT{0, 0, EXPLORER_WIDTH, EXPLORER_HEIGHT}, ui::RGB(255, 255, 255));
  }
  d.select_font(font_);
  d.set_bk_mode(ui::TRANSPARENT);
  d.set_text_color(TEXT);
  // Before the flow exists the window shows the loading state.
  switch (flow_ ? flow_->state() : explorer_state::loading) {
    case explorer_state::network_error:
    case explorer_state::failed: {
      ui::RECT retry = RETRY;
      DrawImage(retry, &d, retry_.get());
      d.text_out(MESSAGE.x, MESSAGE.y, flow_->state() == explorer_state::failed ? FAILED_TEXT : NETWORK_ERROR_TEXT);
      break;
    }
    case explorer_state::loading:
    case explorer_state::signing_in: {
      loading_.Draw(LOADING.x, LOADING.y, &d);
      const std::u16string text =
          flow_ && flow_->state() == explorer_state::signing_in ? SIGNING_IN_TEXT : LOADING_TEXT;
      // Centres the text beside the animation: a height of 32 and a line of 16 move it down by 8,
      // to y = 142. Without an image the line's own height is used and the shift is 0.
      const int height = loading_rect_.height() > 0 ? loading_rect_.height() : d.line_height();
      d.text_out(loading_rect_.right + 6, LOADING.y + (height - d.line_height()) / 2, text);
      break;
    }
    // The browser shows the page in this state, so only the background is drawn.
    case explorer_state::loaded: break;
  }
  target.bit_blt(0, 0, EXPLORER_WIDTH, EXPLORER_HEIGHT, d, 0, 0);
}

ui::LRESULT CExplorerDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  const auto point = [lp] { return ui::POINT{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)}; };
  const auto retry_shown = [this] {
    return flow_ && (flow_->state() == explorer_state::network_error || flow_->state() == explorer_state::failed);
  };
  switch (msg) {
    case ui::WM_TIMER:
      if (flow_) flow_->OnTimer(wp);
      return 0;
    case ui::WM_PAINT: Paint(); return 0;
    // Paint covers the whole window, so erasing it first would only add flicker.
    case ui::WM_ERASEBKGND: return 1;
    case ui::WM_MOUSEMOVE: {
      const ui::POINT p = point();
      // Remembered for the release of the button, which triggers the reload only when the last
      // move was over the link.
      over_link_ = layout::RELOAD_LINK.contains(p);
      const bool hand = over_link_ || (retry_shown() && layout::RETRY.contains(p));
      ui::set_cursor(ui::load_cursor(hand ? ui::cursor_id::hand : ui::cursor_id::arrow));
      return 0;
    }
    case ui::WM_SETCURSOR: return 1;  // set on every move above
    case ui::WM_LBUTTONDOWN: {
      const ui::POINT p = point();
      // Retry acts on the press, whereas the reload link waits for the release.
      if (retry_shown() && layout::RETRY.contains(p)) {
        flow_->OnRetry();
        return 0;
      }
      // The press is swallowed, because starting a drag here would keep the release from acting as
      // a click on the link.
      if (layout::RELOAD_LINK.contains(p)) return 0;
      // Elsewhere the press drags the sign-in dialog.
      ui::POINT screen = p;
      ui::client_to_screen(hwnd(), &screen);
      // Poses as a press on the dialog's caption, so the dialog is moved; the explorer follows
      // through the dialog's WM_MOVE. Non-client messages carry screen coordinates, hence the
      // conversion.
      ui::send_message(dialog_.hwnd(), ui::WM_NCLBUTTONDOWN, ui::HTCAPTION, ui::MAKELPARAM(screen.x, screen.y));
      return 0;
    }
    case ui::WM_LBUTTONUP:
      if (over_link_ && layout::RELOAD_LINK.contains(point()) && flow_) flow_->OnReload();
      return 0;
    // The page shows no menu and does not scroll.
    case ui::WM_RBUTTONDOWN:
    case ui::WM_RBUTTONDBLCLK:
    case ui::WM_MOUSEWHEEL: return 0;
    case ui::WM_MOVE:
    case ui::WM_ACTIVATE:
      // The page is placed before the overlay follows, so that the overlay ends up above it.
      if (browser_) browser_->place();
      if (page_close_) page_close_->FollowParent();
      break;
    case ui::WM_DESTROY:
      // Walks through all ids between the two, which requires the flow's timer ids to be
      // consecutive with these as first and last.
      for (ui::UINT_PTR id = TIMER_READY_STATE; id <= TIMER_NETWORK_RETRY; ++id) ui::kill_timer(hwnd(), id);
      // Taken down in the reverse order of creation: the overlay sits over the browser, the sink
      // uses the flow, and the flow uses the browser.
      page_close_.reset();
      sink_.reset();
      flow_.reset();
      browser_.reset();
      break;
    default: break;
  }
  return window_base::on_message(msg, wp, lp);
}

}  // namespace client
