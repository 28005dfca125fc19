// Copy, cut and paste of cloud items through the clipboard, and the paste of
// a file manager's copied files as an upload.
#include <memory>
#include <string>
#include <vector>

#include "client/app/app_log.h"
#include "client/app/stat_client.h"
#include "client/mainwnd/clip_state.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/task_record.h"
#include "client/views/tishi.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

// The limit is inclusive: 5001 selected items pass, 5002 are refused. Busy items count towards it,
// because the test runs before they are filtered out.
constexpr size_t kMostClipEntries = 5001;
constexpr size_t kLongestDestination = 180;

}  // namespace

// Other holders may keep the data objects alive after this state is gone, so they are detached
// from the window first. The clipboard is emptied only while this window still owns it, which
// spares content another program has put there since.
CMainWnd::clip_state::~clip_state() {
  for (const auto& source : {clip, drag})
    if (source) source->DetachOwner();
  // What the window put on the clipboard goes with it.
  if (owner && ui::get_clipboard_owner() == owner) ui::empty_clipboard();
}

// Creates the state on first use, so callers never meet a null one. If that happens before the
// window exists, the owner stays null and a later call fills it in.
CMainWnd::clip_state& CMainWnd::Clip() const {
  if (!m_clip) {
    m_clip = std::make_shared<clip_state>();
    m_clip->owner = hwnd();
  }
  if (!m_clip->owner) m_clip->owner = hwnd();
  return *m_clip;
}

std::shared_ptr<CNDataSource> CMainWnd::clip_source() const { return Clip().clip; }
std::shared_ptr<CNDataSource> CMainWnd::drag_source() const { return Clip().drag; }
bool CMainWnd::dragging_out() const { return Clip().dragging; }
CLocalDirNotifyObj& CMainWnd::dir_notify() { return Clip().notify; }

// ---- the data object -----------------------------------------------------------------------------

std::shared_ptr<CNDataSource> CMainWnd::CreateOleDataSource(int type, DWORD effect) {
  const std::vector<int> selected = m_list->GetSelectedItems();
  // Every return of nullptr below comes before the first path is stored, so a failed call leaves
  // no paths in g_vClipData, and PasteClipEntries then stops at its empty test.
  g_vClipData.clear();
  if (selected.empty()) return nullptr;
  if (selected.size() > kMostClipEntries) {
    TiShiMsgBoxId(107, 0x30, hwnd());
    return nullptr;
  }
  auto source = std::make_shared<CNDataSource>();
  // Recorded now because the window may have left search mode by the time of the paste, which
  // needs to know how the paths were gathered.
  g_vClipData.bFromSearch = search_mode() ? 1 : 0;
  std::vector<std::u16string> dirs, files;
  std::vector<int64_t> sizes;
  for (int i : selected) {
    const FileItemData* d = ItemData(i);
    if (!d || d->state != ITEM_IDLE) continue;  // busy items stay out
    if (d->kind == KIND_FOLDER) {
      dirs.push_back(ItemPath(i));
    } else {
      files.push_back(ItemPath(i));
      sizes.push_back(d->size);
    }
  }
  source->Empty();
  if (files.empty() && dirs.empty()) {
    app_log("CreateOleDataSource : vecFiles.size() + vecDirs.size() == 0");
    return nullptr;
  }
  if (type != TT_DRAG_AND_DROP && type != TT_COPY_AND_PASTE) {
    app_log("CreateOleDataSource : NO TT_COPY_AND_PASTE AND TT_DRAG_AND_DROP ");
    return nullptr;
  }
  source->SetItems(type, hwnd(), static_cast<int>(files.size()), static_cast<int>(dirs.size()), nullptr);
  // Folders go first, then files, and the three vectors stay parallel since the paste reads them
  // by one index. Selecting file a of size 10 and folder b stores paths b, a with flags 1, 0 and
  // sizes 0, 10.
  for (const auto& d : dirs) {
    g_vClipData.vstrPath.push_back(d);
    g_vClipData.vFolderFlag.push_back(1);
    g_vClipData.vSize.push_back(0);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    g_vClipData.vstrPath.push_back(files[i]);
    g_vClipData.vFolderFlag.push_back(0);
    g_vClipData.vSize.push_back(sizes[i]);
  }
  const std::u16string marker = NewGuidString() + u".cfg";
  // The descriptor and the stored marker must carry the same name, so both take this one string.
  SetDragMarkerName(marker);
  source->set_data(kFormatGroupDescriptor, MakeGroupDescriptor(marker));
  source->AnnounceFileContents(&Clip().notify);
  // No list of local files: the items are not local (MakeDropFiles stays
  // unused on purpose).
  if (effect != 0) source->set_data(kFormatPreferredEffect, MakeDropEffect(effect));
  // This format is how OnPaste recognises the program's own data. The paths themselves travel in
  // g_vClipData, not in the data object.
  source->set_data(OwnTransferFormat(), MakeSourceInfo(GetShownFolderPrefix()));
  return source;
}

