/*
 * Builds the main window, lays it out, paints it and takes it down. InitWindow runs the start-up
 * in an order that later steps depend on, and m_created then lets sizing and painting through.
 * Painting goes by bands and reads state that navigation sets, such as m_failed, m_loading and
 * m_zoomFrame; the list area also places two buttons as it is drawn. OnDestroy ends the threads
 * before releasing what they use, and the destructor covers what a window not fully set up leaves
 * behind.
 */
#include "client/mainwnd/main_wnd.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/app/account_file.h"
#include "client/app/app_log.h"
#include "client/app/large_icons.h"
#include "client/app/logic_events.h"
#include "client/app/main_window_factory.h"
#include "client/app/logic_services.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/reply_table.h"
#include "client/app/stat_client.h"
#include "client/base/support.h"
#include "client/base/sync_database.h"
#include "client/base/texts.h"
#include "client/mainwnd/download_jobs.h"
#include "client/mainwnd/paint_trace.h"
#include "client/transfer/record_wnd.h"
#include "client/tree/comp_tree_ex.h"
#include "client/kit/fonts.h"
#include "client/kit/thumb_item_renderer.h"
#include "client/kit/window_support.h"
#include "client/views/about_popups.h"
#include "client/views/float_wnd.h"
#include "client/views/list_details_items.h"
#include "client/views/limit_popups.h"
#include "client/views/tishi.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace client {

namespace fs = std::filesystem;

namespace {

constexpr char kRegistryKey[] = "Software\\NimboOru";
// The bands stack without gaps: the caption in rows 0 to 35, a line in row 36, the navigation bar
// from 37 to 71 and the list from 72. Changing one value means moving the ones below it.
constexpr int kCaptionBand = 36;
constexpr int kNavTop = 37;
constexpr int kNavBottom = 71;
constexpr int kListTop = 72;
constexpr int kStatusHeight = 32;
constexpr int kTransferPaneWidth = 325;
constexpr int kLeftPaneWidth = 141;
constexpr int kBorder = 5;
// The right end of the caption, which MainHitTest keeps out of the dragging area so that the
// caption buttons get their clicks.
constexpr int kCaptionButtonsWidth = 123;
constexpr UINT kFirstTool = 100;
constexpr UINT kRemoveDeletedMs = 2000;
// How long the exit waits for the cache workers and the update checks.
constexpr uint32_t kCacheWorkerLimitMs = 1000;

// Strings of the window.
constexpr uint32_t IDS_STATE_UPLOADING = 1014;
constexpr uint32_t IDS_TRANSFER_LIST = 141;
constexpr uint32_t IDS_TOTAL_PROGRESS = 1080;
constexpr uint32_t IDS_STATUS_LINK = 1043;
constexpr uint32_t IDS_SHARED_FOLDER = 1038;
constexpr uint32_t IDS_NO_MATCH = 151;
constexpr uint32_t IDS_BACK_TO_ROOT = 1112;
constexpr uint32_t IDS_CLOSE = 1000;

// The position in this table is the slot in SkinImages, and the code uses fixed slots: 4 in the
// caption, 6, 7 and 19 for the quota bar, 13 for the avatar, 14 for the grip. New pictures belong
// at the end, together with a larger kSkinImageCount.
constexpr const char16_t* kSkinTable[CMainWnd::kSkinImageCount] = {
    u"MainFrame/MainPanel/Toolbar/main_operating.png",
    u"MainFrame/MainPanel/Navigator_bkg.png",
    u"MainFrame/MainPanel/Toolbar/button_highlight.png",
    u"MainFrame/MainPanel/Toolbar/button_down.png",
    u"MainFrame/MainPanel/n_oru.png",
    u"MainFrame/logo.png",
    u"MainFrame/MainPanel/progress_fore.png",
    u"MainFrame/MainPanel/progress_back.png",
    u"MainFrame/MainPanel/ListView/item_bg_hover.png",
    u"MainFrame/MainPanel/ListView/item_bg_selected.png",
    u"MainFrame/MainPanel/ThumbView/file_progress.png",
    u"MainFrame/MainPanel/ThumbView/file_progress_frame.png",
    u"MainFrame/MainPanel/ThumbView/upload_bs.png",
    u"MainFrame/HeadLogo.png",
    u"MainFrame/MainPanel/traction_icon.png",
    u"MainFrame/n_error.png",
    u"MainFrame/MainPanel/ThumbView/n_error_icon.png",
    u"MainFrame/MainPanel/ThumbView/share.png",
    u"MainFrame/MainPanel/ThumbView/download_bs.png",
    u"MainFrame/MainPanel/progress_warning.png",
    u"MainFrame/Share/private.png",
    u"MainFrame/Share/public.png",
    u"MainFrame/Share/forbidden.png",
    u"MainFrame/MainPanel/ThumbView/pause.png",
};

// The "filetemp" samples of the type icons, as names: the theme answers
// from the name alone.
constexpr const char16_t* kTypeSamples[] = {
    u"a.txt", u"a.doc", u"a.docx", u"a.xls", u"a.xlsx", u"a.ppt", u"a.pptx", u"a.pdf", u"a.zip", u"a.rar",
    u"a.7z",  u"a.mp3", u"a.wav",  u"a.mp4", u"a.avi",  u"a.mkv", u"a.exe",  u"a.html", u"a.png", u"a.jpg",
    u"a.gif", u"a.bmp", u"a.iso",  u"a.apk", u"a.torrent", u"a"};

// One pixel high; the right end is not included.
void line(ui::dc* dc, int left, int right, int y, ui::COLORREF c) { dc->fill_rect(ui::RECT{left, y, right, y + 1}, c); }

// No clip means that everything is to be painted. Rectangles that only share an edge do not count
// as overlapping.
bool intersects(const ui::RECT& a, const ui::RECT* clip) {
  if (!clip) return true;
  return a.left < clip->right && clip->left < a.right && a.top < clip->bottom && clip->top < a.bottom;
}

// An empty path becomes "/", so callers with a possibly empty path have to test it beforehand.
std::u16string with_slash(std::u16string path) {
  if (path.empty() || path.back() != u'/') path += u'/';
  return path;
}

// An empty path or a file system error gives false, without an exception.
bool is_dir(const std::u16string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(fs::path(platform::utf16_to_utf8(path)), ec);
}

// Judges by whether the folder is there afterwards, so one that already existed counts as success.
bool make_dir(const std::u16string& path) {
  std::error_code ec;
  const fs::path p(platform::utf16_to_utf8(path));
  fs::create_directories(p, ec);
  return fs::is_directory(p, ec);
}

// A value that is absent and one that is empty read the same. InitFolders uses this when it stores
// an empty text to have the default chosen at the next start.
std::u16string reg_get(const char* name) {
  auto v = platform::reg_get_string(platform::registry_hive::current_user, kRegistryKey, name);
  return v ? platform::utf8_to_utf16(*v) : std::u16string();
}

void reg_set(const char* name, const std::u16string& value) {
  platform::reg_set_string(platform::registry_hive::current_user, kRegistryKey, name, platform::utf16_to_utf8(value));
}

// Cleared when the lookup fails, so callers see an empty text whether there is no manager or no
// such key.
std::u16string config_value(const std::u16string& key) {
  std::u16string value;
  if (CNimboMgr* mgr = CNimboMgr::Instance(); !mgr || !mgr->GetConfigValue(key, value)) value.clear();
  return value;
}

}  // namespace


