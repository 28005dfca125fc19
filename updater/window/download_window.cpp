#include "updater/window/download_window.h"

#include <chrono>
#include <string>

#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "client/kit/window_support.h"
#include "platform/ui/dc.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/tray.h"
#include "platform/ui/window.h"

namespace updater {

namespace {

// What the view's calls post to the window's thread.
constexpr UINT WM_VIEW_SHOW = ui::WM_APP + 1;
constexpr UINT WM_VIEW_PAINT = ui::WM_APP + 2;
constexpr UINT WM_VIEW_TO_TRAY = ui::WM_APP + 3;
constexpr UINT WM_VIEW_FROM_TRAY = ui::WM_APP + 4;
constexpr UINT WM_VIEW_CLOSE = ui::WM_APP + 5;
// A thread message: the window's thread ends.
constexpr UINT WM_VIEW_QUIT = ui::WM_APP + 6;

constexpr char16_t WINDOW_CLASS[] = u"NimboUpdaterDialog";
constexpr UINT TRAY_ID = 1;
// A notification area takes the icon a moment after it is added: the window
// is hidden once it shows there, looked for this often, this many times.
constexpr ui::UINT_PTR TRAY_WAIT_TIMER = 1;
constexpr UINT TRAY_WAIT_TICK_MS = 200;
constexpr int TRAY_WAIT_TICKS = 25;
// Creating the window (and starting the back end) has this long.
constexpr auto START_LIMIT = std::chrono::seconds(30);

std::unique_ptr<client::CGdiObj> png(const char* id) {
  return std::make_unique<client::CGdiObj>(client::png_resource, id);
}

}  // namespace

// The window itself; lives on the window's thread only.
class download_window::window : public ui::window_base {
 public:
  explicit window(download_window& owner) : owner_(owner), buttons_(client::updater_button_policy()) {}

  ~window() override {
    remove_tray_icon();
    if (hook_) ui::remove_pretranslate_hook(hook_);
    if (hwnd()) destroy();
  }

