// The clipboard's bookkeeping (owner, registered formats) over the back
// end's store, and the in-memory store of the headless back end.
#include "platform/ui/clipboard.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/text.h"
#include "platform/ui/internal.h"

namespace ui {

namespace detail {
namespace {

// Keeps two things in step: the store, which holds or offers the data, and a process-wide record
// of the program's own object and its owner window. Setting tells the former owner, hands the
// object to the store and only then records it. While that record exists, reads are answered from
// the object itself; otherwise the store is asked. Text and file lists are layers over
// get_clipboard_data and follow the same path. The record has no lock, so its calls belong on one
// thread; the table of format ids has its own mutex.
class memory_store : public clipboard_store {
 public:
  bool take(std::shared_ptr<data_object> data) override {
    data_ = std::move(data);
    held_ = true;
    return true;
  }
  // Drops only what take() stored: put_foreign leaves held_ false, so a release cannot wipe
  // another program's content.
  void release() override {
    if (!held_) return;
    data_ = nullptr;
    held_ = false;
  }
  bool held() override { return held_; }
  std::vector<std::u16string> formats() override { return data_ ? data_->formats() : std::vector<std::u16string>{}; }
  std::optional<std::vector<uint8_t>> get(const std::u16string& format) override {
    const std::vector<uint8_t>* block = data_ ? data_->get_data(format) : nullptr;
    if (!block) return std::nullopt;
    return *block;
  }
  void put_foreign(std::shared_ptr<data_object> data) {
    data_ = std::move(data);
    held_ = false;
  }