// Gives the mount points where a folder can be tried, the root first. InitFolders takes the first
// one that works, so the order is a preference.
std::vector<std::u16string> writable_local_mounts() {
  // Local file systems only: no network, pseudo or read-only mounts.
  static const char* const kLocal[] = {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs", "reiserfs",
                                       "vfat", "exfat", "ntfs", "ntfs3", "fuseblk", "zfs", "overlay"};
  std::vector<std::u16string> out;
  std::ifstream mounts("/proc/self/mounts");
  std::string dev, dir, type, opts;
  std::string rest;
  while (mounts >> dev >> dir >> type >> opts) {
    // Skips the rest of the line, so that the next read starts at a device name again.
    std::getline(mounts, rest);
    bool local = false;
    for (const char* t : kLocal) local = local || type == t;
    // Looks for "ro" as the first option only. A mount with "rw,errors=remount-ro" is writable and
    // stays in.
    if (!local || opts.starts_with("ro,") || opts == "ro") continue;
    if (::access(dir.c_str(), W_OK) != 0) continue;
    std::u16string d = platform::utf8_to_utf16(dir);
    if (d == u"/") out.insert(out.begin(), d);
    else out.push_back(d);
  }
  return out;
}

// A work area no larger than the wanted size gives a window 50 pixels smaller than itself. If that
// is under 250 the fixed size is used: a width of 1000 would give 950, one of 280 would give 230
// and so becomes 820.
ui::SIZE InitialWindowSize(const ui::RECT& work) {
  ui::SIZE s{CMainWnd::kInitialWidth, CMainWnd::kInitialHeight};
  if (work.width() <= s.cx) {
    s.cx = work.width() - 50;
    if (s.cx < 250) s.cx = 820;
  }
  if (work.height() <= s.cy) {
    s.cy = work.height() - 50;
    if (s.cy < 250) s.cy = 570;
  }
  return s;
}

// Corners are tested before edges and edges before the caption, as the areas overlap. With W =
// 1000 the left border is x 0 to 4 and the right one starts at 996.
ui::LRESULT MainHitTest(ui::POINT pt, int W, int H, bool maximized) {
  const int x = pt.x, y = pt.y;
  if (y < kBorder) {
    if (x < kBorder) return ui::HTTOPLEFT;
    if (x > W - kBorder) return ui::HTTOPRIGHT;
    // A maximized window is not resized from its top edge, so these rows act as caption, or as
    // client area where the caption buttons are.
    if (!maximized) return ui::HTTOP;
    return x > W - kCaptionButtonsWidth ? ui::HTCLIENT : ui::HTCAPTION;
  }
  if (y > H - kBorder) {
    if (x <= 4) return ui::HTBOTTOMLEFT;
    if (x > W - kBorder) return ui::HTBOTTOMRIGHT;
    return ui::HTBOTTOM;
  }
  if (x < kBorder) return ui::HTLEFT;
  if (x > W - kBorder) return ui::HTRIGHT;
  if (y < kCaptionBand && x < W - kCaptionButtonsWidth) return ui::HTCAPTION;
  return ui::HTNOWHERE;  // the default handling
}

// Returns -1 when there is no progress to show: nothing queued, or as much done as queued.
// Otherwise the result is 0 to 100. 1 byte of 1000 would round to 0 and is shown as 1, and more
// done than queued is capped at 100.
int TotalProgressPercent(uint64_t done, uint64_t to_do) {
  if (done == to_do || to_do == 0) return -1;
  // done * 100 does not fit 64 bits for totals near 2^64.
  __extension__ using wide = unsigned __int128;
  const wide p = static_cast<wide>(done) * 100 / to_do;
  if (p == 0 && done > 0) return 1;
  return p > 100 ? 100 : static_cast<int>(p);
}

// One set of pictures for the class, not one per window, so the constructor and destructor of any
// CMainWnd empty it.
std::vector<std::unique_ptr<CGdiObj>>& CMainWnd::SkinImages() {
  static std::vector<std::unique_ptr<CGdiObj>> images;
  return images;
}

// Makes the picture slots, still empty, and takes a hold on the tree. m_treeHeld records that
// hold, so that it is given back once, by OnDestroy or by the destructor.
CMainWnd::CMainWnd(main_folder_sources folders)
    : m_sources(std::move(folders)), m_caption(this, this) {
  m_buttons.repaint_callback = this;
  m_buttons2.repaint_callback = this;
  SkinImages().clear();
  SkinImages().resize(kSkinImageCount);
  comp_tree_ex::acquire();
  m_treeHeld = true;
}

CMainWnd::~CMainWnd() {
  // The window goes first, while every member its handlers use still exists.
  if (hwnd()) destroy();
  StopListThread();
  if (m_hook) ui::remove_pretranslate_hook(m_hook);
  if (m_list) m_list->DeleteAllItems();
  m_list.reset();
  // The quota button holds plain pointers into SkinImages, so the buttons go before the pictures
  // are cleared.
  m_buttons.DeleteAll();
  m_buttons2.DeleteAll();
  if (m_watcher) m_watcher->stop();
  m_address.reset();
  SkinImages().clear();
  m_netMonitor.Stop();
  if (m_treeHeld) comp_tree_ex::release();
}

// The class is registered only if it is not yet, so a second window can be made. InitWindow adds
// the sizing styles later.
bool CMainWnd::CreateMainWindow(const ui::RECT& rect) {
  if (!ui::is_class_registered(MAIN_WINDOW_CLASS)) register_window_class(MAIN_WINDOW_CLASS);
  return create(MAIN_WINDOW_CLASS, 0, ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_CLIPCHILDREN, rect, nullptr) != nullptr;
}

// ---- start-up -------------------------------------------------------------------------------------

