/*
 * Shows the uninstall dialog and moves it through three states: choosing a reason, removing,
 * finished. Button presses reach on_message as WM_COMMAND; OnUninstall starts a worker thread that
 * reports through an atomic float and a posted message, while a timer eases the shown bar towards
 * that float. UpdateLayered composes the whole window anew for a repaint. Closing goes through
 * EndDialog, which sets ended_ before the images are freed, because later repaints check that
 * flag. DoModal destroys the window after its loop has returned.
 */
#include "uninstaller/unint_dlg.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "client/kit/button_classes.h"
#include "client/transfer/shell_entry.h"
#include "platform/install_config.h"
#include "platform/named_objects.h"
#include "platform/program_info.h"
#include "platform/special_folders.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resources.h"
#include "platform/ui/shell.h"
#include "uninstaller/unint_app.h"

namespace uninstaller {

namespace {

using client::CGdiObj;

constexpr char16_t DIALOG_CLASS[] = u"nimbo_uninstall_dialog";

// Layout in client pixels.
constexpr ui::RECT LOGO{36, 35, 108, 51};
constexpr ui::RECT REASON_TEXT{383, 54, 627, 325};
constexpr ui::RECT PROGRESS_PICTURE{269, 107, 406, 241};
constexpr ui::RECT FINISH_CAPTION{87, 292, 158, 304};
constexpr ui::RECT BAR_FRAME{85, 312, 589, 328};
// The filling sits 5 pixels inside BAR_FRAME at both ends (85 + 5, 589 - 5), so 100 percent is 584
// - 90 = 494 pixels.
constexpr int BAR_LEFT = 90;
constexpr int BAR_TOP = 316;
constexpr int BAR_RIGHT = 584;

constexpr ui::RECT REASON_SPACE{56, 96, 380, 140};
constexpr ui::RECT REASON_SPEED{56, 156, 380, 200};
// The opened panel reaches down to 240 and would cover REASON_OTHER, which starts at 216; hence
// REASON_OTHER_BELOW_OPEN at 257.
constexpr ui::RECT REASON_SPEED_OPEN{56, 156, 380, 240};
constexpr ui::RECT REASON_OTHER{56, 216, 380, 260};
constexpr ui::RECT REASON_OTHER_BELOW_OPEN{56, 257, 380, 301};
constexpr ui::RECT REASON_OTHER_OPEN{56, 216, 380, 300};

constexpr ui::RECT CLOSE_RECT{607, 32, 642, 67};
constexpr ui::RECT MINIMIZE_RECT{569, 32, 604, 67};
// Overlaps both KEEP_RECT and UNINSTALL_RECT, so REASON_BUTTONS must not show feedback together
// with either of them.
constexpr ui::RECT FEEDBACK_RECT{439, 344, 588, 378};
constexpr ui::RECT KEEP_RECT{360, 344, 469, 378};
constexpr ui::RECT UNINSTALL_RECT{480, 344, 589, 378};
constexpr ui::RECT FINISH_RECT{480, 344, 589, 378};

// The buttons' visibility for each reason: 1002, 1003, 1004, 1005, 1001, 1000.
struct reason_row {
  bool space, speed, other, feedback, uninstall, keep;
};
// Indexed by reason_. The chosen reason's own button is hidden because its panel is drawn in that
// place.
constexpr reason_row REASON_BUTTONS[3] = {
    {false, true, true, true, false, false},
    {true, false, true, false, true, true},
    {true, true, false, false, true, true},
};

std::unique_ptr<CGdiObj> png(const std::string& name) { return std::make_unique<CGdiObj>(client::png_resource, name); }

// Empty when the desktop folder is unknown; OnOK then removes nothing.
std::u16string desktop_entry() {
  const std::string desktop = platform::special_folder_path(platform::special_folder::desktop, false);
  return desktop.empty() ? std::u16string()
                         : platform::utf8_to_utf16(desktop + "/" + DesktopEntryFileName("云帆Oru.lnk"));
}

}  // namespace

float NextShownProgress(float shown, float real) {
  // The bar does not move back when real is lower. From 0 towards 0.33 it goes to 0.1 (capped),
  // then by 0.23 / 3 to about 0.177. As a third of the gap is taken each time, the end is only
  // approached; OnFinished fills the bar.
  if (real > shown) shown += std::min((real - shown) / 3.0f, 0.1f);
  return shown;
}

UINT bring_to_front_message() {
  // Registered once, on the first call; the number is known only at run time.
  static const UINT message = ui::register_window_message(u"NimboOru.Uninstall.BringToFront");
  return message;
}

void front_watcher::start(ui::HWND target) {
  stop();
  auto event = platform::named_event::open_or_create(FRONT_EVENT_NAME);
  // Without the event no thread starts and running() stays false; the dialog works all the same.
  if (!event) return;
  event->reset();  // a request from before this instance ran
  stop_ = false;
  // The thread owns the event but borrows this for stop_, so it has to be joined before the
  // watcher goes.
  thread_ = std::thread([this, event = std::move(event), target] {
    while (!stop_) {
      // stop_ is read again after the wait, so an event that arrives while stopping is not passed
      // on.
      if (event->wait(FRONT_WATCH_SLICE_MS) == platform::WAIT_OBJECT_0 && !stop_)
        ui::post_message(target, bring_to_front_message(), 0, 0);
    }
  });
}

void front_watcher::stop() {
  stop_ = true;
  // May be called repeatedly, as a joined thread is no longer joinable. The UI thread can wait
  // here because the watcher only posts and needs no answer from it.
  if (thread_.joinable()) thread_.join();
}

// ---- CnimboCloudUnintDlg ----

CnimboCloudUnintDlg::CnimboCloudUnintDlg(dialog_options options)
    : buttons_(client::uninstaller_button_policy()), options_(std::move(options)) {
  // A caller may pass an empty function, which would throw when called.
  if (!options_.client_running) options_.client_running = IsClientRunning;
  if (options_.own_folder.empty()) options_.own_folder = platform::program_directory();
}

CnimboCloudUnintDlg::~CnimboCloudUnintDlg() {
  // The hook's lambda holds this, so it goes first. The worker must be joined or detached before
  // worker_ is destroyed, since destroying a joinable std::thread ends the program.
  if (hook_) ui::remove_pretranslate_hook(hook_);
  watcher_.stop();
  WaitForThread();
  if (hwnd()) destroy();
}

// False either when the window cannot be made or when the user gives up at the running-client
// question; ended_ is set only in the second case.
bool CnimboCloudUnintDlg::Create() {
  ui::register_class(ui::window_class{DIALOG_CLASS, nullptr, 0, nullptr, 0xFFFFFFFF});
  if (!create(DIALOG_CLASS, ui::WS_EX_LAYERED, ui::WS_POPUP | ui::WS_MINIMIZEBOX, ui::make_rect(0, 0, WIDTH, HEIGHT),
              nullptr, DIALOG_TITLE))
    return false;
  hook_ = ui::add_pretranslate_hook([this](ui::MSG& m) { return PreTranslateMessage(m); });
  return OnInitDialog();
}

int CnimboCloudUnintDlg::DoModal() {
  // After a cancel at the start ended_ is set and result_ is IDCANCEL; otherwise creation failed
  // and the answer is -1.
  if (!Create()) return ended_ ? result_ : -1;
  const ui::HWND mine = hwnd();
  ui::show_window(mine, ui::SW_SHOW);
  ui::set_foreground_window(mine);
  // EndDialog only sets ended_ and posts WM_NULL, so the loop wakes and tests this condition. The
  // window test covers one destroyed from elsewhere.
  ui::run_modal_loop([this, mine] { return ended_ || !ui::is_window(mine); });
  if (hook_) ui::remove_pretranslate_hook(hook_);
  // Zeroed so the destructor does not remove the hook a second time.
  hook_ = 0;
  if (hwnd()) destroy();
  return result_;
}

bool CnimboCloudUnintDlg::OnInitDialog() {
  icon_ = ui::load_image_resource("ICON", "194");
  if (icon_) ui::set_window_icon(hwnd(), icon_);
  // Each retry tests again, so the question returns until the client has gone or the user cancels.
  while (options_.client_running()) {
    if (ui::message_box(hwnd(), CLIENT_RUNNING_AT_START, MESSAGE_CAPTION, ui::MB_RETRYCANCEL | ui::MB_ICONINFORMATION) !=
        ui::IDRETRY) {
      // state_ is still 0 and no worker exists, so this just ends the dialog; neither pictures nor
      // the watcher have been set up yet.
      OnCancel();
      return false;
    }
  }
  LoadImages();
  buttons_.capture_window = hwnd();
  buttons_.command_target = hwnd();
  // The starting visibility matches row 0 of REASON_BUTTONS, because reason_ starts at 0 without a
  // call to OnReason.
  AddButton(ID_CANCEL, CLOSE_RECT, "unsetup_close", true);
  AddButton(ID_MINIMIZE, MINIMIZE_RECT, "unsetup_min", true);
  AddButton(ID_REASON_SPACE, REASON_SPACE, "unsetup_reason0", false);
  AddButton(ID_REASON_SPEED, REASON_SPEED, "unsetup_reason1", true);
  AddButton(ID_REASON_OTHER, REASON_OTHER, "unsetup_reason2", true);
  AddButton(ID_FEEDBACK, FEEDBACK_RECT, "unsetup_feedback", true);
  AddButton(ID_KEEP_USING, KEEP_RECT, "unsetup_keep", false);
  AddButton(ID_UNINSTALL, UNINSTALL_RECT, "unsetup_remove", false);
  AddButton(ID_FINISH, FINISH_RECT, "unsetup_ok", false);
  reason_rects_ = {REASON_SPACE, REASON_SPEED, REASON_OTHER};

  // Centred on the screen's work area, as the updater's window opens.
  ui::move_window(hwnd(), 0, 0, WIDTH, HEIGHT, false);
  ui::center_window(hwnd(), nullptr);
  ui::set_window_text(hwnd(), DIALOG_TITLE);
  // A layered window has no picture until it is given one, so this comes before DoModal shows it.
  UpdateLayered();
  // Only now may a second start reach it.
  watcher_.start(hwnd());
  return true;
}

void CnimboCloudUnintDlg::LoadImages() {
  background_ = png("165");
  logo_ = png("166");
  // Indexed by reason_, so the order counts: reason 1 takes "162" and reason 2 takes "161".
  reason_panels_ = {png("160"), png("162"), png("161")};
  reason_texts_ = {png("170"), png("171"), png("172")};
  progress_picture_ = png("182");
  finish_caption_ = png("190");
  bar_frame_ = png("186");
  bar_tile_ = png("187");
  bar_left_ = png("188");
  bar_right_ = png("189");
}

void CnimboCloudUnintDlg::FreeImages() {
  // The buttons hold plain pointers into button_images_, so they go before the pictures.
  buttons_.DeleteAll();
  button_images_.clear();
  background_.reset();
  logo_.reset();
  for (auto& p : reason_panels_) p.reset();
  for (auto& p : reason_texts_) p.reset();
  progress_picture_.reset();
  finish_caption_.reset();
  bar_frame_.reset();
  bar_tile_.reset();
  bar_left_.reset();
  bar_right_.reset();
}

void CnimboCloudUnintDlg::AddButton(UINT id, const ui::RECT& rect, const char* images, bool visible) {
  const std::string base = images;
  CGdiObj* states[3];
  int i = 0;
  for (const char* state : {"_normal", "_hover", "_pressed"}) {
    button_images_.push_back(png(base + state));
    // The pointer stays valid when the vector grows: the unique_ptr moves, the picture does not.
    states[i++] = button_images_.back().get();
  }
  // The table's rectangle stays even when a picture is missing.
  auto* button = new client::CImageButton(rect, u"", id, client::KBF_NO_TEXT, nullptr, nullptr, nullptr, nullptr);
  button->SetImages(states[0], states[1], states[2], nullptr);
  button->SetVisible(visible);
  buttons_.AddButton(button);
}

void CnimboCloudUnintDlg::OnReason(int reason) {
  if (state_ != 0 || reason < 0 || reason > 2) return;
  reason_ = reason;
  const reason_row& row = REASON_BUTTONS[reason];
  buttons_.SetButtonVisible(ID_REASON_SPACE, row.space);
  buttons_.SetButtonVisible(ID_REASON_SPEED, row.speed);
  buttons_.SetButtonVisible(ID_REASON_OTHER, row.other);
  buttons_.SetButtonVisible(ID_FEEDBACK, row.feedback);
  buttons_.SetButtonVisible(ID_UNINSTALL, row.uninstall);
  buttons_.SetButtonVisible(ID_KEEP_USING, row.keep);
  ui::RECT other_button = REASON_OTHER;
  switch (reason) {
    case 0: reason_rects_ = {REASON_SPACE, REASON_SPEED, REASON_OTHER}; break;
    case 1:
      reason_rects_ = {REASON_SPACE, REASON_SPEED_OPEN, REASON_OTHER_BELOW_OPEN};
      other_button = REASON_OTHER_BELOW_OPEN;
      break;
    default: reason_rects_ = {REASON_SPACE, REASON_SPEED, REASON_OTHER_OPEN}; break;
  }
  // Only this button changes place. With reason 1 its top goes from 216 to 257, and the other two
  // reasons put it back.
  if (client::CKeltoButton* b = buttons_.FindButton(ID_REASON_OTHER)) b->rect = other_button;
  // No repaint here: the container's redraw request that follows the click
  // shows it.
}

// Goes from state 0 to 1. The client is tested again because it may have been started since the
// dialog opened.
void CnimboCloudUnintDlg::OnUninstall() {
  if (state_ != 0) return;
  if (options_.client_running()) {
    ui::message_box(hwnd(), CLIENT_RUNNING_AT_UNINSTALL, MESSAGE_CAPTION, ui::MB_ICONINFORMATION);
    return;
  }
  state_ = 1;
  // ID_FEEDBACK needs no hiding: the rows of REASON_BUTTONS that show the uninstall button already
  // hide it.
  for (UINT id : {ID_UNINSTALL, ID_KEEP_USING, ID_REASON_SPACE, ID_REASON_SPEED, ID_REASON_OTHER})
    buttons_.SetButtonVisible(id, false);
  ui::set_timer(hwnd(), PROGRESS_TIMER, PROGRESS_TIMER_MS);
  UpdateLayered();
  // Read before the worker starts, since the suite's key is among the things it removes. paths_ is
  // kept for RemoveInstallFolderRest when the dialog closes.
  paths_ = ReadUninstallPaths(options_.own_folder);
  // Reset before the thread exists, so it cannot overwrite progress the worker has written.
  g_realProgress.store(0.0f);
  std::promise<void> done;
  worker_done_ = done.get_future();
  uninstall_options uninstall = options_.uninstall;
  uninstall.notify_window = hwnd();
  // The thread gets copies and not this, so WaitForThread can detach it without leaving it a
  // pointer to the dialog. The lambda is mutable because set_value changes the promise.
  worker_ = std::thread([paths = paths_, uninstall = std::move(uninstall), done = std::move(done)]() mutable {
    UninstallThread(paths, uninstall);
    // Set after UninstallThread returns, so a ready future means that join will hardly wait.
    done.set_value();
  });
}

void CnimboCloudUnintDlg::OnTimer() {
  shown_progress_ = NextShownProgress(shown_progress_, g_realProgress.load());
  UpdateLayered();
}

void CnimboCloudUnintDlg::OnFinished() {
  ui::kill_timer(hwnd(), PROGRESS_TIMER);
  // The places entry goes, and the places bar is reset with it.
  client::RemoveExplorerEntry();
  // Slightly above 1 so that cutting to whole percent cannot leave 99; DrawProgressBar limits the
  // result to 100.
  shown_progress_ = 1.01f;
  state_ = 2;
  buttons_.SetButtonVisible(ID_FINISH, true);
  UpdateLayered();
}

void CnimboCloudUnintDlg::WaitForThread() {
  // True before an uninstallation was started and after an earlier wait, so closing can call this
  // in either state.
  if (!worker_.joinable()) return;
  // The thread has posted its end by now; a stuck step still never holds
  // the program open.
  if (worker_done_.valid() &&
      worker_done_.wait_for(std::chrono::milliseconds(THREAD_WAIT_LIMIT_MS)) == std::future_status::ready) {
    worker_.join();
  } else {
    worker_.detach();
  }
}

void CnimboCloudUnintDlg::EndDialog(int result) {
  if (ended_) return;
  // Set before anything is freed: OnCancel, OnOK and UpdateLayered return at once when they see
  // it.
  ended_ = true;
  result_ = result;
  watcher_.stop();
  ui::kill_timer(hwnd(), PROGRESS_TIMER);
  FreeImages();
  ui::post_message(hwnd(), ui::WM_NULL, 0, 0);  // wakes the loop
}

void CnimboCloudUnintDlg::OnCancel() {
  if (state_ == 1 || ended_) return;
  // Comes before the folder's rest is removed, to give the worker time to return first.
  WaitForThread();
  const bool finished = state_ == 2;
  EndDialog(ui::IDCANCEL);
  // Closing from the reason page removes nothing; only a finished uninstallation has a rest to
  // clear.
  if (finished) RemoveInstallFolderRest(paths_.install_path);
}

void CnimboCloudUnintDlg::OnOK() {
  if (state_ != 2 || ended_) return;
  const std::u16string entry = desktop_entry();
  if (!entry.empty()) {
    std::error_code ec;
    // The error_code form does not throw, so an entry that is missing or cannot be deleted does
    // not stop the closing.
    std::filesystem::remove(platform::utf16_to_utf8(entry), ec);
  }
  WaitForThread();
  EndDialog(ui::IDOK);
  RemoveInstallFolderRest(paths_.install_path);
}

void CnimboCloudUnintDlg::OnMinimize() {
  ui::show_window(hwnd(), ui::SW_MINIMIZE);
  // The lParam 257 means x = 257, y = 0, a point above every button, so the buttons see the
  // pointer as having left them.
  ui::post_message(hwnd(), ui::WM_MOUSEMOVE, 0, 257);
}

void CnimboCloudUnintDlg::OpenProductPage() {
  const std::optional<std::string> url =
      platform::current_install_config().value(platform::INSTALL_SECTION, platform::INSTALL_WEBSITE_URL);
  // Does nothing when the install configuration has no address.
  if (url && !url->empty()) ui::shell_open(platform::utf8_to_utf16(*url));
}

void CnimboCloudUnintDlg::DrawProgressBar(ui::dc& d) {
  client::DrawImage(BAR_FRAME, &d, bar_frame_.get());
  // Past 100 the pieces would run over the frame's end.
  const int percent = std::min(static_cast<int>(shown_progress_ * 100.0f), 100);
  // The cut to whole percent makes anything below 0.01 draw as an empty frame; 0.0133, the first
  // tick towards 0.04, draws 1 percent.
  if (percent == 0) return;
  client::DrawProgressBar(&d, BAR_LEFT, BAR_TOP, BAR_RIGHT - BAR_LEFT, percent, bar_left_.get(), bar_tile_.get(),
                          bar_right_.get());
}

void CnimboCloudUnintDlg::UpdateLayered() {
  // After EndDialog the pictures are gone, and a repaint still in the queue must not draw.
  if (!hwnd() || ended_) return;
  // update_layered_window works only on a window with this style, so it is put back if it was
  // lost.
  if (!(ui::get_window_ex_style(hwnd()) & ui::WS_EX_LAYERED))
    ui::set_window_ex_style(hwnd(), ui::get_window_ex_style(hwnd()) | ui::WS_EX_LAYERED);
  ui::memory_dc d(width_, height_);
  client::DrawImage(ui::RECT{0, 0, width_, height_}, &d, background_.get());
  switch (state_) {
    case 0:
      client::DrawImage(reason_rects_[static_cast<size_t>(reason_)], &d, reason_panels_[static_cast<size_t>(reason_)].get());
      client::DrawImage(REASON_TEXT, &d, reason_texts_[static_cast<size_t>(reason_)].get());
      break;
    case 1:
      client::DrawImage(PROGRESS_PICTURE, &d, progress_picture_.get());
      DrawProgressBar(d);
      break;
    default:
      client::DrawImage(PROGRESS_PICTURE, &d, progress_picture_.get());
      client::DrawImage(FINISH_CAPTION, &d, finish_caption_.get());
      DrawProgressBar(d);
      break;
  }
  // Drawn after the page's pictures so that the buttons lie on top of them.
  buttons_.Draw(&d, nullptr);
  client::DrawImage(LOGO, &d, logo_.get());
  const ui::SIZE size{width_, height_};
  // The null position leaves the window where the user dragged it; 255 adds no transparency beyond
  // the picture's own.
  ui::update_layered_window(hwnd(), nullptr, &size, d, ui::POINT{0, 0}, 255, true);
}

bool CnimboCloudUnintDlg::OnPageButton(ui::POINT pt) const {
  for (int i = 0; i < buttons_.GetCount(); ++i) {
    const client::CKeltoButton* b = buttons_.GetAt(i);
    // On the reason page hidden buttons count too, so a press on their place does not drag. Once
    // finished, ID_FINISH counts as well as ID_CANCEL.
    const bool on_page = state_ == 0 || b->command_id == ID_CANCEL || (state_ == 2 && b->command_id == ID_FINISH);
    if (on_page && b->rect.contains(pt)) return true;
  }
  return false;
}

bool CnimboCloudUnintDlg::PreTranslateMessage(ui::MSG& msg) {
  // The hook also sees messages of other windows, such as a message box; those pass untouched.
  if (!hwnd() || msg.hwnd != hwnd()) return false;
  switch (msg.message) {
    case ui::WM_KEYDOWN:
    case ui::WM_SYSKEYDOWN:
      return true;  // the keyboard never closes the dialog (Alt+F4 included)
    case WM_UNINSTALL_FINISHED:
      OnFinished();
      return true;
    case ui::WM_LBUTTONDOWN: {
      const ui::POINT p{ui::GET_X_LPARAM(msg.lParam), ui::GET_Y_LPARAM(msg.lParam)};
      if (OnPageButton(p)) break;
      ui::POINT screen = p;
      ui::client_to_screen(hwnd(), &screen);
      // Handing the press on as one on the caption lets the window manager move this window, which
      // has no caption. Non-client messages carry screen coordinates, hence the conversion.
      ui::send_message(hwnd(), ui::WM_NCLBUTTONDOWN, ui::HTCAPTION, ui::MAKELPARAM(screen.x, screen.y));
      return true;
    }
    default: break;
  }
  buttons_.RelayEvent(&msg);
  // False lets the message go on to on_message after the buttons have seen it.
  return false;
}

ui::LRESULT CnimboCloudUnintDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  // Tested outside the switch because a registered number is no constant and cannot be a case
  // label.
  if (msg == bring_to_front_message()) {
    if (ui::is_iconic(hwnd())) ui::show_window(hwnd(), ui::SW_RESTORE);
    ui::set_foreground_window(hwnd());
    return 0;
  }
  switch (msg) {
    case ui::WM_COMMAND:
      switch (ui::LOWORD(wp)) {
        case ID_CANCEL: OnCancel(); break;
        case ID_MINIMIZE: OnMinimize(); break;
        case ID_REASON_SPACE: OnReason(0); break;
        case ID_REASON_SPEED: OnReason(1); break;
        case ID_REASON_OTHER: OnReason(2); break;
        case ID_FEEDBACK:
        case ID_KEEP_USING: OpenProductPage(); break;
        case ID_UNINSTALL: OnUninstall(); break;
        case ID_FINISH: OnOK(); break;
        default: break;
      }
      return 0;
    case client::WM_UNINSTALLER_BUTTON_REPAINT: UpdateLayered(); return 0;
    // PreTranslateMessage consumes the message when it sees it, so this serves a delivery that
    // bypasses the hook.
    case WM_UNINSTALL_FINISHED: OnFinished(); return 0;
    case ui::WM_TIMER:
      if (wp == PROGRESS_TIMER) OnTimer();
      return 0;
    case ui::WM_SIZE:
      // Draws the current page again when the window returns from being minimized.
      if (wp == ui::SIZE_RESTORED) UpdateLayered();
      break;
    case ui::WM_SYSCOMMAND:
      // The low four bits of a system command are used by the system and must be masked off before
      // comparing. Returning 0 keeps default handling from closing the window while OnCancel
      // refuses.
      if ((wp & 0xFFF0) == ui::SC_CLOSE) {
        OnCancel();
        return 0;
      }
      break;
    case ui::WM_CLOSE: OnCancel(); return 0;
    case ui::WM_DESTROY:
      // Stops the posts to a window handle that is about to become invalid.
      watcher_.stop();
      break;
    default: break;
  }
  return window_base::on_message(msg, wp, lp);
}

}  // namespace uninstaller
