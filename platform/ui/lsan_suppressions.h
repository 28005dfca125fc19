// What LeakSanitizer is told to pass over in programs and tests that use the
// window layer: GLib, fontconfig, GTK and their kin keep process-wide caches
// for the life of the process; they are not leaks of ours. A program puts
// NIMBO_UI_LSAN_SUPPRESSIONS() once in its main file.
#pragma once

namespace ui {

inline constexpr char LSAN_SUPPRESSIONS[] =
    "leak:libfontconfig\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgtk-3\nleak:libgdk-3\n"
    "leak:libpango\nleak:libharfbuzz\nleak:libcairo\nleak:libgdk_pixbuf\nleak:libgio-2.0\nleak:libX11\n"
    "leak:libatk\nleak:libdbus\nleak:libepoxy\nleak:libpixman\nleak:libfreetype\n"
    // The embedded browser's WebKitGTK, its JavaScript engine and network
    // library, which keep theirs the same way.
    "leak:libwebkit2gtk-4.1\nleak:libjavascriptcoregtk-4.1\nleak:libsoup-3.0\nleak:libgstreamer-1.0\n";

}  // namespace ui

#define NIMBO_UI_LSAN_SUPPRESSIONS()                                                               \
  extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { \
    return ui::LSAN_SUPPRESSIONS;                                                                  \
  }