void CMainWnd::InitWindow() {
  if (auto icon = ui::load_image_resource("ICON", "128")) ui::set_window_icon(hwnd(), icon);

  // Kept in a member because OnGetMinMaxInfo also uses it as the smallest size the user can drag
  // to.
  m_initialSize = InitialWindowSize(ui::get_work_area());
  ui::move_window(hwnd(), 0, 0, m_initialSize.cx, m_initialSize.cy, true);
  ui::set_window_style(hwnd(), ui::get_window_style(hwnd()) | ui::WS_MAXIMIZEBOX);
  ui::set_window_style(hwnd(), ui::get_window_style(hwnd()) | ui::WS_MINIMIZEBOX);
  ui::set_window_style(hwnd(), ui::get_window_style(hwnd()) | ui::WS_THICKFRAME | ui::WS_SYSMENU);

  m_caption.OnCreate();
  ui::RECT client;
  ui::get_client_rect(hwnd(), &client);
  m_caption.OnSize(client.width(), client.height());
  m_buttons.capture_window = hwnd();
  m_buttons.command_target = hwnd();
  m_buttons2.capture_window = hwnd();
  m_buttons2.command_target = hwnd();
  CreateThumbLoader();

  LoadMainSkinImages();
  m_smallFont = make_ui_font(-1, false);
  CreateStatusLink();
  BuildToolbar();
  ComputeListRect();
  CreateTransferPane();
  CreateFileList();
  LoadAvatar();
  InitFolders();
  OpenRecordDb();
  CreateRecordHub();
  OnRestoreTasks(0, 0);
  BuildTypeIcons();
  CreatePopups();
  // Reads six strings with consecutive ids, 1014 to 1019, so m_stateTexts[0] belongs to the first
  // id. The ids must stay together and in order.
  for (uint32_t id = IDS_STATE_UPLOADING; id < IDS_STATE_UPLOADING + 6; ++id) m_stateTexts.push_back(ui::load_string(id));
  StartNetworkMonitor();
  ui::set_timer(hwnd(), TIMER_REMOVE_DELETED, kRemoveDeletedMs);
  // The thread takes the window handle once at its start, so it cannot be started before the
  // window exists.
  StartListThread();
  // An empty or non-numeric setting converts to 0 and leaves this off; any other number turns it
  // on.
  m_autoShutdown = std::strtol(platform::utf16_to_utf8(config_value(u"AutoShutDown")).c_str(), nullptr, 10) != 0;
  m_created = true;
  set_main_window(hwnd());
  ui::set_window_text(hwnd(), ui::load_string(IDS_PRODUCT_NAME));
}

// Replaces every slot. BuildToolbar hands out plain pointers to some of these pictures, so a later
// call would have to set the quota button's skin anew.
void CMainWnd::LoadMainSkinImages() {
  auto& images = SkinImages();
  images.clear();
  images.resize(kSkinImageCount);
  for (int i = 0; i < kSkinImageCount; ++i) images[static_cast<size_t>(i)] = LoadSkinImage(kSkinTable[i]);
}

// Added without KBF_VISIBLE, so the link stays hidden until SetPublicFolderFlag shows it.
void CMainWnd::CreateStatusLink() {
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  ui::RECT r{c.right - 60, c.bottom - 32 + 3, c.right, c.bottom - 3};
  // In a client area of 1000 by 600 the link ends up at x 930 to 990 and y 571 to 597. The anchor
  // below therefore keeps 10 pixels to the right and 3 to the bottom.
  r = ui::offset_rect(r, -10, 0);
  auto* link = m_buttons.AddButton(new CKeltoText(r, ui::load_string(IDS_STATUS_LINK), ID_STATUS_LINK,
                                                  KBF_FIRES_ON_RELEASE, false, 0xFF0000, 0xFF0000,
                                                  0xFF0000, 0x808080));
  m_anchors.push_back(anchor_entry{link, c.right - r.right, c.bottom - r.bottom, anchor_entry::KEEP_RIGHT_BOTTOM});
}