// ---- copy and cut ---------------------------------------------------------------------------------

void CMainWnd::PutOnClipboard(DWORD effect) {
  if (m_list->GetItemCount() == 0 || m_list->GetSelectedItems().empty()) return;
  wait_cursor busy;
  // Removes the fading left by an earlier cut, whether the new operation is a copy or a cut.
  for (int i = 0; i < m_list->GetItemCount(); ++i) {
    CListItem* item = m_list->GetItem(i);
    if (item && (item->m_state & LIST_ITEM_FADED)) {
      item->m_state &= ~LIST_ITEM_FADED;
      m_list->InvalidateItem(i);
    }
  }
  clip_state& c = Clip();
  c.clip = CreateOleDataSource(TT_COPY_AND_PASTE, effect);
  if (!c.clip) return;
  c.clip->SetAsyncMode(true);
  c.clip->on_clipboard_taken = [this] { Clip().clip = nullptr; };
  if (!ui::set_clipboard(hwnd(), c.clip)) app_log("the clipboard could not be taken");
}

void CMainWnd::OnCopy() {
  stat_client::instance().report_user_event("click", "复制");
  PutOnClipboard(ui::DROPEFFECT_COPY);
}

void CMainWnd::OnCut() {
  stat_client::instance().report_user_event("click", "移动");
  PutOnClipboard(ui::DROPEFFECT_MOVE);
  // Fading must follow PutOnClipboard, which clears the flag on all rows. Nothing is moved yet;
  // the move tasks are created at paste.
  for (int i : m_list->GetSelectedItems()) {
    CListItem* item = m_list->GetItem(i);
    if (!item || (item->m_state & LIST_ITEM_FADED)) continue;
    item->m_state |= LIST_ITEM_FADED;
    m_list->InvalidateItem(i);
  }
}

void CMainWnd::OnClipboardLost() { Clip().clip = nullptr; }

void CMainWnd::ClearClipboard() {
  // Content that belongs to another program is left alone; only the window's own reference is
  // dropped then.
  if (ui::get_clipboard_owner() == hwnd() || ui::get_own_clipboard()) ui::empty_clipboard();
  Clip().clip = nullptr;
}

// ---- paste ----------------------------------------------------------------------------------------

void CMainWnd::OnPaste() {
  // -1 stands for the shown folder. Only the first selected item can become the target, and only
  // if it is a folder. Search results have no shown folder to paste into, so without a target the
  // paste ends.
  int target = -1;
  const std::vector<int> selected = m_list->GetSelectedItems();
  if (!selected.empty())
    if (const FileItemData* d = ItemData(selected.front()); d && d->kind == KIND_FOLDER) target = selected.front();
  if (target == -1 && search_mode()) return;
  wait_cursor busy;
  stat_client::instance().report_user_event("click", "粘贴");
  const ui::data_object_ptr data = ui::get_clipboard();
  if (!data) {
    app_log("pDataObject == NULL");
    return;
  }
  DWORD effect = ui::DROPEFFECT_COPY;
  if (const std::vector<uint8_t>* b = data->get_data(kFormatPreferredEffect); b && b->size() >= 4) {
    // The effect is stored as four bytes, lowest first: 2, 0, 0, 0 reads as 2, a move. Anything
    // but exactly move, such as 5 for copy plus link, is handled as a copy.
    const uint32_t v = (*b)[0] | ((*b)[1] << 8) | ((*b)[2] << 16) | (static_cast<uint32_t>((*b)[3]) << 24);
    if (v == ui::DROPEFFECT_MOVE) effect = ui::DROPEFFECT_MOVE;
  }
  if (data->has_format(OwnTransferFormat())) {
    PasteClipEntries(data.get(), effect, target);
    // A cut serves one paste: its sources are being moved away, so the entries must not be offered
    // again.
    if (effect == ui::DROPEFFECT_MOVE) ClearClipboard();
    return;
  }
  // A file manager's copied files: uploaded, whether copied or cut (the
  // local files stay where they are).
  if (const std::optional<ui::clipboard_files> files = ui::get_clipboard_files(); files && !files->paths.empty())
    PasteDropFiles(files->paths, target);
}

