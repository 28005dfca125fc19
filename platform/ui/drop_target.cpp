// Drop-target registrations and the routing of one drag at a time.
#include "platform/ui/drop_target.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/text.h"
#include "platform/ui/window.h"

namespace ui {

bool data_object::set_data(const std::u16string& format, std::vector<uint8_t> block) {
  for (auto& [name, bytes] : blocks_) {
    if (name == format) {
      bytes = std::move(block);
      return true;
    }
  }
  blocks_.emplace_back(format, std::move(block));
  return true;
}

const std::vector<uint8_t>* data_object::get_data(const std::u16string& format) const {
  for (const auto& [name, bytes] : blocks_) {
    if (name == format) return &bytes;
  }
  return nullptr;
}

std::vector<std::u16string> data_object::formats() const {
  std::vector<std::u16string> out;
  out.reserve(blocks_.size());
  for (const auto& entry : blocks_) out.push_back(entry.first);
  return out;
}

namespace {

// Unreserved characters and the path separator stay; everything else is
// escaped, so any byte of a file name survives the trip.
bool plain_uri_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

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

std::vector<std::u16string> read_file_list(const data_object& data) {
  std::vector<std::u16string> paths;
  const std::vector<uint8_t>* block = data.get_data(kFormatFileList);
  if (!block) return paths;
  std::string_view text(reinterpret_cast<const char*>(block->data()), block->size());
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Comments start with '#'; only local files ("file:///" or "file://localhost/") count.
    constexpr std::string_view kLocal = "file://";
    if (line.substr(0, kLocal.size()) != kLocal) continue;
    line.remove_prefix(kLocal.size());
    if (line.substr(0, 9) == "localhost") line.remove_prefix(9);
    if (line.empty() || line.front() != '/') continue;
    std::string path;
    bool bad = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '%') {
        path += line[i];
        continue;
      }
      int hi = i + 2 < line.size() ? hex_value(line[i + 1]) : -1;
      int lo = i + 2 < line.size() ? hex_value(line[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        bad = true;
        break;
      }
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (!bad) paths.push_back(platform::utf8_to_utf16(path));
  }
  return paths;
}

namespace {

struct drop_state {
  std::mutex m;
  std::map<HWND, drop_target*> targets;
};

drop_state& state() {
  static drop_state s;
  return s;
}

drop_target* target_of(HWND window) {
  if (!is_window(window)) return nullptr;
  std::lock_guard<std::mutex> g(state().m);
  auto it = state().targets.find(window);
  return it == state().targets.end() ? nullptr : it->second;
}

// The registered window for a screen point: the window under it or its
// nearest ancestor with a target.
HWND target_window_at(POINT screen) {
  for (HWND w = window_from_point(screen); w; w = (get_window_style(w) & WS_CHILD) ? get_parent(w) : nullptr) {
    if (target_of(w)) return w;
  }
  return nullptr;
}

DWORD cut_effect(DWORD answer, DWORD allowed) { return answer & (allowed | DROPEFFECT_SCROLL); }

// The one drag in progress (one pointer, one drag).
struct drag_session {
  data_object_ptr data;
  DWORD allowed = DROPEFFECT_NONE;
  bool active = false;
  HWND over = nullptr;  // the registered window under the pointer, entered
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

void leave_current() {
  drag_session& s = session();
  HWND over = std::exchange(s.over, nullptr);
  s.last_effect = DROPEFFECT_NONE;
  if (drop_target* t = target_of(over)) t->drag_leave(over);
}

}  // namespace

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
  if (under != s.over) {
    leave_current();
    if (!under) return DROPEFFECT_NONE;
    s.over = under;
    // The target may revoke itself or end the drag from inside its call.
    DWORD effect = target_of(under)->drag_enter(under, s.data.get(), key_state, client_point(under, screen));
    s.last_effect = s.over == under ? cut_effect(effect, s.allowed) : DROPEFFECT_NONE;
    return s.last_effect;
  }
  if (!under) return DROPEFFECT_NONE;
  DWORD effect = target_of(under)->drag_over(under, s.data.get(), key_state, client_point(under, screen));
  s.last_effect = s.over == under ? cut_effect(effect, s.allowed) : DROPEFFECT_NONE;
  return s.last_effect;
}

DWORD drag_drop(POINT screen, DWORD key_state) {
  drag_session& s = session();
  if (!s.active) return DROPEFFECT_NONE;
  if (!s.have_point || !(s.last_point == screen)) drag_move(screen, key_state | MK_LBUTTON);
  DWORD performed = DROPEFFECT_NONE;
  HWND over = s.over;
  DWORD effect = s.last_effect & ~DROPEFFECT_SCROLL;
  if (over && effect != DROPEFFECT_NONE) {
    s.over = nullptr;
    if (drop_target* t = target_of(over)) {
      data_object_ptr keep = s.data;
      performed = cut_effect(t->drop(over, keep.get(), effect, s.allowed, client_point(over, screen)), s.allowed) &
                  ~DROPEFFECT_SCROLL;
    }
  } else {
    leave_current();
  }
  s = drag_session{};
  return performed;
}

void drag_cancel() {
  if (!session().active) return;
  leave_current();
  session() = drag_session{};
}

bool dragging() { return session().active; }

}  // namespace headless

}  // namespace ui
