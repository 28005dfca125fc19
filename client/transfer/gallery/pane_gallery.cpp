/*
 * Hosts a transfer pane in a bare window and feeds it sample records. The window passes its
 * messages to the pane through a pretranslate hook, its paints and commands through on_message.
 * The pane's requests go to the sample owner, which edits the task records it holds; the pane has
 * plain pointers to them, so a row leaves the pane before its record is freed. The headless
 * helpers move the pointer and capture the window, settling the message queue so that the result
 * is complete.
 */
#include "client/transfer/gallery/pane_gallery.h"

#include "client/kit/window_support.h"
#include "platform/ui/backend.h"
#include "platform/ui/dc.h"
#include "platform/ui/message_queue.h"

namespace pane_gallery {

using namespace client;

namespace {

const char16_t kClass[] = u"kova_pane_gallery";

struct sample_row {
  const char16_t* name;
  int kind;
  int status;
  int64_t size;
  int64_t done;
  // A percentage on running and paused rows (3150000 of 8400000 bytes is 37), the error code on
  // failed ones.
  int32_t progress_or_error;
  // Zero means the row gets no meter.
  uint32_t speed;  // bytes per second fed to its meter
};
// One of each look: running both ways, waiting, paused, failed with a
// known and an unknown error, a long name cut short.
constexpr sample_row kRows[] = {
    {u"年度报告-最终版.pdf", TASK_UPLOAD, TASK_RUNNING, 8400000, 3150000, 37, 420000},
    {u"holiday-photos-2026.zip", TASK_DOWNLOAD, TASK_RUNNING, 734003200, 513802240, 70, 2300000},
    {u"设计稿合集.psd", TASK_UPLOAD, TASK_WAITING, 52428800, 0, 0, 0},
    {u"会议记录.docx", TASK_DOWNLOAD, TASK_PAUSED, 1258291, 419430, 33, 0},
    {u"备份.tar.gz", TASK_UPLOAD, TASK_FAILED, 2147483648, 0, 50701, 0},
    {u"视频素材.mov", TASK_DOWNLOAD, TASK_FAILED, 98566144, 0, 12345, 0},
    {u"a very long file name that the row has to cut short with an ellipsis.txt", TASK_UPLOAD, TASK_RUNNING,
     20480, 5120, 25, 1024},
};

struct sample_finished {
  const char16_t* cloud;
  const char16_t* local;
  int kind;
  int64_t size;
  const char16_t* time;
};
constexpr sample_finished kFinished[] = {
    {u"/文档/季度总结.xlsx", u"/home/u/文档/季度总结.xlsx", TASK_UPLOAD, 245760, u"14:02:37"},
    {u"/照片/IMG_2041.jpg", u"/home/u/下载/IMG_2041.jpg", TASK_DOWNLOAD, 3355443, u"13:58:10"},
    {u"/音乐/专辑.flac", u"/home/u/下载/专辑.flac", TASK_DOWNLOAD, 1288490189, u"2026-12-15 21:44"},
    {u"/readme.txt", u"/home/u/readme.txt", TASK_UPLOAD, 812, u"2026-11-30 08:05"},
};

}  // namespace

// ---- the host window ---------------------------------------------------------------------------

pane_window::pane_window(const ui::RECT& screen_rect, right_part_parts parts, bool quit_on_close)
    : quit_on_close_(quit_on_close) {
  register_window_class(kClass);
  create(kClass, 0, ui::WS_POPUP | ui::WS_MINIMIZEBOX, screen_rect, nullptr, u"Transfer pane gallery");
  // The handle exists only after create, so the pane is built second; messages that arrive during
  // create find pane_ null, hence the checks in on_message.
  parts.owner = hwnd();
  pane_ = std::make_unique<CRightPartWnd>(std::move(parts));
  const ui::RECT r{0, 0, screen_rect.width(), screen_rect.height()};
  pane_->Create(&r);
  pane_->SetShown(true);
  // Returning true consumes the message: Settle then neither translates nor dispatches it.
  hook_ = ui::add_pretranslate_hook([this](ui::MSG& m) {
    if (!hwnd() || !pane_ || m.hwnd != hwnd()) return false;
    return pane_->RelayEvent(&m);
  });
  ui::show_window(hwnd(), ui::SW_SHOW);
}

pane_window::~pane_window() {
  // The hook captures this and reads pane_, so it goes first; the pane goes before the window it
  // was given as owner.
  if (hook_) ui::remove_pretranslate_hook(hook_);
  pane_.reset();
  if (hwnd()) destroy();
}

void pane_window::Settle() {
  ui::MSG m;
  // The cap of 1000 messages ends the loop even if handlers keep posting new ones.
  for (int round = 0; round < 1000 && ui::peek_message(&m, nullptr, 0, 0, ui::PM_REMOVE); ++round) {
    if (m.message == ui::WM_QUIT) break;
    if (ui::run_pretranslate_hooks(m)) continue;
    ui::translate_message(&m);
    ui::dispatch_message(&m);
  }
  // A handled message may have destroyed the window.
  if (hwnd()) ui::redraw_window(hwnd());
}

ui::LRESULT pane_window::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_ERASEBKGND:
      // Claims the background as erased, since the pane draws over the whole client area.
      return 1;
    case ui::WM_PAINT: {
      ui::paint_dc pd(hwnd());
      const ui::RECT clip = pd.paint_rect();
      if (pane_) pane_->Draw(&pd, &clip);
      return 0;
    }
    case ui::WM_COMMAND:
      if (pane_) pane_->OnCommand(static_cast<UINT>(ui::LOWORD(wp)));
      return 0;
    case ui::WM_DESTROY:
      if (quit_on_close_) ui::post_quit_message(0);
      break;
  }
  return window_base::on_message(msg, wp, lp);
}

