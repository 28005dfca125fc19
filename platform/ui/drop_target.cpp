// Drop-target registrations and the routing of one drag at a time.
#include "platform/ui/drop_target.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>

#include <strings.h>
#include <unistd.h>

#include "platform/text.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/internal.h"
#include "platform/ui/window.h"

namespace ui {

// Replaces a format in place, so it keeps its position in formats(), and drops a pending renderer,
// which would otherwise overwrite the new bytes later. An empty block is stored like any other.
bool data_object::set_data(const std::u16string& format, std::vector<uint8_t> block) {
  for (auto& e : blocks_) {
    if (e.name == format) {
      e.bytes = std::move(block);
      e.render = nullptr;
      return true;
    }
  }
  blocks_.push_back(entry{format, std::move(block), nullptr});
  return true;
}

// The opposite switch: old bytes are cleared and the renderer runs at the first get_data() for the
// format.
void data_object::set_delayed(const std::u16string& format, renderer render) {
  for (auto& e : blocks_) {
    if (e.name == format) {
      e.bytes.clear();
      e.render = std::move(render);
      return;
    }
  }
  blocks_.push_back(entry{format, {}, std::move(render)});
}

// Renders a delayed format on first use and keeps the bytes, so later calls do not render again.
// The pointer refers into blocks_ and holds only until the object is next changed. Null means that
// the format is absent or its renderer gave nothing.
const std::vector<uint8_t>* data_object::get_data(const std::u16string& format) const {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].name != format) continue;
    if (!blocks_[i].render) return &blocks_[i].bytes;
    // The renderer may touch the object; it is moved out first.
    renderer render = std::move(blocks_[i].render);
    // Cleared before the call, so that a nested request for this format does not start the
    // renderer a second time.
    blocks_[i].render = nullptr;
    std::optional<std::vector<uint8_t>> made = render();
    // Looked up again by name: a renderer may wait in the main loop, and blocks added or removed
    // meanwhile make the index and any earlier reference stale.
    auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const entry& e) { return e.name == format; });
    if (it == blocks_.end()) return nullptr;
    if (!made) {
      // A failed format is removed, so formats() stops offering it and it is not tried again.
      blocks_.erase(it);
      return nullptr;
    }
    it->bytes = std::move(*made);
    return &it->bytes;
  }
  return nullptr;
}

// Looks at names alone, so asking does not trigger a renderer.
bool data_object::has_format(const std::u16string& format) const {
  auto all = formats();
  return std::find(all.begin(), all.end(), format) != all.end();
}

// In the order in which the formats were first set, delayed ones included whether or not they have
// been rendered.
std::vector<std::u16string> data_object::formats() const {
  std::vector<std::u16string> out;
  out.reserve(blocks_.size());
  for (const auto& e : blocks_) out.push_back(e.name);
  return out;
}

namespace {

// Unreserved characters and the path separator stay; everything else is
// escaped, so any byte of a file name survives the trip.
bool plain_uri_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// -1 marks a character that is no hex digit; the URI reader rejects the whole path on it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<uint8_t> make_file_list(const std::vector<std::u16string>& paths) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& path : paths) {
    out += "file://";
    for (unsigned char c : platform::utf16_to_utf8(path)) {
      if (plain_uri_char(c)) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
    out += "\r\n";
  }
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Reads the list line by line and keeps the order. A line that is no local file URI or has a bad
// escape is skipped alone, so the result can be shorter than the list, or empty.
std::vector<std::u16string> local_paths_of_uri_list(std::string_view text) {
  std::vector<std::u16string> paths;
  char host[256] = {};
  // One byte less than the buffer is offered, so the name stays zero-terminated even when cut. On
  // failure the empty name matches nothing, and an empty host or "localhost" still counts.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  while (!text.empty()) {
    // Lines are split at LF and a CR before it is dropped, so both line endings work. Without a
    // further LF, the rest of the text is the last line.
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Comments start with '#'; only local files count.
    constexpr std::string_view kLocal = "file://";
    if (line.substr(0, kLocal.size()) != kLocal) continue;
    line.remove_prefix(kLocal.size());
    size_t slash = line.find('/');
    // The host ends at the first slash; without one there is no path.
    if (slash == std::string_view::npos) continue;
    std::string_view authority = line.substr(0, slash);
    // Host names compare without regard to case.
    auto same_host = [](std::string_view a, std::string_view b) {
      return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
    };
    if (!authority.empty() && !same_host(authority, "localhost") && !(host[0] && same_host(authority, host))) continue;
    // The slash stays, so the path is absolute.
    line.remove_prefix(slash);
    std::string path;
    bool bad = false;
    for (size_t i = 0; i < line.size() && !bad; ++i) {
      if (line[i] != '%') {
        path += line[i];
        continue;
      }
      // Both digits must lie inside the line: in "/a%4" the sign is at 2 and the size is 4, so 4 <
      // 4 fails and the path is bad. "%41" gives 4 * 16 + 1 = 65, the letter A.
      int hi = i + 2 < line.size() ? hex_value(line[i + 1]) : -1;
      int lo = i + 2 < line.size() ? hex_value(line[i + 2]) : -1;
      // "%00" is refused as well, because a zero byte would end the path early in C file calls.
      bad = hi < 0 || lo < 0 || (hi == 0 && lo == 0);
      path += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step passes the sign.
      i += 2;
    }
    if (!bad) paths.push_back(platform::utf8_to_utf16(path));
  }
  return paths;
}