// Places the buttons for the width the window has now. Those on the right also get an anchor,
// which Relayout uses to move them along with the right edge.
void CMainWnd::BuildToolbar() {
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  const int W = c.width();
  UINT tool = kFirstTool;
  // Registers the tip under the next tool number, from 100 on, and notes which command the number
  // belongs to, so that Relayout can find the button again. The button needs its command id before
  // this call.
  auto add_tip = [&](CKeltoButton* b, uint32_t string_id) {
    m_caption.tooltip.add_tool(hwnd(), tool, b->rect, ui::load_string(string_id));
    m_tipToButton[tool] = b->command_id;
    return tool++;
  };
  // Stores the distance to the right edge: the search button, which ends at W - 39, keeps 39.
  auto right_anchor = [&](CKeltoButton* b) { m_anchors.push_back(anchor_entry{b, W - b->rect.right, 0, 1}); };
  const std::u16string panel = u"MainFrame/MainPanel/";

  // Starts disabled, like the forward button after it, because the history is still empty.
  // UpdateNavButtons changes that.
  auto* back = m_buttons.AddButton(new CImageButton2(KBF_VISIBLE | KBF_FIRES_ON_RELEASE | KBF_DISABLED, u"",
                                                     ui::RECT{74, 41, 96, 67}, ID_NAV_BACK, panel + u"back_normal.png",
                                                     panel + u"back_hover.png", panel + u"back_pressed.png",
                                                     panel + u"back_disabled.png", true, nullptr, nullptr));
  add_tip(back, 1005);
  auto* fwd = m_buttons.AddButton(new CImageButton2(
      KBF_VISIBLE | KBF_FIRES_ON_RELEASE | KBF_DISABLED, u"", ui::RECT{107, 41, 129, 67}, ID_NAV_FORWARD,
      panel + u"forward_normal.png", panel + u"forward_hover.png", panel + u"forward_pressed.png",
      panel + u"forward_disabled.png", true, nullptr, nullptr));
  add_tip(fwd, 1004);
  auto* refresh = m_buttons.AddButton(new CImageButton2(
      KBF_VISIBLE | KBF_FIRES_ON_RELEASE, u"", ui::RECT{W - 140, 42, W - 104, 68}, ID_REFRESH,
      panel + u"button_refresh_normal.png", panel + u"button_refresh_hover.png",
      panel + u"button_refresh_pressed.png", u"", true, nullptr, nullptr));
  add_tip(refresh, 1007);
  right_anchor(refresh);
  auto* upload = m_buttons.AddButton(new CKeltoButton1ImageHaveIndex(ui::RECT{W - 96, 42, W - 70, 68},
                                                                     KBF_VISIBLE | KBF_FIRES_ON_RELEASE,
                                                                     LoadSkinImage(panel + u"upload_btn.png"), 1, 2, 3,
                                                                     u"", ID_UPLOAD));
  add_tip(upload, 1006);
  right_anchor(upload);
  auto* search = m_buttons.AddButton(new CKeltoButton1ImageHaveIndex(ui::RECT{W - 65, 42, W - 39, 68},
                                                                     KBF_VISIBLE | KBF_FIRES_ON_RELEASE,
                                                                     LoadSkinImage(panel + u"search_btn.png"), 1, 2, 3,
                                                                     u"", ID_SEARCH));
  add_tip(search, 147);
  right_anchor(search);
  m_transButton = m_buttons.AddButton(new CTransBtn(ui::RECT{W - 35, 42, W - 9, 68}, u"",
                                                    panel + u"download_btn.png", panel + u"downloading_btn.png"));
  // Set before add_tip, which copies the command id into the tip table. The returned tool number
  // is kept because UpdateTotalProgress rewrites this tip.
  m_transButton->command_id = ID_TRANSFER_LIST;
  m_transTip = add_tip(m_transButton, IDS_TRANSFER_LIST);
  right_anchor(m_transButton);

  // Without the background picture the bar is 16 pixels high.
  const int bar_height = SkinImages()[7] ? SkinImages()[7]->GetHeight() : 16;
  m_quota = m_buttons.AddButton(new CProgressSizeBtn(ui::RECT{78, 14, 238, 14 + bar_height}));
  m_quota->SetSkin(SkinImages()[6].get(), SkinImages()[7].get(), SkinImages()[19].get(), m_smallFont);
  set_account_space_provider([] {
    const account_values v = current_account_values();
    account_space s;
    // Negative values become 0 first; cast directly they would turn into huge unsigned numbers.
    s.total = v.quota > 0 ? static_cast<uint64_t>(v.quota) : 0;
    s.used = v.used > 0 ? static_cast<uint64_t>(v.used) : 0;
    return s;
  });
  set_screen_name_provider([] { return current_account_values().screen_name; });

  // Has no place yet. DrawListArea sets its rectangle and shows it below the failure picture, and
  // it sends the same command as the refresh button in the toolbar.
  m_failRefresh = m_buttons.AddButton(new CImageButton2(KBF_VISIBLE | KBF_FIRES_ON_RELEASE, u"", ui::RECT{},
                                                        ID_REFRESH, panel + u"Refresh2.png", u"", u"", u"", true,
                                                        nullptr, nullptr));
  m_failRefresh->flags &= ~KBF_VISIBLE;
  // The font has to exist before the next button is made with it. DrawListArea measures with the
  // same font, so text and click area match.
  EnsureCaptionFont();
  m_backToRoot = m_buttons.AddButton(new CSelfFontTextBtn(ui::RECT{}, ui::load_string(IDS_BACK_TO_ROOT),
                                                          ID_BACK_TO_ROOT, KBF_FIRES_ON_RELEASE, false, 0xFF6600,
                                                          0xFF9800, 0xFF9800, 0x808080, g_captionFont));
  m_address = std::make_unique<CAddressWnd>(hwnd());
  // Relayout repeats these numbers when the window is resized, so a change has to be made in both
  // places.
  const ui::RECT bar{137, 41, W - 103, 69};
  m_address->Create(&bar);
}

// Needs m_listRect from ComputeListRect. A "ListViewStyle" of "2" starts in details mode, any
// other value in thumbnails.
void CMainWnd::CreateFileList() {
  m_list = std::make_unique<CListViewDUI>(true, this, hwnd(), this, true);
  if (config_value(u"ListViewStyle") == u"2") m_list->SetDetailsMode();
  m_list->Create(&m_listRect, kMainListId);
  m_list->SetFlags(m_list->GetFlags() | LV_DRAG_OUT | LV_ITEM_TIPS | LV_RECYCLE);
  auto* details = static_cast<CLVDUIListItems*>(m_list->GetDetailsItems());
  // The last column has no title and holds the state texts. RerunSearch puts the location in front
  // of it and counts on it being last, so a new column belongs before it.
  const std::pair<uint32_t, int> columns[] = {{135, 280}, {136, 100}, {137, 140}, {138, 100}, {0, 80}};
  for (const auto& [id, width] : columns) {
    std::u16string title = id ? ui::load_string(id) : std::u16string();
    details->InsertColumn(&title, width);
  }
  ui::post_message(hwnd(), WM_MAINWND_STARTED, 0, 0);
}

// Slot 13 shows the user's own picture if someone is signed in and the file in the user folder can
// be read as a picture; m_avatar tells which case holds.
void CMainWnd::LoadAvatar() {
  auto& images = SkinImages();
  std::string folder;
  const std::u16string file = !signed_in_account().empty() && ensure_user_folder(folder)
                                  ? platform::utf8_to_utf16(folder) + u"HeaderImage.jpg"
                                  : std::u16string();
  std::error_code ec;
  if (!file.empty() && fs::is_regular_file(fs::path(platform::utf16_to_utf8(file)), ec)) {
    auto avatar = std::make_unique<CGdiObj>(file);
    // A file that is there may still not decode, so the slot is replaced only once a picture came
    // out of it.
    if (avatar->picture()) {
      images[13] = std::move(avatar);
      m_avatar = true;
      return;
    }
  }
  m_avatar = false;
  // Loads the standard picture only into an empty slot.
  if (!images[13]) images[13] = LoadSkinImage(kSkinTable[13]);
}

// Reports the folder and asks the window to close. The close is posted, so InitFolders can return
// in the normal way instead of losing the window in the middle of the start-up.
void CMainWnd::FailFolders(const std::u16string& path) {
  app_log(platform::utf16_to_utf8(path) + " failed");
  ui::message_box(hwnd(), u"获取缓存路径失败！", ui::load_string(130), ui::MB_ICONERROR);
  ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0);
}

