#include "platform/service_manager.h"

#include <atomic>

#include "platform/win_error.h"

namespace platform {

namespace {

class per_user_service_manager : public service_manager {
 public:
  uint32_t create_service(const std::string&, const std::string&) override { return ERROR_ACCESS_DENIED; }
  uint32_t delete_service(const std::string&) override { return ERROR_ACCESS_DENIED; }
};

per_user_service_manager g_refusing;
std::atomic<service_manager*> g_manager{nullptr};

}  // namespace

service_manager& current_service_manager() {
  service_manager* m = g_manager.load();
  return m ? *m : g_refusing;
}

service_manager* set_service_manager(service_manager* manager) { return g_manager.exchange(manager); }

}  // namespace platform