  bool make() {
    client::register_window_class(WINDOW_CLASS);
    if (!create(WINDOW_CLASS, ui::WS_EX_LAYERED | ui::WS_EX_TOPMOST, ui::WS_POPUP,
                ui::make_rect(0, 0, DIALOG_WIDTH, DIALOG_HEIGHT), nullptr, DIALOG_TITLE))
      return false;
    if (auto icon = ui::load_image_resource("ICON", "128")) ui::set_window_icon(hwnd(), icon);
    background_ = png("203");
    logo_ = png("204");
    status_ = png("207");
    track_ = png("208");
    segment_ = png("209");
    left_cap_ = png("210");
    right_cap_ = png("211");
    confirm_picture_ = png("218");
    confirm_text_ = png("219");
    add_buttons();
    // The buttons see every message of the thread first (hover, presses);
    // what they take still reaches the window.
    hook_ = ui::add_pretranslate_hook([this](ui::MSG& m) {
      buttons_.RelayEvent(&m);
      return false;
    });
    ui::center_window(hwnd(), nullptr);
    return true;
  }

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    switch (msg) {
      case WM_VIEW_SHOW:
        ui::center_window(hwnd(), nullptr);
        ui::show_window(hwnd(), ui::SW_SHOW);
        ui::set_foreground_window(hwnd());
        ui::bring_window_to_top(hwnd());
        ui::set_active_window(hwnd());
        ui::set_window_pos(hwnd(), ui::HWND_TOPMOST, 0, 0, 0, 0, ui::SWP_NOMOVE | ui::SWP_NOSIZE);
        Paint();
        return 0;
      case WM_VIEW_PAINT:
        picture_ = owner_.latest_picture();
        buttons_.ShowButton(static_cast<UINT>(ID_BACKGROUND), picture_.background_button);
        buttons_.ShowButton(static_cast<UINT>(ID_CLOSE), picture_.close_button);
        buttons_.ShowButton(static_cast<UINT>(ID_CONFIRM_OK), picture_.confirm_buttons);
        buttons_.ShowButton(static_cast<UINT>(ID_CONFIRM_CANCEL), picture_.confirm_buttons);
        Paint();
        return 0;
      case WM_VIEW_TO_TRAY:
        // Hidden, the window comes back through the icon only: where no
        // notification area shows the icon it is minimised instead.
        add_tray_icon();
        if (ui::tray_icon_shown(hwnd(), TRAY_ID)) {
          ui::show_window(hwnd(), ui::SW_HIDE);
        } else {
          ui::show_window(hwnd(), ui::SW_MINIMIZE);
          tray_wait_ticks_ = TRAY_WAIT_TICKS;
          ui::set_timer(hwnd(), TRAY_WAIT_TIMER, TRAY_WAIT_TICK_MS);
        }
        return 0;
      case WM_VIEW_FROM_TRAY:
        stop_tray_wait();
        ui::set_window_pos(hwnd(), ui::HWND_TOPMOST, 0, 0, 0, 0, ui::SWP_NOMOVE | ui::SWP_NOSIZE);
        ui::show_window(hwnd(), ui::is_iconic(hwnd()) ? ui::SW_RESTORE : ui::SW_SHOW);
        Paint();
        return 0;
      case ui::WM_TIMER:
        if (wp != TRAY_WAIT_TIMER) break;
        // Still minimised as it was left, and now the icon shows: hidden.
        if (!ui::is_iconic(hwnd()) || --tray_wait_ticks_ <= 0) {
          stop_tray_wait();
        } else if (ui::tray_icon_shown(hwnd(), TRAY_ID)) {
          stop_tray_wait();
          ui::show_window(hwnd(), ui::SW_HIDE);
        }
        return 0;
      case WM_VIEW_CLOSE:
        remove_tray_icon();
        destroy();
        return 0;
      case ui::WM_SHOWWINDOW:
      case ui::WM_SIZE: {
        // Sent, not posted: the hook above never sees them.
        ui::MSG m{hwnd(), msg, wp, lp, 0, {}};
        buttons_.RelayEvent(&m);
        break;
      }
      case client::WM_UPDATER_BUTTON_REPAINT:
        Paint();
        return 0;
      case ui::WM_COMMAND:
        owner_.forward(updater::WM_COMMAND, ui::LOWORD(wp), 0);
        return 0;
      case ui::WM_CLOSE:
        // The window manager's close request is the dialog's cancel.
        owner_.forward(updater::WM_COMMAND, IDCANCEL, 0);
        return 0;
      case updater::WM_TRAY_NOTIFY:
        owner_.forward(updater::WM_TRAY_NOTIFY, wp, lp);
        return 0;
      case ui::WM_PAINT:
        // The picture comes from the layered update: nothing is drawn or
        // erased over it.
        ui::validate_rect(hwnd(), nullptr);
        return 0;
      case ui::WM_ERASEBKGND:
        return 1;
      case ui::WM_LBUTTONDOWN: {
        const ui::POINT p{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)};
        if (DragsAt(p)) {
          ui::POINT screen = p;
          ui::client_to_screen(hwnd(), &screen);
          ui::send_message(hwnd(), ui::WM_NCLBUTTONDOWN, static_cast<ui::WPARAM>(ui::HTCAPTION),
                           ui::MAKELPARAM(screen.x, screen.y));
        }
        return 0;
      }
      case ui::WM_DESTROY:
        remove_tray_icon();
        owner_.window_gone();
        break;
      default:
        break;
    }
    return window_base::on_message(msg, wp, lp);
  }

 private:
  void add_buttons() {
    struct spec {
      uintptr_t id;
      const char16_t* text;
      ui::RECT rect;
      const char* images[3];  // normal, hover, pressed
      ui::COLORREF color;
      UINT flags;
      bool shown;
    };
    // The close button is a cross: its caption is not drawn over it.
    const spec specs[] = {
        {ID_BACKGROUND, u"后台升级", BACKGROUND_BUTTON_RECT, {"212", "213", "214"}, ui::RGB(255, 255, 255), 0, true},
        {ID_CLOSE, u"关闭", CLOSE_BUTTON_RECT, {"215", "216", "217"}, 0, client::KBF_NO_TEXT, true},
        {ID_CONFIRM_OK, u"确定", OK_BUTTON_RECT, {"220", "221", "222"}, ui::RGB(255, 255, 255), 0, false},
        {ID_CONFIRM_CANCEL, u"取消", CANCEL_BUTTON_RECT, {"223", "224", "225"}, ui::RGB(0x2b, 0x3a, 0x4a), 0, false},
    };
    // "宋体", 13 pixels high, normal weight.
    font_ = ui::create_font(ui::font_desc{client::kit_face(), 13});
    buttons_.SetWindows(hwnd(), hwnd());
    for (const spec& s : specs) {
      const int set = buttons_.AddImageSet(png(s.images[0]), png(s.images[1]), png(s.images[2]), nullptr);
      auto* item = new client::CImageButton(s.rect, s.text, static_cast<UINT>(s.id), s.flags, nullptr, nullptr,
                                            nullptr, nullptr);
      if (!buttons_.AddWithImageSet(set, item)) {
        delete item;
        continue;
      }
      // Each button takes the size of its pictures.
      if (item->normal_image && item->normal_image->GetWidth() > 0)
        item->rect = ui::make_rect(s.rect.left, s.rect.top, item->normal_image->GetWidth(),
                                   item->normal_image->GetHeight());
      item->text_color = s.color;
      item->font = font_;
      item->SetVisible(s.shown);
    }
  }

  // A press outside the title mark, the status text, the bar and the
  // background-update button moves the window, unless a button took it.
  bool DragsAt(ui::POINT p) const {
    for (const ui::RECT& r : {LOGO_RECT, STATUS_RECT, TRACK_RECT, BACKGROUND_BUTTON_RECT})
      if (r.contains(p)) return false;
    for (int i = 0; i < buttons_.GetCount(); ++i) {
      const client::CKeltoButton* b = buttons_.GetAt(i);
      if (b->visible() && b->rect.contains(p)) return false;
    }
    return true;
  }

  void Paint() {
    if (!hwnd()) return;
    ui::memory_dc d(DIALOG_WIDTH, DIALOG_HEIGHT);
    client::DrawImage(ui::RECT{0, 0, DIALOG_WIDTH, DIALOG_HEIGHT}, &d, background_.get());
    if (!picture_.confirming) {
      client::DrawImage(LOGO_RECT, &d, logo_.get());
      client::DrawImage(STATUS_RECT, &d, status_.get());
      PaintBar(d);
    } else {
      client::DrawImage(CONFIRM_PICTURE_RECT, &d, confirm_picture_.get());
      client::DrawImage(CONFIRM_TEXT_RECT, &d, confirm_text_.get());
    }
    buttons_.Draw(&d, nullptr);
    const ui::SIZE size{DIALOG_WIDTH, DIALOG_HEIGHT};
    ui::update_layered_window(hwnd(), nullptr, &size, d, ui::POINT{0, 0}, 255, true);
  }

  void PaintBar(ui::dc& d) {
    client::DrawImage(TRACK_RECT, &d, track_.get());
    const int percent = static_cast<int>(picture_.fraction * 100);
    if (percent >= 1) client::DrawImageAt(&d, FILL_START.x, FILL_START.y, left_cap_.get());
    client::DrawProgressBar(&d, FILL_START.x, FILL_START.y, FILL_END_X - FILL_START.x, percent, left_cap_.get(),
                            segment_.get(), right_cap_.get());
  }

  void add_tray_icon() {
    if (tray_added_) return;
    ui::tray_icon icon;
    icon.window = hwnd();
    icon.id = TRAY_ID;
    icon.flags = ui::NIF_MESSAGE | ui::NIF_ICON | ui::NIF_TIP;
    icon.callback_message = updater::WM_TRAY_NOTIFY;
    icon.icon = ui::load_image_resource("ICON", "227");
    icon.tip = DIALOG_TITLE;
    tray_added_ = ui::add_tray_icon(icon);
  }

  void stop_tray_wait() {
    ui::kill_timer(hwnd(), TRAY_WAIT_TIMER);
    tray_wait_ticks_ = 0;
  }

  void remove_tray_icon() {
    if (!tray_added_) return;
    ui::delete_tray_icon(hwnd(), TRAY_ID);
    tray_added_ = false;
  }

  download_window& owner_;
  client::CKeltoButtons buttons_;
  ui::font_ptr font_;
  std::unique_ptr<client::CGdiObj> background_, logo_, status_, track_, segment_, left_cap_, right_cap_,
      confirm_picture_, confirm_text_;
  dialog_picture picture_;
  int hook_ = 0;
  bool tray_added_ = false;
  int tray_wait_ticks_ = 0;  // the looks left while the timer waits for the icon
};