bool write_headless_screenshot(pane_window& window, const std::filesystem::path& png) {
  window.Settle();
  if (!window.hwnd()) return false;
  auto shown = ui::window_content(window.hwnd());
  return shown && shown->write_png(png.string());
}

void hover_row_button(pane_window& window, int index) {
  CListViewDUI& list = window.pane().running();
  ui::RECT row, view;
  list.GetCurrentMode()->GetItemWindowRect(&row, index);
  list.GetViewRect(&view);
  // The pointer enters the row first, then moves to the button, with each move handled before the
  // next. In a view 560 wide the button point is 518 right of the row's left edge.
  for (ui::POINT p : {ui::POINT{row.left + 60, row.top + 20}, ui::POINT{row.left + view.width() - 42, row.top + 21}}) {
    ui::client_to_screen(window.hwnd(), &p);
    ui::headless::mouse_move(p);
    window.Settle();
  }
}

// ---- the sample owner --------------------------------------------------------------------------

sample_owner::sample_owner() : speeds_([this] { return tick_; }) {}

// Expects an empty records_: the speed loop pairs records_[i] with kRows[i] by index.
void sample_owner::Fill(CRightPartWnd& pane) {
  pane_ = &pane;
  int64_t id = 100;
  for (const sample_row& row : kRows) {
    auto r = MakeTaskRecord(row.kind, ++id, std::u16string(u"/云端/") + row.name, std::u16string(u"/home/u/") + row.name,
                            row.size);
    r->set_status(row.status);
    r->bytes_done = row.done;
    r->progress_or_error = row.progress_or_error;
    if (row.speed) speeds_.Add(*r);
    // The pane keeps the raw pointer; moving the unique_ptr into records_ leaves the record's
    // address unchanged.
    pane.AddTaskItem(row.name, r.get());
    records_.push_back(std::move(r));
  }
  // Two seconds of steady transfer on the fixed clock.
  for (int step = 0; step < 80; ++step) {
    tick_ += CSpeedTracker::SLOT_MS;
    for (size_t i = 0; i < records_.size(); ++i) {
      // Forty steps make a second, so 420000 bytes per second is fed as 10500 a step. The division
      // truncates: 1024 gives 25 a step, or 1000 per second.
      if (kRows[i].speed) speeds_.AddBytes(records_[i]->task_id, kRows[i].speed / 40);
    }
  }
  // Ids run on from the seven task rows (101 to 107), so these get 108 to 111. Ownership of these
  // records passes to the pane.
  for (const sample_finished& f : kFinished) {
    auto record = std::make_unique<FinishRecord>();
    record->task_id = ++id;
    record->cloud_path = f.cloud;
    record->local_path = f.local;
    record->kind = f.kind;
    record->size = f.size;
    record->finish_time = f.time;
    pane.AddFinishItem(std::move(record));
  }
  pane.finished().Relayout();
  pane.UpdatePauseAllText();
}

// Path and kind must both match, as one path may be uploaded and downloaded; the first match is
// removed and an unknown path changes nothing.
void sample_owner::CancelTaskByPath(const std::u16string& path, int kind) {
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i]->cloud_path() != path || records_[i]->kind != kind) continue;
    if (pane_) pane_->RemoveTaskItem(records_[i]->task_id);
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// Starts over from zero; clearing progress_or_error also drops the old error code.
void sample_owner::OnTaskRequeued(TaskRecord* record) {
  record->set_status(TASK_WAITING);
  record->progress_or_error = 0;
  record->bytes_done = 0;
}

void sample_owner::OnTaskPaused(TaskRecord* record) { record->set_status(TASK_PAUSED); }

// Goes back to waiting, not running, and keeps the bytes and progress reached so far.
void sample_owner::OnTaskResumed(TaskRecord* record) { record->set_status(TASK_WAITING); }

}  // namespace pane_gallery
