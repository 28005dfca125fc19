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

}  // namespace client
