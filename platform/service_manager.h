// The seam for system services (the original system's service control
// manager). A per-user installation never creates system services: the
// manager the process starts with refuses every change with
// ERROR_ACCESS_DENIED. Tests put a manager of their own in its place.
#pragma once

#include <string>

namespace platform {

class service_manager {
 public:
  virtual ~service_manager() = default;
  // Registers a service that starts `binary` automatically; not started now.
  // 0 or a Win32 error number.
  virtual uint32_t create_service(const std::string& name, const std::string& binary) = 0;
  // Removes the service without stopping it; ERROR_SERVICE_DOES_NOT_EXIST when there is none.
  virtual uint32_t delete_service(const std::string& name) = 0;
};

constexpr uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;

// The process-wide manager.
service_manager& current_service_manager();
// Puts `manager` in place (null restores the refusing one); returns the old one
// (null when it was the refusing one). The caller keeps `manager` alive.
service_manager* set_service_manager(service_manager* manager);

}  // namespace platform
