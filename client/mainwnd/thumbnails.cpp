// The main window's side of the list thumbnails: what the loader asks of
// the list and the logic, the list-thumbnail request and the registration of
// the listed pictures.
#include <algorithm>

#include "client/app/nimbo_mgr.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/thumb_loader.h"
#include "client/tree/comp_tree_ex.h"
#include "client/views/list_items_base.h"

namespace client {

namespace {

// Pictures asked for at once after a refill; the loader's window asks for
// the rest as the list scrolls.
constexpr int kFirstRequests = 201;

}  // namespace

// Lets the thumbnail loader question the window without knowing it: list position and picture
// paths come from the list, content hashes from the folder tree, and fetching and cancelling go to
// the manager. Each answer has a neutral value for when its source does not exist.
class main_thumb_owner : public thumb_owner {
 public:
  explicit main_thumb_owner(CMainWnd* wnd) : m_wnd(wnd) {}

  int ItemCount() override { return m_wnd->m_list ? m_wnd->m_list->GetItemCount() : 0; }
  // -1 means there is no first item: no list, no current view mode, or an empty list.
  int FirstVisibleIndex() override {
    CListItemsBase* mode = m_wnd->m_list ? m_wnd->m_list->GetCurrentMode() : nullptr;
    return mode && ItemCount() > 0 ? mode->GetFirstVisibleIndex() : -1;
  }
  // An empty path tells the loader that the row is no picture; an index without item data gives
  // the same answer.
  std::u16string PicturePath(int index) override {
    const FileItemData* d = m_wnd->ItemData(index);
    return d && d->kind == KIND_PICTURE ? m_wnd->ItemPath(index) : std::u16string();
  }
  // Works on a copy of the tree's node. The hash is empty when there is no tree or the path is not
  // in it.
  std::u16string ContentHash(const std::u16string& cloud_path) override {
    comp_tree_ex* tree = comp_tree_ex::instance();
    tree_entry node;
    return tree && tree->copy_node(cloud_path, node) ? node.item.sha1 : std::u16string();
  }
  void RequestListThumbnail(const std::u16string& cloud_path) override { m_wnd->RequestListThumbnail(cloud_path); }
  bool GetThumbnail(int64_t id, const std::u16string& cloud_path, const std::u16string& file,
                    int32_t size_kind) override {
    CNimboMgr* mgr = CNimboMgr::Instance();
    return mgr && mgr->GetThumbnail(id, cloud_path, file, size_kind);
  }
  void CancelTask(int64_t id) override {
    if (CNimboMgr* mgr = CNimboMgr::Instance()) mgr->CancelTask(id, 0);
  }
  void RedrawItem(const std::u16string& cloud_path) override { m_wnd->RedrawPictureItem(cloud_path); }


 private:
  CMainWnd* m_wnd;
};

// The owner is made first because the loader keeps a plain pointer to it. If the loader's window
// cannot be created, m_thumbs goes back to null, and the other methods here then do nothing.
void CMainWnd::CreateThumbLoader() {
  m_thumbOwner = std::make_unique<main_thumb_owner>(this);
  m_thumbs = std::make_unique<CThumbLoader>(m_thumbOwner.get());
  if (!m_thumbs->Create(hwnd())) {
    m_thumbs.reset();
    return;
  }
  m_thumbs->StartDecoder();
}

// Does nothing when a request for the path exists or the tree does not know it. The cache file is
// named after the content hash, so changed content leads to another file. The id is drawn last,
// once nothing can stop the request.
void CMainWnd::RequestListThumbnail(const std::u16string& cloud_path) {
  if (!m_thumbs || m_thumbs->HasRequest(cloud_path)) return;
  comp_tree_ex* tree = comp_tree_ex::instance();
  tree_entry node;
  if (!tree || !tree->copy_node(cloud_path, node)) return;
  const std::u16string file = ThumbnailFileName(m_thumbCacheFolder, node.item.sha1, u".m");
  if (file.empty()) return;
  const auto id = static_cast<int64_t>(NextUiRequestId());
  m_thumbs->Request(id, cloud_path, file);
}

void CMainWnd::RequestNewPictureThumbnail(const std::u16string& cloud_path) {
  if (!m_thumbs) return;
  m_thumbs->AddEntry(cloud_path);
  RequestListThumbnail(cloud_path);
}

// Rebuilds the loader's entries from the list; call it after a refill. Every idle or downloading
// picture gets an entry, but only the first 201 are requested. The count covers pictures, not
// rows, and includes those RequestListThumbnail turns down.
void CMainWnd::RegisterListThumbnails() {
  if (!m_thumbs) return;
  m_thumbs->Reset();
  int requested = 0;
  for (int i = 0; i < m_list->GetItemCount(); ++i) {
    const FileItemData* d = ItemData(i);
    if (!d || d->kind != KIND_PICTURE || (d->state != ITEM_IDLE && d->state != ITEM_DOWNLOADING)) continue;
    const std::u16string path = ItemPath(i);
    m_thumbs->AddEntry(path);
    if (requested++ < kFirstRequests) RequestListThumbnail(path);
  }
}

// Null for rows that are not pictures and while there is no loader, so a caller has to be ready to
// draw without an image.
CGdiObj* CMainWnd::GetItemThumbnail(int index) {
  const FileItemData* d = ItemData(index);
  if (!m_thumbs || !d || d->kind != KIND_PICTURE) return nullptr;
  return m_thumbs->GetImage(ItemPath(index));
}

}  // namespace client