// Settles the download and cache folders, each from the stored value or else from a default that
// is then stored, makes the two folders inside the cache and starts watching the file cache.
void CMainWnd::InitFolders() {
  platform::reg_create_key(platform::registry_hive::current_user, kRegistryKey);
  // Values given to the constructor take the place of the real data root and mount list.
  std::u16string data_root = m_sources.data_root;
  if (data_root.empty()) get_data_root(data_root);
  const auto mounts = m_sources.local_mounts ? m_sources.local_mounts() : writable_local_mounts();
  // Goes through the mounts in order and returns the first folder that exists or can be made, or
  // an empty text if there is none.
  auto on_mounts = [&](const char16_t* name) -> std::u16string {
    for (const auto& m : mounts) {
      const std::u16string candidate = with_slash(m) + name;
      if (make_dir(candidate)) return candidate;
    }
    return {};
  };

  // Defaults follow the desktop: the user's download folder, and the cache
  // among the user's cached data, never in the install folder. A value the
  // user set stays.
  m_downloadFolder = reg_get("DownloadPath");
  if (m_downloadFolder.empty()) {
    m_downloadFolder = platform::utf8_to_utf16(platform::special_folder_path(platform::special_folder::downloads, false));
    if (m_downloadFolder.empty()) m_downloadFolder = with_slash(data_root) + u"NimboOruDownload";
    reg_set("DownloadPath", m_downloadFolder);
  }
  // Also reached with a stored folder that is no longer there, for instance on a disk not mounted
  // now. It is made again if possible, otherwise a mount is tried and the new place stored.
  if (!is_dir(m_downloadFolder) && !make_dir(m_downloadFolder)) {
    const std::u16string other = on_mounts(u"NimboOruDownload");
    if (!other.empty()) {
      m_downloadFolder = other;
      reg_set("DownloadPath", m_downloadFolder);
    }
  }
  if (!is_dir(m_downloadFolder)) {
    // Emptying the value makes the next start choose the default again instead of failing on the
    // same folder.
    reg_set("DownloadPath", u"");
    FailFolders(m_downloadFolder);
    return;
  }

  m_cacheFolder = reg_get("CachePath");
  if (m_cacheFolder.empty()) {
    const std::string cached = platform::special_folder_path(platform::special_folder::cache, false);
    // Three places are tried in turn: the user's cache folder, the data root and the local mounts.
    // With no cache folder known the path stays empty, make_dir fails on it and the data root is
    // next.
    m_cacheFolder = cached.empty() ? std::u16string() : with_slash(platform::utf8_to_utf16(cached)) + u"NimboOruCache";
    if (!make_dir(m_cacheFolder)) {
      m_cacheFolder = with_slash(data_root) + u"NimboOruCache";
      if (!make_dir(m_cacheFolder)) m_cacheFolder = on_mounts(u"NimboOruCache");
    }
    reg_set("CachePath", m_cacheFolder);
  }
  // The slash is added after storing, so the stored value has none of its own, and the names below
  // can simply be appended.
  m_cacheFolder = with_slash(m_cacheFolder);
  if (!is_dir(m_cacheFolder)) make_dir(m_cacheFolder);
  if (!is_dir(m_cacheFolder)) {
    reg_set("CachePath", u"");
    FailFolders(m_cacheFolder);
    return;
  }
  m_thumbCacheFolder = m_cacheFolder + u"ThumnCacho/";
  // Failing to make this folder or the file cache below is only reported; the start-up goes on.
  if (!make_dir(m_thumbCacheFolder)) ui::message_box(hwnd(), u"创建缩略图缓存失败！", ui::load_string(130), ui::MB_ICONERROR);
  m_fileCacheFolder = m_cacheFolder + u"FileCacho/";
  if (!make_dir(m_fileCacheFolder)) ui::message_box(hwnd(), u"创建文件缓存失败！", ui::load_string(130), ui::MB_ICONERROR);
  // A changed cached file goes back to the cloud path it was opened from.
  const ui::HWND self = hwnd();
  m_watcher = std::make_unique<cache_watcher>(
      m_fileCacheFolder,
      [self](std::u16string relative) {
        // "a/b.txt" is sent as "a\b.txt".
        std::replace(relative.begin(), relative.end(), u'/', u'\\');
        auto* path = new std::u16string(std::move(relative));
        // A posted text belongs to whoever handles the message. If the post fails nobody will, so
        // it is deleted here; texts still waiting when the window goes are freed in OnDestroy.
        if (!ui::post_message(self, WM_CACHE_FILE_CHANGED, reinterpret_cast<ui::WPARAM>(path), 0)) delete path;
      },
      [](const std::u16string& text) { app_log(platform::utf16_to_utf8(text)); });
  m_watcher->start();
}

// Brings the stored listings into the tree. Without a database or a tree nothing is loaded, and a
// failed read is only logged, so the start-up goes on.
void CMainWnd::OpenRecordDb() {
  SyncDatabase* db = SyncDatabase::instance();
  if (!db) return;
  comp_tree_ex* tree = comp_tree_ex::instance();
  if (!tree) return;
  const auto report = db->load_tree(*tree);
  if (!report.ok) app_log("failed to read record db");
}

// Registers the common icons ahead of the first listing. Samples that share an icon index are
// registered once.
void CMainWnd::BuildTypeIcons() {
  for (const char16_t* sample : kTypeSamples) GetIconIndex(sample, false);
  GetIconIndex(u"", true);
}

// Returns the icon's index, or -1 if there is none, and registers the pictures the first time an
// index turns up. A -1 is not remembered, so the next call asks again.
int CMainWnd::GetIconIndex(const std::u16string& name, bool folder) {
  if (folder) {
    if (m_folderIconIndex == -1) {
      m_folderIconIndex = GetTypeIconIndex(u"", true);
      if (m_folderIconIndex != -1) RegisterIcon(m_folderIconIndex, u"", true);
    }
    return m_folderIconIndex;
  }
  const int index = GetTypeIconIndex(name, false);
  if (index == -1 || m_seenIcons.count(index)) return index;
  m_seenIcons.insert(index);
  RegisterIcon(index, name, false);
  return index;
}

// The large drawer and the small icon go into the list under the same index, so an item needs only
// one number for both views. Uses m_list, which must exist by then.
void CMainWnd::RegisterIcon(int index, const std::u16string& name, bool folder) {
  m_list->AddIconDrawer(new CWin8_1LargeIconDrawer(GetJumboIconBitmap(index)), index);
  ui::image_ptr small = ui::file_type_icon(name, folder, 16);
  m_smallIcons[index] = small;
  m_list->AddSmallIcon(small, index);
}

// ---- layout ---------------------------------------------------------------------------------------

void CMainWnd::ComputeListRect() {
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  if (c.width() < 300) {
    m_initialSize = ui::SIZE{820, 570};
    ui::set_window_pos(hwnd(), nullptr, 0, 0, 820, 570, ui::SWP_NOMOVE | ui::SWP_NOZORDER);
    ui::get_client_rect(hwnd(), &c);
  }
  m_listRect.left = m_leftPaneShown ? kLeftPaneWidth : 1;
  m_listRect.top = kListTop;
  if (c.width() > 300) {
    // A shown transfer pane takes its 325 pixels from the right: a client area 1000 wide leaves
    // the list ending at 675, or at 999 without the pane.
    m_listRect.right = m_pane && m_pane->shown() ? c.right - kTransferPaneWidth : c.right - 1;
    m_listRect.bottom = c.bottom - kStatusHeight;
  }
}

