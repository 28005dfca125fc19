// Cloud items leaving the list: the data object of a drag or a clipboard
// copy, the drop source, the blocks the object carries, and the deletion of
// a placeholder file left in the drop folder.
//
// The object offers the item group descriptor (one placeholder file, the
// marker), the file contents (rendered empty, on demand), the preferred
// effect of a clipboard copy and the program's own source-information
// format. It offers no list of local files: the items are in the cloud, and
// names offered as local files would make a pasting program act on
// unrelated files of its own folder.
//
// UI thread only, except TempDeleteThread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "platform/ui/drop_target.h"
#include "platform/ui/types.h"

namespace client {

class CLocalDirNotifyObj;

// Kinds of data object.
constexpr int TT_DRAG_AND_DROP = 1;
constexpr int TT_COPY_AND_PASTE = 2;

inline constexpr char16_t kFormatGroupDescriptor[] = u"FileGroupDescriptorW";
inline constexpr char16_t kFormatFileContents[] = u"FileContents";
inline constexpr char16_t kFormatPreferredEffect[] = u"Preferred DropEffect";
// "<program name>TransferSourceInfo": the program's file name without its
// extension in front.
const std::u16string& OwnTransferFormat();

constexpr size_t kGroupDescriptorSize = 596;
constexpr size_t kSourceInfoSize = 520;

// A new GUID in registry form: 32 hexadecimal digits in groups 8-4-4-4-12,
// hyphenated, in braces (38 characters).
std::u16string NewGuidString();

// The blocks, byte for byte.
// Item count 1, then one descriptor: flags 0x44, attributes 0x80, size 1,
// the name (at most 259 characters and a NUL), everything else 0.
std::vector<uint8_t> MakeGroupDescriptor(const std::u16string& name);
// The 20-byte file-list header (names at 20, wide) and the names, each with
// its NUL, then a closing NUL; folders get "/" appended.
std::vector<uint8_t> MakeDropFiles(const std::vector<std::u16string>& names, const std::vector<bool>& folders);
std::vector<uint8_t> MakeDropEffect(uint32_t effect);
// The folder prefix as at most 259 wide characters and a NUL, zero-filled.
std::vector<uint8_t> MakeSourceInfo(const std::u16string& prefix);
// The prefix of a source-information block (up to its NUL).
std::u16string ReadSourceInfo(const std::vector<uint8_t>& block);

class CNDataSource : public ui::data_object, public std::enable_shared_from_this<CNDataSource> {
 public:
  CNDataSource() = default;

  // Empties the object and keeps the kind, its owner and the counts; one
  // delivery slot per item, each -1.
  void SetItems(int mode, ui::HWND owner, int files, int folders, void* extra);
  // Forgets every block.
  void Empty();
  // Announces the file contents; asking for them arms `notify` for the
  // owner (when both are still there) and gives an empty stream.
  void AnnounceFileContents(CLocalDirNotifyObj* notify);
  // The owner window went: nothing reaches it any more.
  void DetachOwner();

  // Every format is kept, also ones the object never offered itself (the
  // target's drop description, its performed effect).
  bool set_data(const std::u16string& format, std::vector<uint8_t> block) override;
  const std::vector<uint8_t>* get_data(const std::u16string& format) const override;
  bool has_format(const std::u16string& format) const override;
  std::vector<std::u16string> formats() const override;

  // The asynchronous operation of the delivery.
  HRESULT SetAsyncMode(bool async);
  HRESULT GetAsyncMode(bool* async) const;
  HRESULT StartOperation();
  HRESULT InOperation(bool* in) const;
  HRESULT EndOperation();

  // The stream of the file contents: always empty.
  HRESULT StreamRead(void* buffer, uint32_t size, uint32_t* read);

  int mode() const { return m_mode; }
  ui::HWND owner() const { return m_owner; }
  int file_count() const { return m_files; }
  int folder_count() const { return m_folders; }
  const std::vector<int>& delivery_slots() const { return m_slots; }
  bool async_mode() const { return m_async; }
  // How often the file contents were rendered.
  int contents_asked() const { return m_contentsAsked; }
  // Called by StartOperation of a clipboard object: the owner forgets it.
  std::function<void()> on_clipboard_taken;

 private:
  struct block {
    std::u16string name;
    std::vector<uint8_t> bytes;
    bool delayed = false;
  };
  block* find(const std::u16string& format) const;

  mutable std::vector<block> m_blocks;
  ui::HWND m_owner = nullptr;
  CLocalDirNotifyObj* m_notify = nullptr;
  int m_mode = 0;
  int m_files = 0;
  int m_folders = 0;
  std::vector<int> m_slots;
  bool m_async = false;
  bool m_inOperation = false;
  mutable int m_contentsAsked = 0;
  std::shared_ptr<CNDataSource> m_self;  // the reference StartOperation takes
};

// The main window's drop source: keeps the effect last fed back.
class CNDropSource {
 public:
  // Whether a drag starts: the list decided it when the pointer moved far
  // enough with the button down, so only a live window is asked for.
  bool OnBeginDrag(ui::HWND wnd) const;
  void GiveFeedback(DWORD effect) { m_effect = effect; }
  DWORD effect() const { return m_effect; }

 private:
  DWORD m_effect = 0;
};

// Deletes the regular file at `path` (no link followed: a link of that name
// stays, and so does anything that is not a plain file). 1 when nothing of
// that name is left to delete, 0 when the file is there and its removal
// failed.
int DeleteWithShell(const std::u16string& path);
// Retries DeleteWithShell every 500 ms, at most 100 times; owns `path`.
int TempDeleteThread(std::u16string* path);
// Starts TempDeleteThread on a copy of the path (detached).
void StartTempDelete(const std::u16string& path);

}  // namespace client