// An absent list and a list without local files both give an empty result; get_hdrop_files() tells
// them apart.
std::vector<std::u16string> read_file_list(const data_object& data) {
  const std::vector<uint8_t>* block = data.get_data(kFormatFileList);
  if (!block) return {};
  return local_paths_of_uri_list(std::string_view(reinterpret_cast<const char*>(block->data()), block->size()));
}

// The plain URI list wins over the copied-files format when both are present. nullopt means that
// neither is there, while an empty vector means one is there but names no local file.
std::optional<std::vector<std::u16string>> get_hdrop_files(const data_object& data) {
  if (const std::vector<uint8_t>* block = data.get_data(kFormatFileList))
    return local_paths_of_uri_list(std::string_view(reinterpret_cast<const char*>(block->data()), block->size()));
  // "copy" or "cut" on the first line, then the URIs.
  if (const std::vector<uint8_t>* block = data.get_data(kFormatCopiedFiles)) {
    std::string_view text(reinterpret_cast<const char*>(block->data()), block->size());
    size_t nl = text.find('\n');
    return local_paths_of_uri_list(nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1));
  }
  return std::nullopt;
}

namespace detail {
// Empty while a routed drag is undecided. drag_drop() and drag_cancel() fill it, which ends the
// modal loop of the headless drag source.
std::optional<drag_outcome>& routed_drag_outcome() {
  static std::optional<drag_outcome> o;
  return o;
}
}  // namespace detail

namespace {

// The mutex guards the map alone. Targets are not owned, so one must stay alive until it is
// revoked.
struct drop_state {
  std::mutex m;
  std::map<HWND, drop_target*> targets;
};

drop_state& state() {
  static drop_state s;
  return s;
}

// The lock is released before the caller uses the target, so a target can register or revoke from
// inside its own call without a deadlock.
drop_target* target_of(HWND window) {
  if (!is_window(window)) return nullptr;
  std::lock_guard<std::mutex> g(state().m);
  auto it = state().targets.find(window);
  return it == state().targets.end() ? nullptr : it->second;
}

// The registered window for a screen point: the window under it or its
// nearest ancestor with a target.
HWND target_window_at(POINT screen) {
  // The walk goes up through child windows only; a window without WS_CHILD is the last one asked.
  for (HWND w = window_from_point(screen); w; w = (get_window_style(w) & WS_CHILD) ? get_parent(w) : nullptr) {
    if (target_of(w)) return w;
  }
  return nullptr;
}

// Keeps a target from answering an effect the source did not allow: copy and link against an
// allowed copy and move leaves copy. The scroll flag passes through regardless.
DWORD cut_effect(DWORD answer, DWORD allowed) { return answer & (allowed | DROPEFFECT_SCROLL); }

// The one drag in progress (one pointer, one drag).
struct drag_session {
  data_object_ptr data;
  DWORD allowed = DROPEFFECT_NONE;
  bool active = false;
  // Cleared when the window is left or its target revoked, which the routing checks after every
  // call into a target.
  HWND over = nullptr;  // the registered window under the pointer, entered
  // Already cut to the allowed effects; drag_drop() decides by it whether a drop takes place.
  DWORD last_effect = DROPEFFECT_NONE;
  POINT last_point;
  bool have_point = false;
};

drag_session& session() {
  static drag_session s;
  return s;
}

POINT client_point(HWND window, POINT screen) {
  screen_to_client(window, &screen);
  return screen;
}

// The program's own drag source hears of every answer.
DWORD told(DWORD effect) {
  if (auto& f = detail::routed_feedback()) f(effect);
  return effect;
}

void leave_current() {
  drag_session& s = session();
  // Cleared before the target is called, so that a cancel from inside drag_leave does not send a
  // second one.
  HWND over = std::exchange(s.over, nullptr);
  s.last_effect = DROPEFFECT_NONE;
  if (drop_target* t = target_of(over)) t->drag_leave(over);
}

}  // namespace