// The list area is computed first because the list and the tips are placed by it.
void CMainWnd::Relayout() {
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  ComputeListRect();
  const ui::RECT left{0, kListTop, kLeftPaneWidth, c.bottom - kStatusHeight};
  m_leftPane.SetRect(&left);
  ApplyAnchors(ui::SIZE{c.width(), c.height()}, m_anchors);
  // Runs after ApplyAnchors, since each tip area is copied from its button's new rectangle.
  for (const auto& [tool, id] : m_tipToButton)
    if (CKeltoButton* b = m_buttons.FindButton(id)) m_caption.tooltip.set_tool_rect(hwnd(), tool, b->rect);
  const ui::RECT bar{137, 41, c.right - 103, 69};
  m_address->SetRect(&bar);
  m_list->SetRect(&m_listRect);
  m_list->Relayout();
  m_list->Invalidate();
  if (m_pane) {
    const ui::RECT pane = TransferPaneRect(c.width(), c.height());
    m_pane->SetRect(&pane);
  }
  SetTiShiTipArea(m_listRect);
  RepositionTiShiTip();
}

// Does nothing until the start-up is done. The caption hears of every size, also of minimizing,
// but the layout is redone only from 300 by 300 up, so a minimized window keeps its old one.
void CMainWnd::OnSize(ui::WPARAM type, int cx, int cy) {
  if (!m_created) return;
  // The size the window has now: the creation reports the size it was
  // created with, after the start-up has resized it.
  if (type != ui::SIZE_MINIMIZED) {
    ui::RECT c;
    ui::get_client_rect(hwnd(), &c);
    cx = c.width();
    cy = c.height();
  }
  ui::MSG m{hwnd(), ui::WM_SIZE, type, ui::MAKELPARAM(cx, cy), 0, {}};
  m_caption.RelayEvent(&m);
  if (type == ui::SIZE_MINIMIZED || cx < 300 || cy < 300) return;
  m_caption.OnSize(cx, cy);
  Relayout();
  ui::invalidate_rect(hwnd(), nullptr, false);
}

// A maximized window fills the work area, which leaves out the desktop's bars.
void CMainWnd::OnGetMinMaxInfo(ui::MINMAXINFO* info) {
  const ui::RECT work = ui::get_work_area();
  info->max_position = ui::POINT{work.left, work.top};
  info->max_size = ui::POINT{work.width(), work.height()};
  info->min_track_size = ui::POINT{m_initialSize.cx, m_initialSize.cy};
}

void CMainWnd::OnSysCommand(ui::WPARAM command) {
  // The system keeps the low four bits of this value for itself, so they are masked off before
  // comparing.
  const ui::WPARAM sc = command & 0xFFF0;
  if (sc == ui::SC_MAXIMIZE || sc == ui::SC_RESTORE) {
    const std::u16string text = ui::load_string(sc == ui::SC_MAXIMIZE ? 1002 : 1003);
    stat_client::instance().report_user_event("click", platform::utf16_to_utf8(text));
    ui::MSG m{hwnd(), ui::WM_SYSCOMMAND, command, 0, 0, {}};
    m_caption.RelayEvent(&m);
  }
  // Minimizing hides the window and ends here. The default handling would minimize it instead.
  if (sc == ui::SC_MINIMIZE) {
    ui::show_window(hwnd(), ui::SW_HIDE);
    return;
  }
  default_proc(ui::WM_SYSCOMMAND, command, 0);
}

// At index 0 of three entries back is disabled and forward enabled, at index 2 the reverse. With
// an empty history the index is below 0 and both are disabled.
void CMainWnd::UpdateNavButtons() {
  const int index = m_history.index();
  const int last = static_cast<int>(m_history.entries().size()) - 1;
  if (CKeltoButton* back = m_buttons.FindButton(ID_NAV_BACK)) {
    if (index > 0) back->flags &= ~KBF_DISABLED;
    else back->flags |= KBF_DISABLED;
    InvalidateRect(&back->rect);
  }
  if (CKeltoButton* fwd = m_buttons.FindButton(ID_NAV_FORWARD)) {
    if (index == last || index < 0) fwd->flags |= KBF_DISABLED;
    else fwd->flags &= ~KBF_DISABLED;
    InvalidateRect(&fwd->rect);
  }
}

// Shows the progress of the transfers on the toolbar button and in its tip. At -1 the tip returns
// to the plain name of the list.
void CMainWnd::UpdateTotalProgress() {
  if (!m_transButton) return;
  const transfer_byte_totals& totals = TransferByteTotals();
  const int percent = TotalProgressPercent(totals.done, totals.queued);
  m_transButton->progress = percent;
  std::u16string tip = ui::load_string(IDS_TRANSFER_LIST);
  if (percent >= 0) {
    tip = ui::load_string(IDS_TOTAL_PROGRESS) + platform::utf8_to_utf16(std::to_string(percent)) + u"%";
    if (CFloatWnd* float_wnd = FloatWindow()) float_wnd->SetProgress(percent);
  }
  m_caption.tooltip.set_tool_text(hwnd(), m_transTip, tip);
  InvalidateRect(&m_transButton->rect);
}

// ---- painting -------------------------------------------------------------------------------------

