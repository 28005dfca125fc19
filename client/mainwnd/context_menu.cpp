/*
 * Shapes a right-click menu by copying one pop-up of a loaded menu, dropping the commands that do
 * not fit the clicked place and graying others. BuildContextMenu gathers the ids to drop, has
 * `without` make the copy, then switches commands on and off in that copy, so the menu passed in
 * stays as it was. The order of the switching matters, since a later step overrides an earlier
 * one. ItemStateText stands apart and picks a text resource from an item's state number and
 * progress.
 */
#include "client/mainwnd/context_menu.h"

#include <algorithm>
#include <set>
#include <vector>

#include "platform/text.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

// A copy without the given commands; separators that end up leading,
// trailing or doubled go too.
ui::menu without(const ui::menu& m, const std::set<UINT>& removed) {
  auto is_sep = [](const ui::menu_item& i) { return (i.flags & ui::MF_SEPARATOR) != 0; };
  // Positions are kept rather than copies because `sub_menu` takes a position in `m`. The last
  // kept position also tells whether a separator would double: Open, separator, Retry, separator,
  // Delete without Retry becomes Open, separator, Delete.
  std::vector<size_t> kept;  // positions in `m`
  for (size_t i = 0; i < m.items().size(); ++i) {
    const ui::menu_item& item = m.items()[i];
    if (!(item.flags & ui::MF_POPUP) && !is_sep(item) && removed.count(item.id)) continue;
    if (is_sep(item) && (kept.empty() || is_sep(m.items()[kept.back()]))) continue;
    kept.push_back(i);
  }
  while (!kept.empty() && is_sep(m.items()[kept.back()])) kept.pop_back();
  ui::menu out;
  for (size_t i : kept) {
    const ui::menu_item& item = m.items()[i];
    // Pop-ups are filtered by the same rule one level down. A pop-up itself stays even when
    // nothing in it is left.
    if (item.flags & ui::MF_POPUP) out.append_popup(without(m.sub_menu(i), removed), item.text, item.flags & ~ui::MF_POPUP);
    else out.append(item.flags, item.id, item.text);
  }
  return out;
}

void collect_ids(const std::vector<ui::menu_item>& items, std::vector<UINT>& out) {
  for (const auto& i : items) {
    if (i.flags & ui::MF_POPUP) collect_ids(i.popup, out);
    else if (!(i.flags & ui::MF_SEPARATOR)) out.push_back(i.id);
  }
}

// Reaches commands inside nested pop-ups too, through the flat id list. The pop-up headings have
// no id in that list and are not switched.
void enable_all(ui::menu& m, bool enabled) {
  std::vector<UINT> ids;
  collect_ids(m.items(), ids);
  for (UINT id : ids) m.enable(id, enabled);
}

}  // namespace

ui::menu LoadMainMenu() {
  const auto bytes = ui::find_resource("MENU", "129");
  return ui::menu::parse(
      platform::utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

ui::menu BuildContextMenu(const ui::menu& menu129, const context_menu_state& s) {
  std::set<UINT> removed;
  if (s.index == -1) {
    if (!s.failed_uploads_here) removed.insert(IDM_RETRY);
    ui::menu m = without(menu129.sub_menu(1), removed);
    if (s.search_mode)
      for (UINT id : {IDM_UPLOAD, IDM_NEW_FOLDER, IDM_PASTE, IDM_RETRY}) m.enable(id, false);
    m.check_radio(IDM_THUMBNAILS, IDM_DETAILS, s.details ? IDM_DETAILS : IDM_THUMBNAILS);
    // The sort ids are not consecutive, so the column goes through a table: 2 gives IDM_SORT_TYPE.
    // The clamp keeps the index inside it, so -1 means name and 7 means size.
    const UINT sort_ids[] = {IDM_SORT_NAME, IDM_SORT_DATE, IDM_SORT_TYPE, IDM_SORT_SIZE};
    m.check_radio(IDM_SORT_NAME, IDM_SORT_SIZE, sort_ids[std::clamp(s.sort_column, 0, 3)]);
    m.check_radio(IDM_ASCENDING, IDM_DESCENDING, s.ascending ? IDM_ASCENDING : IDM_DESCENDING);
    if (s.offline || s.failed) {
      enable_all(m, false);
      m.enable(IDM_REFRESH, true);
    }
    // Comes last and only ever disables, so it cannot bring Paste back after the graying above.
    if (!s.clipboard_has_items) m.enable(IDM_PASTE, false);
    return m;
  }

  // The clicked item's state decides, however many items are selected.
  const bool several = s.selected > 1;
  if (s.state != 1) removed.insert(IDM_RETRY);
  if (s.state != 12) removed.insert(IDM_START);
  if (s.share == 1) {
    removed.insert(IDM_SHARE);
    if (s.shown_public) removed.insert(IDM_CANCEL_SHARE);
  } else {
    removed.insert(IDM_CANCEL_SHARE);
    removed.insert(IDM_VIEW_SHARE);
  }
  if (several)
    for (UINT id : {IDM_OPEN, IDM_RENAME, IDM_SHARE, IDM_VIEW_SHARE, IDM_CANCEL_SHARE}) removed.insert(id);
  if (!(s.search_mode && s.selected == 1)) removed.insert(IDM_OPEN_LOCATION);
  ui::menu m = without(menu129.sub_menu(0), removed);

  // Any state but 0 grays the whole menu, then a few commands return. A folder in state 4 keeps
  // only Open; a file in state 1 gets Retry and Delete.
  if (s.state != 0) {
    enable_all(m, false);
    if (s.folder && s.state != 9 && s.state != 3) m.enable(IDM_OPEN, true);
    if (s.state == 1) {
      m.enable(IDM_RETRY, true);
      m.enable(IDM_DELETE, true);
    }
    if (s.state == 12) m.enable(IDM_START, true);
  }
  if (!s.folder && s.has_cloud_path) m.enable(IDM_PASTE, false);
  if (several && s.any_busy)
    for (UINT id : {IDM_DELETE, IDM_DOWNLOAD, IDM_COPY, IDM_CUT, IDM_PASTE}) m.enable(id, false);
  // Has to follow the re-enabling above, or Retry, Start and Open would stay usable while offline.
  if (s.offline || s.failed) enable_all(m, false);
  // Paste only over a folder item, with something to paste.
  if (!s.clipboard_has_items || !s.folder) m.enable(IDM_PASTE, false);
  return m;
}

// The percentage can hold a text back. In state 4, 0 percent gives no text, and 100 percent gives
// string 1017 only for a file of at least 4 MiB (4194304 bytes); a smaller file stays at 1014. In
// state 5 a folder has its text even at 0 percent.
std::u16string ItemStateText(uint8_t state, uint8_t percent, bool folder, int64_t size) {
  switch (state) {
    case 1: return ui::load_string(1018);
    case 4:
      if (percent >= 100 && !folder && size >= 4 * 1024 * 1024) return ui::load_string(1017);
      return percent > 0 ? ui::load_string(1014) : std::u16string();
    case 5: return percent > 0 || folder ? ui::load_string(1015) : std::u16string();
    case 6: return percent > 0 ? ui::load_string(1075) : std::u16string();
    case 9: return ui::load_string(1019);
    case 12: return ui::load_string(146);
    default: return {};
  }
}

}  // namespace client
