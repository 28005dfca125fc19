// The data object of cloud items, its blocks, the drop source and the
// deletion of a placeholder left behind.
#include "client/app/drag_out.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "client/app/dir_notify.h"
#include "platform/guid.h"
#include "platform/program_info.h"
#include "platform/text.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/window.h"

namespace client {

namespace {

// Packs drag and clipboard data into little-endian byte blocks and serves them by format name from
// one data object. SetItems clears the object, so blocks are added after it; a target then reads
// them through get_data, and its request for the file contents arms the folder notifier instead of
// delivering bytes. StartOperation and EndOperation bracket a target's asynchronous work and keep
// the object alive in between. Apart from that, a detached thread deletes a placeholder file,
// trying again while the deletion fails.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes UTF-16 units low byte first, cut to `most`, and adds no terminator: callers rely on the
// zero-filled block for it. The block must already have room for the units written.
void put_wide(std::vector<uint8_t>& b, size_t at, const std::u16string& text, size_t most) {
  const size_t n = text.size() < most ? text.size() : most;
  for (size_t i = 0; i < n; ++i) {
    b[at + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    b[at + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
}

// FILEDESCRIPTORW field offsets inside the descriptor block.
constexpr size_t kDescriptor = 4;
// 36 is 4 bytes of flags, 16 of class id, 8 of size and 8 of point. The attributes (4) and three
// 8-byte times then lead to 64.
constexpr size_t kAttributes = kDescriptor + 36;  // after the class id, size and point
constexpr size_t kSizeHigh = kDescriptor + 64;    // after the three times
constexpr size_t kSizeLow = kDescriptor + 68;
constexpr size_t kFileName = kDescriptor + 72;
constexpr size_t kNameChars = 260;

}  // namespace

const std::u16string& OwnTransferFormat() {
  static const std::u16string name = [] {
    std::string program = platform::program_path();
    const size_t slash = program.find_last_of('/');
    if (slash != std::string::npos) program = program.substr(slash + 1);
    // A leading dot is kept, so ".tool" stays whole while "tool.bin" becomes "tool".
    const size_t dot = program.find_last_of('.');
    if (dot != std::string::npos && dot != 0) program = program.substr(0, dot);
    return platform::utf8_to_utf16(program) + u"TransferSourceInfo";
  }();
  return name;
}

std::u16string NewGuidString() { return platform::guid_to_u16string(platform::new_guid()); }

std::vector<uint8_t> MakeGroupDescriptor(const std::u16string& name) {
  std::vector<uint8_t> b(kGroupDescriptorSize, 0);
  // The block opens with the item count, and the single descriptor follows at byte 4.
  put32(b, 0, 1);
  put32(b, kDescriptor, 0x44);  // FD_ATTRIBUTES | FD_FILESIZE
  put32(b, kAttributes, 0x80);  // FILE_ATTRIBUTE_NORMAL
  put32(b, kSizeHigh, 0);
  put32(b, kSizeLow, 1);
  // One unit less than the field holds, so a long name still ends in a zero.
  put_wide(b, kFileName, name, kNameChars - 1);
  return b;
}

std::vector<uint8_t> MakeDropFiles(const std::vector<std::u16string>& names, const std::vector<bool>& folders) {
  std::u16string list;
  for (size_t i = 0; i < names.size(); ++i) {
    list += names[i];
    // The slash marks a folder and must come before the terminator. An index past the end of
    // `folders` counts as a file.
    if (i < folders.size() && folders[i]) list += u'/';
    list += u'\0';
  }
  // A second zero ends the list. Names "a" and "b", with "b" a folder, give 6 units, so the block
  // is 20 + 12 = 32 bytes.
  list += u'\0';
  std::vector<uint8_t> b(20 + 2 * list.size(), 0);
  put32(b, 0, 20);  // pFiles
  put32(b, 16, 1);  // fWide
  put_wide(b, 20, list, list.size());
  return b;
}

std::vector<uint8_t> MakeDropEffect(uint32_t effect) {
  std::vector<uint8_t> b(4, 0);
  put32(b, 0, effect);
  return b;
}

std::vector<uint8_t> MakeSourceInfo(const std::u16string& prefix) {
  std::vector<uint8_t> b(kSourceInfoSize, 0);
  put_wide(b, 0, prefix, kSourceInfoSize / 2 - 1);
  return b;
}

std::u16string ReadSourceInfo(const std::vector<uint8_t>& block) {
  std::u16string out;
  // Stops at the first zero unit or at the end of the block; an odd last byte is ignored.
  for (size_t i = 0; i + 1 < block.size(); i += 2) {
    const auto c = static_cast<char16_t>(block[i] | (block[i + 1] << 8));
    if (c == 0) break;
    out += c;
  }
  return out;
}

// ---- the data object -----------------------------------------------------------------------------

void CNDataSource::SetItems(int mode, ui::HWND owner, int files, int folders, void* /*extra*/) {
  Empty();
  m_mode = mode;
  m_owner = owner;
  m_files = files;
  m_folders = folders;
  // One slot for each item, all starting at -1: 2 files and 1 folder give three.
  m_slots.assign(static_cast<size_t>(files + folders), -1);
}

// Drops the blocks only; mode, owner, notifier and slots stay as they are.
void CNDataSource::Empty() { m_blocks.clear(); }

void CNDataSource::AnnounceFileContents(CLocalDirNotifyObj* notify) {
  m_notify = notify;
  // An existing block is reused, so a format name appears once in formats().
  if (block* b = find(kFormatFileContents)) {
    b->bytes.clear();
    b->delayed = true;
    return;
  }
  m_blocks.push_back(block{kFormatFileContents, {}, true});
}

// A target may still hold this object when its window goes away. Clearing the raw pointers and the
// callback keeps later calls from reaching the owner, while the blocks stay readable.
void CNDataSource::DetachOwner() {
  m_owner = nullptr;
  m_notify = nullptr;
  on_clipboard_taken = nullptr;
}

// Returns a block that can be changed even from a const call, which get_data uses. Don't keep the
// pointer across a call that adds or empties blocks.
CNDataSource::block* CNDataSource::find(const std::u16string& format) const {
  for (block& b : m_blocks)
    if (b.name == format) return &b;
  return nullptr;
}

bool CNDataSource::set_data(const std::u16string& format, std::vector<uint8_t> bytes) {
  if (format.empty()) return false;
  if (block* b = find(format)) {
    b->bytes = std::move(bytes);
    // Real bytes end the delayed state, so reading this format no longer arms the notifier.
    b->delayed = false;
    return true;
  }
  m_blocks.push_back(block{format, std::move(bytes), false});
  return true;
}

const std::vector<uint8_t>* CNDataSource::get_data(const std::u16string& format) const {
  block* b = find(format);
  if (!b) return nullptr;
  if (b->delayed) {
    // The target asks for the contents before it saves them: the drop
    // folder is about to be named.
    ++m_contentsAsked;
    // Each request arms again, even after an earlier answer disarmed the notifier.
    if (m_notify && m_owner && ui::is_window(m_owner)) m_notify->start_all(m_owner);
    b->bytes.clear();  // an empty stream
  }
  return &b->bytes;
}

bool CNDataSource::has_format(const std::u16string& format) const { return find(format) != nullptr; }

std::vector<std::u16string> CNDataSource::formats() const {
  std::vector<std::u16string> out;
  for (const block& b : m_blocks) out.push_back(b.name);
  return out;
}

HRESULT CNDataSource::SetAsyncMode(bool async) {
  m_async = async;
  return S_OK;
}

HRESULT CNDataSource::GetAsyncMode(bool* async) const {
  if (async) *async = m_async;
  return S_OK;
}

HRESULT CNDataSource::StartOperation() {
  m_inOperation = true;
  // Kept alive until EndOperation, whoever else lets it go.
  if (!m_self) m_self = weak_from_this().lock();
  // Only a paste uses up the clipboard. It is emptied only while the owner window still holds it,
  // since another program may have put its own data there; the callback runs either way.
  if (m_mode == TT_COPY_AND_PASTE) {
    if (m_owner && ui::get_clipboard_owner() == m_owner) ui::empty_clipboard();
    if (on_clipboard_taken) on_clipboard_taken();
  }
  return S_OK;
}

HRESULT CNDataSource::InOperation(bool* in) const {
  if (in) *in = m_inOperation;
  return S_OK;
}

HRESULT CNDataSource::EndOperation() {
  // Moving the self-reference into a local keeps the object alive until this method returns, even
  // if it was the last one. Without this call, the reference taken by StartOperation would never
  // be released.
  std::shared_ptr<CNDataSource> keep = std::move(m_self);
  if (m_owner && ui::is_window(m_owner)) {
    m_inOperation = false;
    Empty();
    m_slots.clear();
    return S_OK;
  }
  Empty();
  return S_OK;
}

HRESULT CNDataSource::StreamRead(void* /*buffer*/, uint32_t /*size*/, uint32_t* read) {
  // Success with zero bytes read tells the target the stream has ended; the buffer is left
  // untouched.
  if (read) *read = 0;
  return S_OK;
}

// ---- the drop source ------------------------------------------------------------------------------

bool CNDropSource::OnBeginDrag(ui::HWND wnd) const { return wnd && ui::is_window(wnd); }

// ---- the placeholder left behind ------------------------------------------------------------------

int DeleteWithShell(const std::u16string& path) {
  const std::string p = platform::utf16_to_utf8(path);
  struct stat st{};
  // 1 means there is nothing left to try, also when the path can't be found or isn't a regular
  // file. Only a failed unlink gives 0, which asks for another try.
  if (::lstat(p.c_str(), &st) != 0) return 1;
  if (!S_ISREG(st.st_mode)) return 1;
  return ::unlink(p.c_str()) == 0 ? 1 : 0;
}

int TempDeleteThread(std::u16string* path) {
  std::unique_ptr<std::u16string> owned(path);
  // At most 100 tries, each after a 500 ms wait, so about 50 seconds. A file not there at a try
  // also ends the loop.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (DeleteWithShell(*owned)) break;
  }
  return 0;
}

void StartTempDelete(const std::u16string& path) {
  // The detached thread may outlive the caller's string, so it gets its own copy and frees it.
  auto* heap = new std::u16string(path);
  std::thread(TempDeleteThread, heap).detach();
}

}  // namespace client
