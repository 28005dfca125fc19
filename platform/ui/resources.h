// The program's embedded resources and its skin files.
//
// Resources (images, cursors, icons, menus, dialog templates, the string
// table) are files of the source tree built into the program by
// nimbo_ui_resources() (cmake/ui_resources.cmake in this folder); they
// register themselves at start-up. Texts from resources or users are never
// formats: placeholders are replaced as plain text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/image.h"

namespace ui {

struct resource_entry {
  const char* type;  // "PNG", "GIF", "CURSOR", "ICON", "MENU", "DIALOG", "STRINGS"
  const char* name;
  const uint8_t* data;
  size_t size;
};
// Called by the generated sources; entries must outlive the process.
void register_resources(std::span<const resource_entry> entries);

// The bytes of a resource; empty when it does not exist.
std::span<const uint8_t> find_resource(const std::string& type, const std::string& name);
// On a screen of scale 2 or more, "<name>@2x" is taken first when it exists
// and decodes to even sizes (a picture of scale 2); else "<name>".
image_ptr load_image_resource(const std::string& type, const std::string& name);
// A "CURSOR" resource: a .cur file (its picture and hot spot). Loaded once
// and shared, as set_cursor tells cursors apart by identity; nullptr when the
// resource is missing or undecodable. On a screen of scale 2 or more
// "<name>@2x" is taken first, as a picture of scale 2 with its hot spot
// halved. System cursors come from load_cursor.
cursor load_cursor_resource(const std::string& name);

// The string table: "STRINGS" resources with lines "<id><TAB><text>" in
// UTF-8; "\n" and "\t" in a text stand for a line break and a tab.
std::u16string load_string(uint32_t id);

// "%s", "%d" and "%1".."%9" replaced by the arguments in order (or by
// number) as plain text; "%%" is "%"; anything else stays as written.
std::u16string replace_placeholders(const std::u16string& text, const std::vector<std::u16string>& args);

// A skin file under `skin_root`: `relative` may use "/" or "\" and any
// letter case. Empty when nothing matches, or when the path would leave the
// root ("..", an absolute path).
std::filesystem::path find_skin_file(const std::filesystem::path& skin_root, const std::u16string& relative);

// The folder of a skin's 2x pictures: the root's sibling named like it with
// "@2x" appended ("bin/default" -> "bin/default@2x").
std::filesystem::path scaled_skin_root(const std::filesystem::path& skin_root);
// A skin picture: find_skin_file under `skin_root`, decoded. Empty (size 0)
// when it is missing or does not decode. The one place that chooses a
// picture set for the screen's scale: on a screen of scale 2 or more the
// same file under scaled_skin_root(skin_root) is taken when it exists and
// decodes to even sizes, as a picture of scale 2 (same logical size as the
// 1x file); else the 1x file.
image_ptr load_skin_image(const std::filesystem::path& skin_root, const std::u16string& relative);

}  // namespace ui
