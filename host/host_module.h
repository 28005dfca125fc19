// Loading component classes out of modules, and the host's string arrays.
#pragma once

#include <string>
#include <vector>

#include "framework/com_utility/string_setter.h"
#include "platform/module.h"

namespace host {

// The file a plug-in name stands for: an absolute path ("/...") as it is,
// any other name under `folder` (which ends with "/"); ".dll" names map to
// the shared object's name.
std::string module_file_for(const std::string& folder, const std::string& name);

// True when the module made an object of `clsid` answering `iid` into *out.
bool create_com_object(platform::module_handle module, REFCLSID clsid, REFIID iid, void** out);

// True when the module exports DllCanUnloadNow and it answers S_OK.
bool can_unload_module(platform::module_handle module);

// A string array over a list of strings. Without copying, the items point
// into the list, which must outlive the array; with copying each item has its
// own terminated buffer (an empty string gives {0, null}).
class STRING_ARRAY_EX : public tagSTRING_ARRAY {
 public:
  STRING_ARRAY_EX(const std::vector<std::string>& list, bool copy);
  STRING_ARRAY_EX(const STRING_ARRAY_EX&) = delete;
  STRING_ARRAY_EX& operator=(const STRING_ARRAY_EX&) = delete;
  ~STRING_ARRAY_EX();

 private:
  std::vector<tagSTRING> m_items;
  std::vector<char*> m_owned;
};

}  // namespace host