std::unique_ptr<download_window> download_window::start(const options& opts) {
  std::unique_ptr<download_window> view(new download_window());
  download_window* v = view.get();
  v->thread_ = std::thread([v, opts] { v->run_thread(opts); });
  std::unique_lock<std::mutex> lock(v->mutex_);
  const bool ready = v->ready_cv_.wait_for(lock, START_LIMIT, [v] { return v->ready_; });
  if (!ready) {
    // A back end that does not start in time: the thread keeps the object
    // (never freed) and the run goes on hidden.
    lock.unlock();
    v->thread_.detach();
    view.release();
    return nullptr;
  }
  if (!v->backend_) return nullptr;  // the thread has ended; the destructor joins it
  return view;
}

void download_window::run_thread(options opts) {
  const uint32_t id = ui::queue_thread_id();
  const bool backend = !opts.init_backend || opts.init_backend();
  std::unique_ptr<window> w;
  if (backend && opts.create_window) {
    w = std::make_unique<window>(*this);
    if (!w->make()) w.reset();
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    thread_id_ = id;
    backend_ = backend;
    hwnd_ = w ? w->hwnd() : nullptr;
    ready_ = true;
  }
  ready_cv_.notify_all();
  if (!backend) return;
  ui::MSG m;
  while (ui::get_message(&m)) {
    if (!m.hwnd && m.message == WM_VIEW_QUIT) break;
    if (ui::run_pretranslate_hooks(m)) continue;
    ui::translate_message(&m);
    ui::dispatch_message(&m);
  }
  w.reset();
}

