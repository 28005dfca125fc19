// The tray's back-end side: the GTK protocols behind platform/ui/tray.h.
// Not for users of the layer.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/image.h"
#include "platform/ui/types.h"

namespace ui::detail {

// One icon as shown by a protocol; dropping it removes the icon.
class tray_native {
 public:
  virtual ~tray_native() = default;
  virtual void set_icon(const image_ptr& icon) = 0;
  virtual void set_tip(const std::u16string& tip) = 0;
  // A tray or notifier host shows the icon now.
  virtual bool shown() const = 0;
};

// Shows a new icon by the protocol the desktop has (tray_gtk.cpp).
std::unique_ptr<tray_native> make_gtk_tray_icon(HWND window, UINT id, const image_ptr& icon, const std::u16string& tip);

// Mouse input on an icon, from a protocol: posts the icon's callback message
// with `mouse_message` when the icon still exists and has one.
void tray_deliver(HWND window, UINT id, UINT mouse_message, POINT screen);

}  // namespace ui::detail
