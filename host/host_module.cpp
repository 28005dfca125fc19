/*
 * Maps plug-in names to files, creates objects from loaded modules, and builds string arrays that
 * either borrow or own their text.
 */
#include "host/host_module.h"

#include <cstring>

namespace host {

std::string module_file_for(const std::string& folder, const std::string& name) {
  const std::string file = platform::native_module_name(name);
  if (!file.empty() && file[0] == '/') return file;
  return folder + file;
}

bool create_com_object(platform::module_handle module, REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return false;
  *out = nullptr;
  // Success is judged by the pointer, not the call's result, hence the null set beforehand.
  platform::create_instance_from_module(module, clsid, iid, out);
  return *out != nullptr;
}

bool can_unload_module(platform::module_handle module) {
  auto can = reinterpret_cast<DllCanUnloadNowFn>(platform::module_symbol(module, "DllCanUnloadNow"));
  // A module without the export counts as not unloadable.
  return can && can() == S_OK;
}

STRING_ARRAY_EX::STRING_ARRAY_EX(const std::vector<std::string>& list, bool copy) {
  m_items.reserve(list.size());
  for (const std::string& s : list) {
    if (!copy) {
      m_items.emplace_back(s);
    } else if (s.empty()) {
      tagSTRING empty;
      empty.text = nullptr;
      m_items.push_back(empty);
    } else {
      char* buffer = new char[s.size() + 1];
      std::memcpy(buffer, s.data(), s.size());
      buffer[s.size()] = 0;
      m_owned.push_back(buffer);
      // The item only points at the buffer; m_owned keeps it for the destructor to free.
      m_items.emplace_back(static_cast<int32_t>(s.size()), buffer);
    }
  }
  // The base fields expose the vector's storage, so they are set after the last push; growing it
  // later could leave them dangling.
  count = static_cast<uint32_t>(m_items.size());
  items = m_items.empty() ? nullptr : m_items.data();
}

STRING_ARRAY_EX::~STRING_ARRAY_EX() {
  for (char* p : m_owned) delete[] p;
}

}  // namespace host