void CMainWnd::DrawCustom(ui::dc* dc, const ui::RECT* clip) {
  if (!m_created) return;
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  const int W = c.width(), H = c.height();
  auto& images = SkinImages();

  const ui::RECT caption{0, 0, W, kCaptionBand};
  if (intersects(caption, clip)) {
    dc->fill_rect(caption, ui::RGB(60, 166, 238));
    if (CGdiObj* logo = images[4].get())
      DrawImageAt(dc, (W - logo->GetWidth()) / 2, (kCaptionBand - logo->GetHeight()) / 2, logo);
    line(dc, 0, W, 1, ui::RGB(75, 209, 255));
  }
  if (intersects(ui::RECT{0, kCaptionBand, W, kCaptionBand + 1}, clip))
    line(dc, 0, W, kCaptionBand, ui::RGB(50, 156, 228));

  const ui::RECT nav{0, kNavTop, W, kNavBottom + 1};
  if (intersects(nav, clip)) {
    dc->fill_rect(ui::RECT{0, kNavTop, W, kNavBottom}, ui::RGB(238, 238, 238));
    line(dc, 0, W, 37, ui::RGB(121, 177, 214));
    line(dc, 0, W, 38, ui::RGB(213, 220, 224));
    line(dc, 0, W, 71, ui::RGB(224, 224, 224));
    m_address->Paint(dc, clip);
  }

  if (intersects(m_avatarBox, clip)) {
    dc->fill_rect(m_avatarBox, ui::RGB(255, 255, 255));
    if (CGdiObj* avatar = images[13].get()) {
      const ui::RECT inner{m_avatarBox.left + 1, m_avatarBox.top + 1, m_avatarBox.right - 1, m_avatarBox.bottom - 1};
      DrawImage(inner, dc, avatar);
    }
  }

  const ui::RECT status{0, H - kStatusHeight, W, H};
  if (intersects(status, clip)) {
    dc->fill_rect(status, m_sharedFolder ? ui::RGB(224, 241, 255) : ui::RGB(242, 242, 242));
    DrawStatusBar(dc);
  }
  if (m_pane && m_pane->shown()) m_pane->Draw(dc, clip);
  // Has to come before the buttons are drawn, because DrawListArea places the refresh button and
  // the link to the root and turns them on or off.
  if (m_started && intersects(m_listRect, clip)) {
    DrawListArea(dc);
    NoteListAreaPainted();
  }
  m_buttons.Draw(dc, clip);
  if (m_flyBall && m_flyBall->ball && intersects(m_flyBall->rect, clip)) DrawImage(m_flyBall->rect, dc, m_flyBall->ball.get());
}

// The list area's notes are loaded on first use, not at every paint.
CGdiObj* CMainWnd::NotePicture(const char16_t* skin_path) {
  // Indexing creates the slot on first use. One left empty is tried again at the next call.
  std::unique_ptr<CGdiObj>& slot = m_notePictures[skin_path];
  if (!slot) slot = LoadSkinImage(skin_path);
  return slot.get();
}

// Draws nothing if the picture cannot be had.
void CMainWnd::DrawCentred(ui::dc* dc, const char16_t* skin_path) {
  CGdiObj* picture = NotePicture(skin_path);
  if (!picture) return;
  const int x = m_listRect.left + (m_listRect.width() - picture->GetWidth()) / 2;
  const int y = m_listRect.top + (m_listRect.height() - picture->GetHeight()) / 2;
  DrawImageAt(dc, x, y, picture);
}

// Shows exactly one thing, and the order of the tests is the priority: zoom frame, failure,
// loading, items, empty folder, search without a match.
void CMainWnd::DrawListArea(ui::dc* dc) {
  const ui::RECT& r = m_listRect;
  if (m_zoomFrame) {
    dc->bit_blt(r.left, r.top, r.width(), r.height(), *m_zoomFrame, r.left, r.top);
    return;
  }
  // Both buttons are hidden first, so that each is visible only if the branch it belongs to turns
  // it on again in this paint.
  m_failRefresh->flags &= ~KBF_VISIBLE;
  m_backToRoot->flags &= ~KBF_VISIBLE;
  if (m_failed) {
    CGdiObj* superman = NotePicture(u"MainFrame/n_superman.png");
    CGdiObj* text = NotePicture(u"MainFrame/n_txt_error.png");
    if (!superman || !text) return;
    const int top = r.top + (r.height() - superman->GetHeight()) / 2 - 50;
    DrawImageAt(dc, r.left + (r.width() - superman->GetWidth()) / 2, top, superman);
    const int text_top = top + superman->GetHeight() + 5;
    DrawImageAt(dc, r.left + (r.width() - text->GetWidth()) / 2, text_top, text);
    const int left = r.left + (r.width() - 106) / 2;
    // A click area of 106 by 40 pixels, centred, that starts 50 pixels below the top of the error
    // text.
    m_failRefresh->rect = ui::RECT{left, text_top + 50, left + 106, text_top + 90};
    m_failRefresh->flags |= KBF_VISIBLE;
    return;
  }
  if (m_loading) {
    DrawCentred(dc, u"MainFrame/n_loading.png");
    return;
  }
  if (m_list->GetItemCount() > 0) {
    // Search results show the keyword in their names.
    if (CThumbItemRenderer* renderer = m_list->GetRenderer())
      renderer->SetKeyword(search_mode() ? m_address->keyword : std::u16string());
    m_list->Draw(dc, &r, true);
    return;
  }
  if (!m_address->caption_mode) {
    DrawCentred(dc, u"MainFrame/n_file_null.png");
    return;
  }
  // No search match: the note, the link back and "？", centred together.
  const std::u16string note = ui::load_string(IDS_NO_MATCH), mark = u"？";
  ui::font_ptr old = dc->select_font(g_captionFont);
  const ui::SIZE a = dc->text_extent(note), b = dc->text_extent(m_backToRoot->text), q = dc->text_extent(mark);
  // The three parts stand 3 and 1 pixels apart. Widths of 120, 60 and 16 make 200; in a list 800
  // wide the line then starts at (800 - 200 - 10) / 2 = 295.
  const int total = a.cx + 3 + b.cx + 1 + q.cx;
  int x = r.left + (r.width() - total - 10) / 2;
  const int y = r.top + (r.height() - a.cy) / 2;
  dc->set_text_color(ui::RGB(0, 0, 0));
  ui::RECT t{x, y, x + a.cx, y + a.cy};
  dc->draw_text(note, &t, ui::DT_SINGLELINE | ui::DT_NOPREFIX);
  x += a.cx + 3;
  // The link is only placed here, by its measured text; m_buttons.Draw paints it afterwards.
  m_backToRoot->rect = ui::RECT{x, y, x + b.cx, y + b.cy};
  m_backToRoot->flags |= KBF_VISIBLE;
  x += b.cx + 1;
  t = ui::RECT{x, y, x + q.cx, y + q.cy};
  dc->draw_text(mark, &t, ui::DT_SINGLELINE | ui::DT_NOPREFIX);
  dc->select_font(old);
}

