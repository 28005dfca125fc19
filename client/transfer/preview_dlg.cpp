/*
 * Drives the picture viewer from timers and window messages. ShowNextImage and ShowPrevImage
 * switch m_shownPath at once and leave the path in m_pendingPath; the next TIMER_PENDING tick
 * looks up and decodes the picture, so of several steps between two ticks just the last is
 * decoded. m_table keeps the file and hash learned for each path, filled by requests, by that tick
 * and by OnPreviewImage. Painting falls back from m_large to m_small to the m_gif animation.
 * Create has to come before anything that needs a window, because OnInitDialog sets up the layout,
 * the buttons and the timer.
 */
#include "client/transfer/preview_dlg.h"

#include <cairo.h>

#include <algorithm>
#include <utility>

#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/screen_capture.h"

namespace client {

namespace {

constexpr char16_t kClassName[] = u"NimboPreViewDlg";
constexpr uint32_t IDS_DOWNLOAD_TIP = 1009;
constexpr uint32_t IDS_DELETE_TIP = 1010;
constexpr uint32_t IDS_CLOSE_TIP = 1000;
constexpr uint32_t IDS_NO_PICTURES_LEFT = 1024;
constexpr uint32_t IDS_NO_NEXT = 1064;
constexpr uint32_t IDS_NO_PREVIOUS = 1065;
constexpr uint32_t IDS_QUEUED = 1066;
constexpr UINT kTipMs = 3000;
constexpr int kSideMargin = 90;
// The top margin and the bottom bar also bound the area in which a click steps to another picture,
// so changing them moves more than the picture box.
constexpr int kTopMargin = 50;
constexpr int kBottomBar = 60;

// A path without a separator comes back whole, and one that ends in a separator gives an empty
// name.
std::u16string leaf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool equal_no_case(const std::u16string& a, const std::u16string& b) {
  // Only A to Z are folded; letters outside ASCII have to match exactly. The size test comes first
  // because std::equal reads as many characters from b as a has.
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

// A large thumbnail is a picture of the service's; decoded within bounds.
ui::image_limits large_limits() {
  ui::image_limits l;
  l.max_side = 8192;
  // This is 16,777,216 pixels, so a picture with a side of 8192 reaches it when the other side is
  // 2048.
  l.max_pixels = 4096LL * 4096;
  l.max_frames = 64;
  l.max_bytes = 128LL * 1024 * 1024;
  return l;
}

// The picture's name above it changes with the picture.
void repaint_name(ui::HWND hwnd) {
  if (!hwnd) return;
  ui::RECT c;
  ui::get_client_rect(hwnd, &c);
  // The same strip in which Paint draws the name; the two have to change together, or part of the
  // old name stays on screen.
  const ui::RECT name{0, 10, c.width(), 40};
  ui::invalidate_rect(hwnd, &name, false);
}

// Answers null for an empty path, a failed decode and an empty picture alike, so callers can treat
// null as "nothing to show yet".
std::unique_ptr<CGdiObj> load_large(const std::u16string& file) {
  if (file.empty()) return nullptr;
  ui::image_ptr picture = ui::image::from_file(platform::utf16_to_utf8(file), large_limits());
  if (!picture || picture->empty()) return nullptr;
  auto image = std::make_unique<CGdiObj>();
  image->Attach(picture, file);
  return image;
}

}  // namespace

ui::RECT PreviewPictureBox(int width, int height) {
  ui::RECT a{kSideMargin, kTopMargin, width - kSideMargin, height - kBottomBar};
  // With room to spare the box is a fixed 800 x 600, centred in the area between the margins. A
  // 1920 x 1080 client leaves an area of 1740 x 970 and gives a box from (560, 235) to (1360,
  // 835).
  if (a.height() > 600 && a.width() > 800) {
    const int x = a.left + (a.width() - 800) / 2, y = a.top + (a.height() - 600) / 2;
    return ui::make_rect(x, y, 800, 600);
  }
  if (a.height() <= 600) a = ui::RECT{a.left, a.top + 2, a.right, a.bottom - 2};
  if (a.width() <= 800) a = ui::RECT{a.left + 2, a.top, a.right - 2, a.bottom};
  // Otherwise the box is the largest 4:3 shape that fits. A client of 800 x 600 leaves 616 x 486
  // after the 2-pixel insets; 486 * 4 / 3 = 648 is more than 618, so the width decides and the box
  // becomes 616 x 462, starting at (92, 64).
  if (a.height() * 4 / 3 > a.width() + 2) {
    const int h = a.width() * 3 / 4;
    const int y = a.top + (a.height() - h) / 2;
    return ui::RECT{a.left, y, a.right, y + h};
  }
  // Here the height decides: a client of 1280 x 600 leaves 1100 x 486, which gives a width of 648
  // starting at x = 316.
  const int w = a.height() * 4 / 3;
  const int x = a.left + (a.width() - w) / 2;
  return ui::RECT{x, a.top, x + w, a.bottom};
}

ui::RECT PreviewImageRect(const ui::RECT& box, const ui::RECT& client, int img_w, int img_h, bool small) {
  if (img_w <= 0 || img_h <= 0) return ui::RECT{};
  // 64-bit values keep the products of two side lengths below from overflowing.
  int64_t w = img_w, h = img_h;
  // Both tests need the other side to be under 100, so a 100 x 100 image is not enlarged. In an
  // 800 x 600 box, 100 x 50 becomes 800 x 400 and 60 x 100 becomes 360 x 600.
  if (small && img_w == 100 && img_h < 100) {
    w = box.width();
    h = int64_t{img_h} * box.width() / 100;
  } else if (small && img_h == 100 && img_w < 100) {
    h = box.height();
    w = int64_t{img_w} * box.height() / 100;
  }
  // This also catches small images that were just enlarged: 100 x 90 grows to 800 x 720 in an 800
  // x 600 box and is then cut back to 666 x 600.
  if (w > box.width() || h > box.height()) {
    // Whichever side is tighter sets the scale.
    if (w * box.height() > h * box.width()) {
      h = h * box.width() / w;
      w = box.width();
    } else {
      w = w * box.height() / h;
      h = box.height();
    }
  }
  const int x = client.left + (client.width() - static_cast<int>(w)) / 2;
  const int y = client.top + (client.height() - static_cast<int>(h)) / 2;
  return ui::make_rect(x, y, static_cast<int>(w), static_cast<int>(h));
}

// The path is stored as shown and as pending, so the first timer tick loads it like any later
// step. The list's image is only borrowed.
CPreViewDlg::CPreViewDlg(const std::u16string& path, CGdiObj* current, ui::HWND parent, preview_services services)
    : m_services(std::move(services)), m_parent(parent), m_pendingPath(path), m_shownPath(path), m_small(current) {}

CPreViewDlg::~CPreViewDlg() {
  // The window has to go while this object is still a CPreViewDlg; once the base destructor runs,
  // messages no longer reach this class's on_message.
  if (hwnd()) destroy();
}

bool CPreViewDlg::Create() {
  ui::window_class cls;
  cls.name = kClassName;
  if (!ui::register_class(cls)) return false;
  // Maximised: the work area, over a copy of what the screen showed there.
  const ui::RECT area = ui::get_work_area();
  // Captured before the window is created, or the viewer would appear in its own backdrop.
  m_capture = ui::capture_screen(area);
  if (!create(kClassName, ui::WS_EX_TOOLWINDOW, ui::WS_POPUP, area, m_parent, u"PreView")) return false;
  OnInitDialog();
  return true;
}

int CPreViewDlg::DoModal() {
  // -1 tells the caller that no window could be made and no loop was run.
  if (!Create()) return -1;
  return ui::run_dialog(hwnd(), m_parent);
}

void CPreViewDlg::Close() {
  if (!hwnd()) return;
  // Outside a modal loop the window simply goes.
  if (!ui::end_dialog(hwnd(), ui::IDOK)) destroy();
}

void CPreViewDlg::OnInitDialog() {
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  const int w = c.width(), h = c.height();
  m_font = make_ui_font(2, false);

  m_toolTip.create(hwnd());
  m_toolTip.set_max_width(100);
  m_toolTip.set_delay(1000);

  m_gif.LoadFromResource("133");
  if (!m_small) StartAnimation();

  m_buttons.capture_window = hwnd();
  m_buttons.command_target = hwnd();
  m_buttons.repaint_callback = this;
  struct button_row {
    UINT id;
    const char16_t* name;
    uint32_t tip;
    ui::RECT rect;
  };
  // Download and delete form a group 160 wide, centred in the window, each 40 wide with 80 between
  // them. At a width of 1920 they start at 880 and 1000.
  const int left = (w - 160) / 2;
  const button_row rows[] = {
      {ID_DOWNLOAD, u"v_download", IDS_DOWNLOAD_TIP, ui::RECT{left, h - 50, left + 40, h - 10}},
      {ID_DELETE, u"v_delete", IDS_DELETE_TIP, ui::RECT{left + 120, h - 50, left + 160, h - 10}},
      {ID_CLOSE, u"v_close", IDS_CLOSE_TIP, ui::RECT{w - 62, 8, w - 20, 50}},
  };
  for (const button_row& r : rows) {
    const std::u16string base = std::u16string(u"MainFrame/PreView/") + r.name;
    auto normal = LoadSkinImage(base + u".png");
    auto hover = LoadSkinImage(base + u"_hover.png");
    auto pressed = LoadSkinImage(base + u"_pressed.png");
    // There is no skin file for the disabled look: it is a grey copy of the normal image, and
    // stays an empty object if that image is missing.
    auto disabled = std::make_unique<CGdiObj>();
    if (normal && normal->picture() && !normal->picture()->empty())
      disabled->Attach(normal->picture()->grey_copy(), normal->path());
    auto* button = new CImageButton(r.rect, u"", r.id, KBF_VISIBLE | KBF_FIRES_ON_RELEASE | KBF_NO_TEXT,
                                    normal.get(), hover.get(), pressed.get(), disabled.get());
    // The button's size is the skin's; its place is the layout's.
    button->rect = r.rect;
    m_buttons.AddButton(button);
    // The button was given plain pointers. Moving the owners into m_buttonImages leaves the images
    // at the same addresses, so those pointers stay valid after this round of the loop.
    for (auto* img : {&normal, &hover, &pressed, &disabled}) m_buttonImages.push_back(std::move(*img));
    m_toolTip.add_tool(hwnd(), r.id, r.rect, ui::load_string(r.tip));
  }

  const char16_t* arrows[] = {u"v_arrow_l.png", u"v_arrow_l_hover.png", u"v_arrow_r.png", u"v_arrow_r_hover.png"};
  for (int i = 0; i < 4; ++i) m_arrows[i] = LoadSkinImage(std::u16string(u"MainFrame/PreView/") + arrows[i]);
  // The plain arrow images only supply the sizes, while Paint draws the hover ones. A missing
  // image gives an empty rectangle instead of a crash.
  const int aw = m_arrows[0] ? m_arrows[0]->GetWidth() : 0, ah = m_arrows[0] ? m_arrows[0]->GetHeight() : 0;
  m_leftArrow = ui::make_rect(40, (h - ah) / 2, aw, ah);
  const int rw = m_arrows[2] ? m_arrows[2]->GetWidth() : 0, rh = m_arrows[2] ? m_arrows[2]->GetHeight() : 0;
  m_rightArrow = ui::make_rect(w - 40 - rw, (h - rh) / 2, rw, rh);

  m_box = PreviewPictureBox(w, h);

  ui::POINT pt;
  // Sets the starting side from where the cursor already is, with the same 30 percent split as
  // UpdateArrow, since no mouse move may have come yet.
  if (ui::get_cursor_pos(&pt) && ui::screen_to_client(hwnd(), &pt)) m_leftHover = pt.x < w * 3 / 10;

  ui::set_timer(hwnd(), TIMER_PENDING, 50);
  RequestLarge(m_shownPath);
  // This fills m_next, which the loop below then requests. The table entries made here keep the
  // first tick from asking for the same pictures again.
  PreloadNeighbours(true, 2);
  for (const std::u16string& p : m_next) RequestLarge(p);
}

// Even an answer without file and hash leaves an entry in m_table, and that entry marks the path
// as already asked for. Values that are known are not overwritten.
void CPreViewDlg::RequestLarge(const std::u16string& path) {
  if (!m_services.get_large_thumbnail) return;
  const large_thumbnail lt = m_services.get_large_thumbnail(path, true);
  auto& entry = m_table[path];
  if (entry.first.empty()) entry.first = lt.file;
  if (entry.second.empty()) entry.second = lt.hash;
}

std::u16string CPreViewDlg::HashOf(const std::u16string& path) const {
  // Uses find rather than operator[], which would add an empty entry and so make the path look
  // requested.
  auto it = m_table.find(path);
  return it == m_table.end() ? std::u16string() : it->second.second;
}

// Walks from m_shownPath, which must be set first, and appends to the list, so callers that step
// clear it beforehand. It stops early at the end of the folder and requests nothing itself; the
// pending tick does that.
void CPreViewDlg::PreloadNeighbours(bool next, int count) {
  std::vector<std::u16string>& list = next ? m_next : m_prev;
  const auto& walk = next ? m_services.next_image : m_services.prev_image;
  if (!walk) return;
  std::u16string at = m_shownPath;
  for (int i = 0; i < count; ++i) {
    at = walk(at);
    if (at.empty()) break;
    list.push_back(at);
  }
}

// ---- timers -------------------------------------------------------------------------------------------

void CPreViewDlg::OnTimer(ui::UINT_PTR id) {
  switch (id) {
    case TIMER_PENDING:
      if (!m_pendingPath.empty()) OnPendingTick();
      break;
    case TIMER_LOAD:
      // Makes the timer fire once. It gives the large picture 50 ms to turn up before the
      // animation starts.
      ui::kill_timer(hwnd(), TIMER_LOAD);
      if (!m_small && !m_large) StartAnimation();
      RepaintBox();
      break;
    case TIMER_GIF:
      m_gif.NextFrame();
      RepaintBox();
      break;
    case TIMER_TIP:
      EndTip();
      break;
    default:
      break;
  }
}

// Until this runs after a step, the previous picture stays on screen under the new name. It then
// takes the list's image, requests neighbours not yet in m_table and tries the large file. If that
// cannot be loaded, the old large picture is dropped so that the small one or the animation shows.
void CPreViewDlg::OnPendingTick() {
  const std::u16string path = m_pendingPath;
  // Has to be read before m_table[path] below creates the entry, because it decides whether the
  // large picture is requested.
  const bool known = m_table.count(path) != 0;
  if (m_services.get_large_thumbnail) {
    const large_thumbnail lt = m_services.get_large_thumbnail(path, !known);
    m_small = lt.list_image;
    auto& entry = m_table[path];
    if (entry.first.empty()) entry.first = lt.file;
    if (entry.second.empty()) entry.second = lt.hash;
  }
  for (const auto* list : {&m_next, &m_prev})
    for (const std::u16string& p : *list)
      if (!m_table.count(p)) RequestLarge(p);
  if (std::unique_ptr<CGdiObj> image = load_large(m_table[path].first)) {
    OnPreviewImage(path, std::move(image));
  } else {
    m_large.reset();
    ui::set_timer(hwnd(), TIMER_LOAD, 50);
  }
  m_pendingPath.clear();
  m_next.clear();
  m_prev.clear();
  RepaintBox();
}

// ---- pictures -----------------------------------------------------------------------------------------

void CPreViewDlg::OnPreviewImage(const std::u16string& path, std::unique_ptr<CGdiObj> image) {
  auto& entry = m_table[path];
  if (image) entry.first = image->path();
  else image = load_large(entry.first);
  const std::u16string file = entry.first, hash = entry.second;
  if (!file.empty() && !hash.empty())
    for (auto& [p, e] : m_table)
      if (e.first.empty() && equal_no_case(e.second, hash)) e.first = file;
  const std::u16string shown_hash = HashOf(m_shownPath);
  // Without the test for an empty hash, two pictures whose hashes are both unknown would count as
  // the same content.
  const bool same_content = !hash.empty() && equal_no_case(hash, shown_hash);
  if (!equal_no_case(path, m_shownPath) && !same_content) return;  // stepped away meanwhile
  if (!image) return;
  // Must be tested before m_large is set, since the animation runs only while there is neither a
  // small nor a large picture.
  if (!m_small && !m_large) StopAnimation();
  m_large = std::move(image);
  RepaintBox();
}

// Answers false at the end of the folder and leaves the shown picture alone. Otherwise m_shownPath
// has to change before PreloadNeighbours, which looks four pictures ahead from there.
bool CPreViewDlg::ShowNextImage() {
  const std::u16string next = m_services.next_image ? m_services.next_image(m_shownPath) : std::u16string();
  if (next.empty()) {
    if (!m_noMore) ShowTip(ui::load_string(IDS_NO_NEXT));
    return false;
  }
  m_shownPath = next;
  m_next.clear();
  PreloadNeighbours(true, 4);
  EndTip();
  StopAnimation();
  m_pendingPath = next;
  RepaintBox();
  repaint_name(hwnd());
  return true;
}

// The mirror of ShowNextImage: it refills m_prev instead of m_next, so the preloading follows the
// direction of travel.
bool CPreViewDlg::ShowPrevImage() {
  const std::u16string prev = m_services.prev_image ? m_services.prev_image(m_shownPath) : std::u16string();
  if (prev.empty()) {
    if (!m_noMore) ShowTip(ui::load_string(IDS_NO_PREVIOUS));
    return false;
  }
  m_shownPath = prev;
  m_prev.clear();
  PreloadNeighbours(false, 4);
  EndTip();
  StopAnimation();
  m_pendingPath = prev;
  RepaintBox();
  repaint_name(hwnd());
  return true;
}

void CPreViewDlg::OnFileDeleted(const std::u16string& path) {
  if (equal_no_case(path, m_shownPath)) {
    // A failed step to the next picture leaves a tip behind. A successful step back clears it, and
    // the branch below does so when neither direction has a picture.
    if (!ShowNextImage() && !ShowPrevImage()) {
      m_noMore = true;
      for (UINT id : {ID_DOWNLOAD, ID_DELETE})
        if (CKeltoButton* b = m_buttons.FindButton(id)) b->flags |= KBF_DISABLED;
      EndTip();
      if (hwnd()) ui::invalidate_rect(hwnd(), nullptr, false);
    }
  }
  // The list's image may go with its item.
  m_small = nullptr;
  RepaintBox();
}

void CPreViewDlg::OnCommand(UINT id) {
  switch (id) {
    case ID_DOWNLOAD:
      if (m_noMore) break;
      if (m_services.download) m_services.download(m_shownPath);
      ShowTip(ui::load_string(IDS_QUEUED));
      break;
    case ID_DELETE:
      // m_lastDeleted stops a second request for a picture that is still shown while its deletion
      // is under way. Refusing the question leaves it unset, so the user can be asked again.
      if (m_noMore || m_shownPath == m_lastDeleted) break;
      if (m_services.confirm_delete && !m_services.confirm_delete(leaf(m_shownPath))) break;
      if (m_services.delete_file) m_services.delete_file(m_shownPath);
      m_lastDeleted = m_shownPath;
      break;
    case ui::IDOK:
    case ui::IDCANCEL:
    case ID_CLOSE:
      Close();
      break;
    default:
      break;
  }
}

// ---- tip and animation --------------------------------------------------------------------------------

void CPreViewDlg::ShowTip(const std::u16string& text) {
  m_tip = text;
  if (!hwnd()) return;
  ui::set_timer(hwnd(), TIMER_TIP, kTipMs);
  // The whole window is repainted because the tip's size is known only once Paint has measured the
  // text.
  ui::invalidate_rect(hwnd(), nullptr, false);
}

void CPreViewDlg::EndTip() {
  if (hwnd()) ui::kill_timer(hwnd(), TIMER_TIP);
  if (m_tip.empty()) return;
  m_tip.clear();
  if (hwnd()) ui::invalidate_rect(hwnd(), nullptr, false);
}

void CPreViewDlg::StartAnimation() {
  // Without a window the flag stays false, so a later call can still start the timer.
  if (m_animating || !hwnd()) return;
  m_animating = true;
  ui::set_timer(hwnd(), TIMER_GIF, 100);
}

void CPreViewDlg::StopAnimation() {
  if (!m_animating) return;
  m_animating = false;
  if (hwnd()) ui::kill_timer(hwnd(), TIMER_GIF);
}

// The margins of 50 above and 60 below put the box's centre 5 pixels above the window's. Widening
// the box by 5 therefore also covers the previous picture, whose place ImageRect no longer knows.
void CPreViewDlg::RepaintBox() {
  if (!hwnd()) return;
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  // The picture may be drawn larger than the box (centred in the window).
  ui::RECT r = ui::union_rect(ui::inflate_rect(m_box, 5, 5), ImageRect());
  ui::invalidate_rect(hwnd(), &r, false);
}

void CPreViewDlg::InvalidateRect(const ui::RECT* rect) {
  if (hwnd()) ui::invalidate_rect(hwnd(), rect, false);
}

void CPreViewDlg::UpdateArrow(ui::POINT pt) {
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  const bool left = pt.x < c.width() * 3 / 10;
  // Moves within one side repaint nothing. When the side changes both arrows are invalidated, as
  // one has to vanish and the other to appear.
  if (left == m_leftHover) return;
  m_leftHover = left;
  InvalidateRect(&m_leftArrow);
  InvalidateRect(&m_rightArrow);
}

// ---- painting -----------------------------------------------------------------------------------------

ui::RECT CPreViewDlg::ImageRect() const {
  if (m_noMore || !hwnd()) return ui::RECT{};
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  CGdiObj* image = m_large ? m_large.get() : m_small;
  if (!image) return ui::RECT{};
  // Passing !m_large limits the enlarging of 100-pixel images to the list's image; a large picture
  // of that size keeps its own.
  return PreviewImageRect(m_box, c, image->GetWidth(), image->GetHeight(), !m_large);
}

void CPreViewDlg::Paint(ui::dc* dc) {
  ui::RECT c;
  ui::get_client_rect(hwnd(), &c);
  const int w = c.width(), h = c.height();
  if (m_capture)
    dc->draw_surface(m_capture->surface(), c, ui::RECT{0, 0, m_capture->width() / m_capture->scale(),
                                                      m_capture->height() / m_capture->scale()});
  cairo_t* cr = dc->cairo();
  if (cr) {
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    // Black at about 90 percent opacity, so the captured screen shows through only faintly.
    cairo_set_source_rgba(cr, 0, 0, 0, 230.0 / 255.0);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  dc->fill_rect(ui::RECT{0, h - kBottomBar, w, h}, ui::RGB(5, 3, 2));
  dc->set_bk_mode(ui::TRANSPARENT);
  dc->select_font(m_font);
  dc->set_text_color(ui::RGB(255, 255, 255));

  if (m_noMore) {
    ui::RECT t = c;
    dc->draw_text(ui::load_string(IDS_NO_PICTURES_LEFT), &t, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
  } else if (CGdiObj* image = m_large ? m_large.get() : m_small) {
    const ui::RECT dst = ImageRect();
    const ui::RECT src{0, 0, image->GetWidth(), image->GetHeight()};
    image->Draw(dc, &dst, &src);
  } else if (CGdiObj* frame = m_gif.image()) {
    const int fw = frame->GetWidth(), fh = frame->GetHeight();
    const int x = (w - fw) / 2, y = (h - fh) / 2;
    dc->fill_rect(ui::make_rect(x, y, fw, fh), ui::RGB(255, 255, 255));
    m_gif.Draw(x, y, dc);
  }

  // DT_NOPREFIX keeps an ampersand in a file name from being taken as a shortcut mark.
  ui::RECT name{0, 10, w, 40};
  dc->draw_text(leaf(m_shownPath), &name, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX | ui::DT_END_ELLIPSIS);

  if (!m_noMore) {
    if (m_leftHover) DrawImage(m_leftArrow, dc, m_arrows[1].get());
    else DrawImage(m_rightArrow, dc, m_arrows[3].get());
  }
  m_buttons.Draw(dc, &c);

  if (!m_tip.empty()) {
    const ui::SIZE ext = dc->text_extent(m_tip);
    const int bw = ext.cx + 30, bh = ext.cy + 10;
    // Centres the tip in the 60-pixel band directly above the bottom bar: with text 20 high the
    // tip is 30 high and starts at h - 105.
    const int top = h - 120 + (60 - bh) / 2;
    m_tipRect = ui::make_rect((w - bw) / 2, top, bw, bh);
    dc->fill_rect(m_tipRect, ui::RGB(40, 40, 40));
    dc->frame_rect(m_tipRect, ui::RGB(110, 110, 110));
    ui::RECT t = m_tipRect;
    dc->draw_text(m_tip, &t, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
  }
}

// ---- messages -----------------------------------------------------------------------------------------

ui::LRESULT CPreViewDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  // Rebuilds the message for the tooltip and the buttons, and answers whether a button took it.
  auto relay = [&] {
    ui::MSG m;
    m.hwnd = hwnd();
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    m_toolTip.relay_event(m);
    return m_buttons.RelayEvent(&m);
  };
  switch (msg) {
    case ui::WM_ERASEBKGND:
      // Paint covers the whole client area, so erasing first would only cause flicker.
      return 1;
    case ui::WM_PAINT: {
      ui::paint_dc pdc(hwnd());
      ui::RECT c;
      ui::get_client_rect(hwnd(), &c);
      ui::memory_dc mem(c.width(), c.height());
      Paint(&mem);
      const ui::RECT p = pdc.paint_rect();
      pdc.bit_blt(p.left, p.top, p.width(), p.height(), mem, p.left, p.top);
      return 0;
    }
    case ui::WM_TIMER:
      OnTimer(wp);
      return 0;
    case ui::WM_COMMAND:
      OnCommand(static_cast<UINT>(ui::LOWORD(wp)));
      return 0;
    case WM_PREVIEW_IMAGE: {
      // Both pointers get owners before either is looked at, so the image is freed even if the
      // path is null or the picture is not wanted.
      std::unique_ptr<std::u16string> path(reinterpret_cast<std::u16string*>(wp));
      std::unique_ptr<CGdiObj> image(reinterpret_cast<CGdiObj*>(lp));
      if (path) OnPreviewImage(*path, std::move(image));
      return 1;
    }
    case ui::WM_KEYDOWN:
      switch (static_cast<int>(wp)) {
        case ui::VK_RETURN:
          Close();
          return 0;
        case ui::VK_PRIOR:
        case ui::VK_LEFT:
        case ui::VK_UP:
          if (!m_noMore) ShowPrevImage();
          return 0;
        case ui::VK_NEXT:
        case ui::VK_RIGHT:
        case ui::VK_DOWN:
          if (!m_noMore) ShowNextImage();
          return 0;
        case ui::VK_DELETE:
          // Goes through OnCommand so that the key gets the same question and repeat check as the
          // button.
          if (!m_noMore) OnCommand(ID_DELETE);
          return 0;
        default:
          break;
      }
      break;
    case ui::WM_MOUSEMOVE:
      relay();
      UpdateArrow(ui::POINT{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)});
      return 0;
    case ui::WM_LBUTTONDOWN: {
      // Buttons come first, or a click on one of them could also step to another picture.
      if (relay()) return 0;
      ui::RECT c;
      ui::get_client_rect(hwnd(), &c);
      const int y = ui::GET_Y_LPARAM(lp);
      if (!m_noMore && y > kTopMargin && y < c.height() - kBottomBar) {
        // The side is worked out from the click itself, since it may come without a mouse move
        // before it.
        UpdateArrow(ui::POINT{ui::GET_X_LPARAM(lp), y});
        if (m_leftHover) ShowPrevImage();
        else ShowNextImage();
      }
      return 0;
    }
    case ui::WM_LBUTTONUP:
    case ui::WM_MOUSELEAVE:
      relay();
      return 0;
    case ui::WM_MOUSEWHEEL:
      if (!m_noMore) {
        // The wheel distance is signed: 0xFF88 is -120 and steps forward, which an unsigned
        // reading would take for a step back.
        if (static_cast<int16_t>(ui::HIWORD(wp)) > 0) ShowPrevImage();
        else ShowNextImage();
      }
      return 0;
    case ui::WM_DESTROY:
      for (ui::UINT_PTR id : {TIMER_GIF, TIMER_TIP, TIMER_LOAD, TIMER_PENDING}) ui::kill_timer(hwnd(), id);
      return 0;
    default:
      break;
  }
  return default_proc(msg, wp, lp);
}

}  // namespace client