// A window has one target: a second registration fails and leaves the first in place.
bool register_drop_target(HWND window, drop_target* target) {
  if (!target || !is_window(window)) return false;
  std::lock_guard<std::mutex> g(state().m);
  // Handles are never reused, so entries of destroyed windows only need sweeping.
  std::erase_if(state().targets, [](const auto& entry) { return !is_window(entry.first); });
  return state().targets.emplace(window, target).second;
}

bool revoke_drop_target(HWND window) {
  std::lock_guard<std::mutex> g(state().m);
  bool removed = state().targets.erase(window) != 0;
  // A target revoked under a running drag is not called again.
  if (removed && session().over == window) session().over = nullptr;
  return removed;
}

drop_target* get_drop_target(HWND window) { return target_of(window); }

namespace headless {

// Opens the session without calling a target, since no position is known yet. Null data leaves it
// inactive, and the later calls then do nothing.
void drag_begin(data_object_ptr data, DWORD allowed_effects) {
  if (session().active) drag_cancel();
  drag_session& s = session();
  s.data = std::move(data);
  s.allowed = allowed_effects;
  s.active = s.data != nullptr;
  s.over = nullptr;
  s.last_effect = DROPEFFECT_NONE;
  s.have_point = false;
}

DWORD drag_move(POINT screen, DWORD key_state) {
  drag_session& s = session();
  if (!s.active) return DROPEFFECT_NONE;
  s.last_point = screen;
  s.have_point = true;
  HWND under = target_window_at(screen);
  // A change of window sends the old target drag_leave before the new one gets drag_enter. The new
  // target gets no drag_over for this same position.
  if (under != s.over) {
    leave_current();
    if (!under) return told(DROPEFFECT_NONE);
    s.over = under;
    // The target may revoke itself or end the drag from inside its call.
    DWORD effect = target_of(under)->drag_enter(under, s.data.get(), key_state, client_point(under, screen));
    s.last_effect = s.over == under ? cut_effect(effect, s.allowed) : DROPEFFECT_NONE;
    return told(s.last_effect);
  }
  if (!under) return told(DROPEFFECT_NONE);
  DWORD effect = target_of(under)->drag_over(under, s.data.get(), key_state, client_point(under, screen));
  // If the target revoked itself or ended the drag during the call, s.over no longer matches and
  // its answer is discarded.
  s.last_effect = s.over == under ? cut_effect(effect, s.allowed) : DROPEFFECT_NONE;
  return told(s.last_effect);
}

// Delivers the drop if the last answer allowed one, otherwise sends the target a leave. Either way
// an outcome is recorded and the session closed. Returns the effect performed, without the scroll
// flag.
DWORD drag_drop(POINT screen, DWORD key_state) {
  drag_session& s = session();
  if (!s.active) return DROPEFFECT_NONE;
  // A drop at a place not yet reported is first routed as a move, so that the right window is
  // entered and has answered. The button is put back for that step, as the move belongs to the
  // drag before the release.
  if (!s.have_point || !(s.last_point == screen)) drag_move(screen, key_state | MK_LBUTTON);
  DWORD performed = DROPEFFECT_NONE;
  HWND over = s.over;
  DWORD effect = s.last_effect & ~DROPEFFECT_SCROLL;
  if (over && effect != DROPEFFECT_NONE) {
    // A drop ends the target's part in the drag, so clearing this prevents a drag_leave if the
    // target cancels from inside drop().
    s.over = nullptr;
    if (drop_target* t = target_of(over)) {
      // Holds the object for the length of the call, even if the target ends the session
      // meanwhile.
      data_object_ptr keep = s.data;
      performed = cut_effect(t->drop(over, keep.get(), effect, s.allowed, client_point(over, screen)), s.allowed) &
                  ~DROPEFFECT_SCROLL;
    }
    detail::routed_drag_outcome() = detail::drag_outcome{true, performed};
  } else {
    leave_current();
    detail::routed_drag_outcome() = detail::drag_outcome{false, DROPEFFECT_NONE};
  }
  s = drag_session{};
  return performed;
}

// Without a running drag this records no outcome, so one already recorded is kept.
void drag_cancel() {
  if (!session().active) return;
  leave_current();
  session() = drag_session{};
  detail::routed_drag_outcome() = detail::drag_outcome{false, DROPEFFECT_NONE};
}

bool dragging() { return session().active; }

// Null when no drag is running, as closing a session resets its data.
data_object_ptr drag_data() { return session().data; }

}  // namespace headless

}  // namespace ui
