#include "logic/dispatcher/thumbnail_task.h"

#include "framework/path_util.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/multi_http_manager.h"

namespace logic {

namespace {
constexpr char THUMBNAIL_PATH[] = "/2/thumbnails/basic";
}  // namespace

const char* thumbnail_task::size_name(int32_t index) {
  static constexpr const char* NAMES[] = {"s", "m", "l", "xl"};
  return index >= 0 && index < 4 ? NAMES[index] : nullptr;
}

thumbnail_task::thumbnail_task(task_dispatcher* d, int64_t id, std::u16string cloud_path, std::u16string local_file,
                               int32_t size_index)
    : cmd_task(id, std::move(cloud_path)), m_dispatcher(d), m_local_file(std::move(local_file)),
      m_size_index(size_index) {}

int32_t thumbnail_task::start() {
  // The engine writes into an existing file without truncating it, so an
  // older, longer image must not lend the new one its tail.
  framework::delete_path(m_local_file);
  m_handler = std::make_unique<http_download_handler>();
  m_handler->m_events = this;
  m_handler->m_base_path = THUMBNAIL_PATH;
  const char* size = size_name(m_size_index);
  m_handler->send_thumbnail(m_path, m_local_file, size ? size : "");
  return TASK_STARTED;
}

void thumbnail_task::on_download_finished(int32_t code, const std::u16string&) {
  if (code == 401) {
    // The handler has started the renewal; sent again afterwards.
    m_handler.reset();
    m_started = false;
    return;
  }
  if (code != 0) framework::delete_path(m_local_file);
  m_dispatcher->on_thumbnail_done(m_task_id, code, m_path, m_local_file);
  delete this;
}

void thumbnail_task::stop() {
  if (!m_started) return;
  // A running transfer still holds the file open: the engine deletes it when
  // it lets go; a file nobody holds goes at once.
  if (multi_http_manager* engine = multi_http_manager::instance()) engine->discard_request(m_handler.get());
  m_handler.reset();
  m_started = false;
  framework::delete_path(m_local_file);
}

}  // namespace logic