// A text from BuildStatusText that starts with "#" stands for one selected item, whose details are
// looked up now; other texts are drawn as they are. After a failed listing only the grip and the
// top line appear.
void CMainWnd::DrawStatusBar(ui::dc* dc) {
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  const int H = c.height(), W = c.width();
  if (!m_failed) {
    ui::RECT text{15, H - kStatusHeight, W, H};
    ui::font_ptr old = dc->select_font(EnsureUiFont());
    dc->set_text_color(ui::RGB(31, 93, 175));
    const UINT one_line = ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_NOPREFIX;
    if (!m_statusText.empty() && m_statusText[0] == u'#') {
      const std::string digits = platform::utf16_to_utf8(m_statusText.substr(1));
      // Accepts only digits and at most eight of them, so stoi can neither throw nor overflow.
      // Anything else gives -1 and draws no details.
      const int index = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
                                digits.size() < 9
                            ? std::stoi(digits)
                            : -1;
      // The index was noted when the text was built and the list may have changed since, so it is
      // checked against the present count.
      const FileItemData* data = index >= 0 && index < m_list->GetItemCount() ? ItemData(index) : nullptr;
      if (data) {
        const bool folder = data->kind == KIND_FOLDER;
        std::u16string head = folder ? u"文件夹：" : u"文件：";
        head += u" ";
        ui::RECT r = text;
        r.right = r.left + dc->text_extent(head).cx;
        dc->draw_text(head, &r, one_line);
        r.left = r.right;
        // The name gets 50 pixels less when the shared folder notice needs room at the right end.
        r.right = r.left + (m_sharedFolder ? 330 : 380);
        const std::u16string name = m_list->GetItemText(index);
        dc->draw_text(name, &r, one_line | ui::DT_END_ELLIPSIS);
        // The next field starts 30 pixels after the name as drawn: a short name counts with its
        // own width, a cut one with the width of its field.
        r.left += std::min(dc->text_extent(name).cx, r.width()) + 30;
        if (!folder) {
          r.right = r.left + 130;
          dc->draw_text(u"大小：" + format_size_text(data->size, false), &r, one_line | ui::DT_END_ELLIPSIS);
          r.left = r.right + 30;
        }
        r.right = W;
        dc->draw_text(u"修改日期：" + data->mtime, &r, one_line);
      }
    } else if (!m_statusText.empty()) {
      dc->draw_text(m_statusText, &text, one_line);
    }
    if (m_sharedFolder) {
      const CKeltoButton* link = m_buttons.FindButton(ID_STATUS_LINK);
      // Ends the notice to the left of the link. With a link 60 wide that is W - 75, while the
      // link itself starts at W - 70.
      ui::RECT r{0, H - kStatusHeight, W - 13 - (link ? link->rect.width() + 2 : 0), H};
      dc->set_text_color(ui::RGB(129, 141, 161));
      dc->draw_text(ui::load_string(IDS_SHARED_FOLDER), &r, one_line | ui::DT_RIGHT);
    }
    dc->select_font(old);
  }
  if (CGdiObj* grip = SkinImages()[14].get())
    DrawImageAt(dc, W - grip->GetWidth() - 2, H - grip->GetHeight() - 2, grip);
  line(dc, 0, W, H - kStatusHeight, ui::RGB(218, 220, 221));
}

// ---- messages -------------------------------------------------------------------------------------

void CMainWnd::InvalidateRect(const ui::RECT* rect) {
  if (hwnd()) ui::invalidate_rect(hwnd(), rect, false);
}

// Every thread is ended (within its limit) before what it uses goes.
void CMainWnd::OnDestroy() {
  // The three waits follow one another, so with a limit of 1000 ms each they can add up to three
  // seconds.
  StopCachePrune(kCacheWorkerLimitMs);
  WaitCacheCleaners(kCacheWorkerLimitMs);
  WaitUpdateChecks(kCacheWorkerLimitMs);
  if (m_watcher) m_watcher->stop();
  m_netMonitor.Stop();
  DeleteTrayIcon();
  stat_client::instance().report_user_event("click", platform::utf16_to_utf8(ui::load_string(IDS_CLOSE)));
  // Requests already with the logic are cancelled before the decoder stops.
  if (m_thumbs) {
    m_thumbs->Reset();
    m_thumbs->StopDecoder(CThumbLoader::DECODER_JOIN_LIMIT_MS);
  }
  // The jobs are joined: they post to this window and use the reply table.
  CFolderDownloadJobs::Instance().StopAll(true);
  // Wakes every waiter of the reply table, the GetList thread's included.
  reply_table_signal_all();
  // The thread reads the reply table, so it has to be joined before the table is cleared on the
  // next line.
  StopListThread();
  reply_table_clear();
  DestroyRecordHub();
  m_flyBall.reset();
  // Clearing the flag keeps the destructor from giving the tree back a second time.
  if (m_treeHeld) {
    comp_tree_ex::release();
    m_treeHeld = false;
  }
  // Payloads posted to this window and not handled yet.
  ui::MSG m;
  for (UINT msg : {WM_SHOW_TIP_TEXT, WM_NAVIGATE_SELECT, WM_UPLOAD_FILES, WM_DRAGOUT_TARGET, WM_REDRAW_ITEM,
                   WM_FOLDER_FILES, WM_CACHE_FILE_CHANGED})
    while (ui::peek_message(&m, hwnd(), msg, msg, ui::PM_REMOVE)) FreePostedPayload(m.message, m.wParam, m.lParam);
  // Another window may have become the main one in the meantime; its entry is left alone.
  if (main_window() == hwnd()) set_main_window(nullptr);
  set_account_space_provider(nullptr);
  set_screen_name_provider(nullptr);
  ui::post_quit_message(0);
}

// Deletes the object only if create_cloud_main_window made it. Any other CMainWnd belongs to the
// code that created it.
void CMainWnd::on_final_message() {
  if (m_ownsSelf) delete this;
}

// ---- request ids ----------------------------------------------------------------------------------

uint64_t CMainWnd::NextRequestId() {
  std::lock_guard<std::mutex> lock(m_idLock);
  return m_nextId++;
}

// Counts separately from NextRequestId and does not take its lock, so the two series can give
// equal numbers.
uint64_t CMainWnd::NextUiRequestId() { return m_nextUiId++; }

// The function holds copies of the column and direction, so it stays valid without the window but
// does not follow later changes. Each sort asks for a new one.
std::function<bool(const CListItem*, const CListItem*)> CMainWnd::SortLess() const {
  const int column = m_sortColumn;
  const bool ascending = m_sortAscending;
  return [column, ascending](const CListItem* a, const CListItem* b) { return SortItemsLess(a, b, column, ascending); };
}

// ---- factory --------------------------------------------------------------------------------------

ui::HWND create_cloud_main_window(const ui::RECT& rect) {
  auto* wnd = new CMainWnd();
  if (!wnd->CreateMainWindow(rect)) {
    delete wnd;
    return nullptr;
  }
  // Set only after creation has succeeded. Until then on_final_message does not delete the object,
  // which leaves the delete above as the only one if creation fails.
  wnd->m_ownsSelf = true;
  return wnd->hwnd();
}

}  // namespace client
