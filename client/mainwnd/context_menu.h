// The file list's context menu (pop-ups 0 and 1 of menu 129) fitted to what
// was clicked, and the item state texts. Pure functions of the state given.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/controls.h"

namespace client {

// Commands of menu 129 the main window uses.
constexpr UINT IDM_OPEN = 32772;
constexpr UINT IDM_DOWNLOAD = 32774;
constexpr UINT IDM_COPY = 32777;
constexpr UINT IDM_CUT = 32779;
constexpr UINT IDM_DELETE = 32781;
constexpr UINT IDM_RENAME = 32783;
constexpr UINT IDM_UPLOAD = 32785;
constexpr UINT IDM_NEW_FOLDER = 32787;
constexpr UINT IDM_REFRESH = 32789;
constexpr UINT IDM_PASTE = 32792;
constexpr UINT IDM_SORT_NAME = 32795;
constexpr UINT IDM_SORT_DATE = 32797;
constexpr UINT IDM_SORT_TYPE = 32799;
constexpr UINT IDM_SORT_SIZE = 32801;
constexpr UINT IDM_RETRY = 32804;
constexpr UINT IDM_SHARE = 32807;
constexpr UINT IDM_CANCEL_SHARE = 32810;
constexpr UINT IDM_VIEW_SHARE = 32812;
constexpr UINT IDM_THUMBNAILS = 32832;
constexpr UINT IDM_DETAILS = 32834;
constexpr UINT IDM_START = 32849;
constexpr UINT IDM_OPEN_LOCATION = 32887;
constexpr UINT IDM_ASCENDING = 32890;
constexpr UINT IDM_DESCENDING = 32891;

// What the menu depends on.
struct context_menu_state {
  int index = -1;            // the clicked item; -1 the empty area
  int selected = 0;          // selected items
  bool any_busy = false;     // a selected item is not idle
  uint8_t state = 0;         // the clicked item's
  uint8_t share = 0;
  bool folder = false;
  bool has_cloud_path = false;
  bool search_mode = false;
  bool shown_public = false;
  bool offline = false;
  bool failed = false;
  bool details = false;
  bool failed_uploads_here = false;
  bool clipboard_has_items = false;
  int sort_column = 0;
  bool ascending = true;
};

// Menu 129 from the program's resources (empty when it is missing).
ui::menu LoadMainMenu();
// Pop-up 0 (an item) or 1 (the empty area) of `menu129`, fitted.
ui::menu BuildContextMenu(const ui::menu& menu129, const context_menu_state& s);

// The state text of an item (empty: none).
std::u16string ItemStateText(uint8_t state, uint8_t percent, bool folder, int64_t size);

}  // namespace client
