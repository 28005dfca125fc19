/*
 * Builds the two scroll bars with the mode itself as their content, forwards repaints to the
 * list's owner, and keeps the hot and pressed indices on their items as items come and go.
 */
#include "client/views/list_items_base.h"

#include "client/views/list_view.h"

namespace client {

CListItemsBase::CListItemsBase(CListViewDUI* list, ui::HWND owner, IKeltoButtonMsg* repaint)
    : m_list(list), m_hScroll(true, owner, this, repaint), m_vScroll(false, owner, this, repaint) {}

CListItemsBase::~CListItemsBase() = default;

void CListItemsBase::InvalidateRect(const ui::RECT* rect) {
  if (!rect || rect->empty()) return;
  if (IListViewMsg* msg = m_list->GetOwnerMsg()) msg->InvalidateRect(rect);
}

void CListItemsBase::Reset() {
  m_vOffset = 0;
  m_hOffset = 0;
  m_hotIndex = -1;
  m_pressedIndex = -1;
}

// With at 3 and delta -1, index 3 gives -1, 5 gives 4 and 2 stays 2.
int FollowedIndex(int index, int at, int delta) {
  if (index < 0 || index < at) return index;
  if (delta < 0 && index == at) return -1;
  return index + delta;
}

void CListItemsBase::FollowItems(int at, int delta) {
  m_hotIndex = FollowedIndex(m_hotIndex, at, delta);
  m_pressedIndex = FollowedIndex(m_pressedIndex, at, delta);
}

}  // namespace client