// Queues a move or copy task per entry of g_vClipData; the data object serves only as proof that
// the clipboard or drag content is the program's own. Returns 0 when refused before the loop,
// otherwise the effect, even if every entry was skipped.
DWORD CMainWnd::PasteClipEntries(ui::data_object* data, DWORD effect, int target) {
  if (!NetworkReadyForChange()) return 0;
  if (g_vClipData.vstrPath.empty()) {
    app_log("g_vClipData.vstrPath.size() == 0");
    return 0;
  }
  wait_cursor busy;
  if (effect != ui::DROPEFFECT_MOVE && effect != ui::DROPEFFECT_COPY) {
    app_log("dropEffect != DROPEFFECT_MOVE && dropEffect != DROPEFFECT_COPY");
    return 0;
  }
  if (!data || !data->get_data(OwnTransferFormat())) {
    app_log("hTransferSrcInfo == NULL");
    return 0;
  }
  std::u16string dest_folder;
  if (search_mode()) {
    if (target == -1) return 0;
    dest_folder = ItemPath(target) + u"\\";
  } else {
    // Names are appended directly, so the prefix has to end in a backslash, as the other branches
    // add one themselves.
    dest_folder = GetShownFolderPrefix();
    if (target != -1)
      if (const FileItemData* d = ItemData(target); d && d->kind == KIND_FOLDER)
        dest_folder += m_list->GetItemText(target) + u"\\";
  }
  // The sources share the first one's folder, unless they come from a search.
  const std::u16string& first = g_vClipData.vstrPath.front();
  // Length of the shared parent part: for \docs\a.txt it is 11 - 5 = 6, so \docs\b yields the name
  // b.
  const size_t cut = first.size() - LeafName(first).size();
  bool ask_same = true, ask_long = true;
  const size_t count = g_vClipData.vstrPath.size();
  for (size_t i = 0; i < count; ++i) {
    const std::u16string& source = g_vClipData.vstrPath[i];
    const bool folder = g_vClipData.vFolderFlag[i] != 0;
    // The length test keeps substr from throwing on a path shorter than the shared part.
    const std::u16string name = g_vClipData.bFromSearch ? LeafName(source)
                                : cut <= source.size()    ? source.substr(cut)
                                                          : std::u16string();
    // A backslash left in the name means the entry is not a direct child of the shared folder.
    if (name.find(u'\\') != std::u16string::npos) continue;
    const std::u16string destination = dest_folder + name;
    if (EqualNoCase(source, destination)) continue;
    // A folder cannot go inside itself: \a into \a\b would give \a\b\a. The added backslash keeps
    // \a from matching \ab\a. The message appears only when this is the sole entry.
    if (folder && destination.starts_with(source + u"\\")) {
      if (count == 1) TiShiMsgBoxId(112, 0x2000000, hwnd());
      continue;
    }
    // The list holds the rows of the shown folder, so a name clash can be looked up only when
    // pasting there, not into a target folder.
    if (target == -1) {
      const int same = FindItemByName(name, -1);
      if (same != -1) {
        if (ask_same) {
          const FileItemData* d = ItemData(same);
          const uint32_t id = d && d->kind == KIND_FOLDER ? 122 : 121;
          const std::u16string text = ui::replace_placeholders(ui::load_string(id), {name});
          // Declining further questions silences the message for the rest of this paste; clashing
          // entries are still skipped, never overwritten.
          if (TiShiMsgBoxMain(text, 0x7000030) & TISHI_DONT_ASK) ask_same = false;
        }
        continue;
      }
    }
    // A destination of 180 characters passes and one of 181 is skipped, with its own separate
    // choice to silence the message.
    if (destination.size() > kLongestDestination) {
      if (ask_long) {
        const std::u16string text = ui::replace_placeholders(ui::load_string(124), {destination});
        if (TiShiMsgBox(text, 0x7000000, hwnd()) & TISHI_DONT_ASK) ask_long = false;
      }
      continue;
    }
    const int64_t size = g_vClipData.vSize[i];
    // g_vClipData is left unchanged, so copied entries can be pasted again elsewhere.
    if (effect == ui::DROPEFFECT_MOVE) CTaskFactory::Instance().AddMove(source, destination, folder ? 1 : 0, size);
    else CTaskFactory::Instance().AddCopy(source, destination, folder ? 1 : 0, size);
  }
  return effect;
}

}  // namespace client
