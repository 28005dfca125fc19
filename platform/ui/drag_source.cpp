// The program's own drags: the common checks, the Direct Save answer, and
// the headless back end's drag (routed over the program's windows).
#include "platform/ui/drag_source.h"

#include <sys/stat.h>

#include "platform/text.h"
#include "platform/ui/internal.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

namespace ui {

namespace detail {
namespace {
drag_runner& runner() {
  static drag_runner r;
  return r;
}

// The headless drag in progress.
struct headless_source {
  bool active = false;
  drag_options options;
};
headless_source& hs() {
  static headless_source s;
  return s;
}

HRESULT headless_drag(data_object_ptr data, const drag_options& options, DWORD* effect) {
  headless_source& s = hs();
  s.active = true;
  s.options = options;
  routed_drag_outcome().reset();
  routed_feedback() = options.feedback;
  headless::drag_begin(std::move(data), options.allowed_effects);
  bool ended = run_modal_loop([] { return routed_drag_outcome().has_value(); });
  if (!ended) headless::drag_cancel();  // WM_QUIT
  drag_outcome outcome = routed_drag_outcome().value_or(drag_outcome{});
  routed_drag_outcome().reset();
  routed_feedback() = nullptr;
  s = headless_source{};
  if (effect) *effect = outcome.dropped ? outcome.effect : DROPEFFECT_NONE;
  return outcome.dropped ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
}

bool& running() {
  static bool r = false;
  return r;
}
}  // namespace

void set_drag_runner(drag_runner r) { runner() = std::move(r); }

std::function<void(DWORD)>& routed_feedback() {
  static std::function<void(DWORD)> f;
  return f;
}
}  // namespace detail

HRESULT do_drag_drop(data_object_ptr data, const drag_options& options, DWORD* effect) {
  if (effect) *effect = DROPEFFECT_NONE;
  if (!data || detail::running() || headless::dragging()) return E_FAIL;
  detail::running() = true;
  // The drag takes the pointer from whoever held it.
  release_capture();
  HRESULT hr = detail::runner() ? detail::runner()(std::move(data), options, effect)
                                : detail::headless_drag(std::move(data), options, effect);
  detail::running() = false;
  return hr;
}

bool drag_source_active() { return detail::running(); }

std::optional<std::u16string> direct_save_folder(std::string_view uri) {
  if (uri.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  std::vector<std::u16string> paths = local_paths_of_uri_list(uri);
  if (paths.size() != 1) return std::nullopt;
  std::string path = platform::utf16_to_utf8(paths[0]);
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return std::nullopt;  // no file name
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return platform::utf8_to_utf16(folder);
}

namespace headless {
char drop_direct_save(std::string_view uri) {
  detail::headless_source& s = detail::hs();
  if (!s.active || !dragging()) return 'E';
  std::optional<std::u16string> folder = direct_save_folder(uri);
  // The drop goes to the other program: the program's own targets only see
  // the pointer leave.
  drag_cancel();
  detail::routed_drag_outcome() = detail::drag_outcome{true, folder ? DROPEFFECT_COPY : DROPEFFECT_NONE};
  if (folder && s.options.on_direct_save) s.options.on_direct_save(*folder);
  return folder ? 'S' : 'E';
}
}  // namespace headless

}  // namespace ui