download_window::~download_window() {
  uint32_t id = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_cv_.wait(lock, [this] { return ready_; });
    id = backend_ ? thread_id_ : 0;
  }
  if (id) ui::post_thread_message(id, WM_VIEW_QUIT, 0, 0);
  if (thread_.joinable()) thread_.join();
}

ui::HWND download_window::hwnd() const {
  std::lock_guard<std::mutex> g(mutex_);
  return hwnd_;
}

void download_window::window_gone() {
  std::lock_guard<std::mutex> g(mutex_);
  hwnd_ = nullptr;
}

void download_window::post_view(uint32_t message) {
  // A window that is gone (or was never made) drops the call.
  if (ui::HWND h = hwnd()) ui::post_message(h, message, 0, 0);
}

void download_window::show() {
  // A dialog whose window could not be made cannot be shown: it ends as
  // cancelled instead of running unseen.
  if (!hwnd()) {
    forward(updater::WM_COMMAND, IDCANCEL, 0);
    return;
  }
  post_view(WM_VIEW_SHOW);
}

void download_window::paint(const dialog_picture& picture) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    picture_ = picture;
  }
  post_view(WM_VIEW_PAINT);
}

void download_window::hide_to_tray() { post_view(WM_VIEW_TO_TRAY); }
void download_window::show_from_tray() { post_view(WM_VIEW_FROM_TRAY); }
void download_window::close() { post_view(WM_VIEW_CLOSE); }

void download_window::attach(CDownloadDialog* dialog) {
  std::lock_guard<std::mutex> g(sink_mutex_);
  dialog_ = dialog;
}

void download_window::forward(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  std::lock_guard<std::mutex> g(sink_mutex_);
  if (dialog_) dialog_->post(message, wparam, lparam);
}

dialog_picture download_window::latest_picture() const {
  std::lock_guard<std::mutex> g(mutex_);
  return picture_;
}

download_window* lazy_download_window::start_once() {
  std::lock_guard<std::mutex> g(mutex_);
  if (!tried_) {
    tried_ = true;
    window_ = download_window::start(opts_);
  }
  return window_.get();
}

download_window* lazy_download_window::started() const {
  std::lock_guard<std::mutex> g(mutex_);
  return window_.get();
}

void lazy_download_window::show() {
  if (download_window* w = start_once()) w->show();
}

void lazy_download_window::attach(CDownloadDialog* dialog) {
  // Detaching never starts the window.
  if (download_window* w = dialog ? start_once() : started()) w->attach(dialog);
}

void lazy_download_window::paint(const dialog_picture& picture) {
  if (download_window* w = started()) w->paint(picture);
}

void lazy_download_window::hide_to_tray() {
  if (download_window* w = started()) w->hide_to_tray();
}

void lazy_download_window::show_from_tray() {
  if (download_window* w = started()) w->show_from_tray();
}

void lazy_download_window::close() {
  if (download_window* w = started()) w->close();
}

}  // namespace updater