 private:
  std::shared_ptr<data_object> data_;
  bool held_ = false;
};

struct clipboard_state {
  std::unique_ptr<clipboard_store> store = std::make_unique<memory_store>();
  HWND owner = nullptr;
  data_object_ptr own;
};

clipboard_state& cb() {
  static clipboard_state s;
  return s;
}

// Clears the record before posting, so the owner already finds no own object when it handles the
// message. With no owner recorded nothing is posted.
void tell_owner_lost() {
  clipboard_state& s = cb();
  HWND owner = std::exchange(s.owner, nullptr);
  s.own = nullptr;
  if (owner) post_message(owner, WM_DESTROYCLIPBOARD, 0, 0);
}

}  // namespace

// The old store lets go while it still exists. The owner gets no message on this path, and the new
// store must not be null, since readers use it unchecked.
void set_clipboard_store(std::unique_ptr<clipboard_store> store) {
  clipboard_state& s = cb();
  s.store->release();
  s.owner = nullptr;
  s.own = nullptr;
  s.store = std::move(store);
}

void clipboard_taken_by_other() { tell_owner_lost(); }

}  // namespace detail

namespace {
struct format_table {
  std::mutex m;
  std::map<std::u16string, UINT> ids;
  std::map<UINT, std::u16string> names;
  UINT next = 0xC000;
};
format_table& formats_table() {
  static format_table t;
  return t;
}
}  // namespace

UINT register_clipboard_format(const std::u16string& name) {
  if (name.empty()) return 0;
  format_table& t = formats_table();
  std::lock_guard<std::mutex> g(t.m);
  auto it = t.ids.find(name);
  if (it != t.ids.end()) return it->second;
  if (t.next == 0) return 0;  // all ids given out
  UINT id = t.next++;
  // After 0xFFFF is given out, next would be 0x10000; 0 marks the range as used up. Known names
  // still resolve, new ones get 0.
  if (t.next > 0xFFFF) t.next = 0;
  t.ids.emplace(name, id);
  t.names.emplace(id, name);
  return id;
}

std::u16string get_clipboard_format_name(UINT id) {
  format_table& t = formats_table();
  std::lock_guard<std::mutex> g(t.m);
  auto it = t.names.find(id);
  return it == t.names.end() ? std::u16string() : it->second;
}

bool set_clipboard(HWND owner, data_object_ptr data) {
  if (!data) return false;
  detail::clipboard_state& s = detail::cb();
  // Only own is tested, not who set it, so a window that replaces its own content is told as well.
  if (s.own) detail::tell_owner_lost();
  if (!s.store->take(data)) return false;
  s.owner = owner;
  s.own = std::move(data);
  return true;
}

bool set_clipboard_text(HWND owner, const std::u16string& text) {
  auto data = std::make_shared<data_object>();
  std::string utf8 = platform::utf16_to_utf8(text);
  data->set_data(kFormatText, std::vector<uint8_t>(utf8.begin(), utf8.end()));
  return set_clipboard(owner, std::move(data));
}

void empty_clipboard() {
  detail::clipboard_state& s = detail::cb();
  if (!s.own) return;
  detail::tell_owner_lost();
  s.store->release();
}

HWND get_clipboard_owner() { return detail::cb().own ? detail::cb().owner : nullptr; }

data_object_ptr get_own_clipboard() { return detail::cb().own; }

std::vector<std::u16string> clipboard_formats() {
  detail::clipboard_state& s = detail::cb();
  return s.own ? s.own->formats() : s.store->formats();
}

bool is_clipboard_format_available(const std::u16string& format) {
  auto all = clipboard_formats();
  return std::find(all.begin(), all.end(), format) != all.end();
}

std::optional<std::vector<uint8_t>> get_clipboard_data(const std::u16string& format) {
  detail::clipboard_state& s = detail::cb();
  if (s.own) {
    // Kept alive across a renderer that changes the clipboard.
    data_object_ptr own = s.own;
    const std::vector<uint8_t>* block = own->get_data(format);
    if (!block) return std::nullopt;
    return *block;
  }
  return s.store->get(format);
}

// An absent format gives nullopt, an empty block an empty string.
std::optional<std::u16string> get_clipboard_text() {
  auto block = get_clipboard_data(kFormatText);
  if (!block) return std::nullopt;
  return platform::utf8_to_utf16(std::string(block->begin(), block->end()));
}

data_object_ptr get_clipboard() {
  if (data_object_ptr own = detail::cb().own) return own;
  auto view = std::make_shared<data_object>();
  // The format names are fixed now, but each block is fetched later by name, so it comes from
  // whatever is on the clipboard at that moment.
  for (const auto& format : clipboard_formats())
    view->set_delayed(format, [format] { return get_clipboard_data(format); });
  return view;
}

std::optional<clipboard_files> get_clipboard_files() {
  if (auto block = get_clipboard_data(kFormatCopiedFiles)) {
    std::string_view text(reinterpret_cast<const char*>(block->data()), block->size());
    size_t nl = text.find('\n');
    std::string_view verb = text.substr(0, nl);
    if (!verb.empty() && verb.back() == '\r') verb.remove_suffix(1);
    clipboard_files out;
    out.cut = verb == "cut";
    if (nl != std::string_view::npos) out.paths = local_paths_of_uri_list(text.substr(nl + 1));
    return out;
  }
  // Reached only when the copied-files format is absent, not when its list turned out empty.
  if (auto block = get_clipboard_data(kFormatFileList)) {
    clipboard_files out;
    out.paths = local_paths_of_uri_list(std::string_view(reinterpret_cast<const char*>(block->data()), block->size()));
    return out;
  }
  return std::nullopt;
}

std::vector<uint8_t> make_copied_files(const std::vector<std::u16string>& paths, bool cut) {
  std::string out = cut ? "cut" : "copy";
  for (const auto& path : paths) {
    std::vector<uint8_t> uri = make_file_list({path});  // one URI and CR LF
    out += '\n';
    out.append(uri.begin(), uri.end() - 2);
  }
  return std::vector<uint8_t>(out.begin(), out.end());
}

namespace headless {
void put_foreign_clipboard(data_object_ptr data) {
  detail::clipboard_state& s = detail::cb();
  auto* memory = dynamic_cast<detail::memory_store*>(s.store.get());
  if (!memory) return;
  // Clears own, so that reads go to the store, where the foreign data is put next.
  detail::tell_owner_lost();
  memory->put_foreign(std::move(data));
}
}  // namespace headless

}  // namespace ui
