/*
 * Schedules the client's requests. An add operation makes a task and queues it by kind, and a walk
 * of that queue starts what the limits, the due ticks and the free handlers allow. A task that
 * ends calls its done operation, which tells the client through m_logic and erases the queue
 * entry, but leaves the task to delete itself. Walks come from the timer, from a newly queued
 * task, or from a message the dispatcher posts to itself after an answer. A pause or a token
 * refresh holds walks back while the entries wait in place.
 */
#include "logic/dispatcher/task_dispatcher.h"

#include <ctime>
#include <string>

#include "framework/path_util.h"
#include "framework/setting.h"
#include "logic/dispatcher/big_upload_task.h"
#include "logic/dispatcher/boot_loader.h"
#include "logic/dispatcher/command_tasks.h"
#include "logic/dispatcher/detect_report_task.h"
#include "logic/dispatcher/download_task.h"
#include "logic/dispatcher/metadata_task.h"
#include "logic/dispatcher/query_tasks.h"
#include "logic/dispatcher/thumbnail_task.h"
#include "logic/dispatcher/upload_task.h"
#include "logic/dispatcher/task_base.h"
#include "logic/dispatcher/token_keeper.h"
#include "logic/logic_records.h"
#include "logic/nimbo_logic.h"
#include "logic/store/file_record.h"
#include "logic/store/sync_database.h"
#include "platform/install_config.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace logic {


// The limits are read here and not at each walk. The sender gets a pointer to this object, through
// which posted messages come back to on_message.
task_dispatcher::task_dispatcher()
    : m_max_download_count(framework::setting_int("max_download_count", "task_setting_oru", 5)),
      m_max_thumbnail_count(framework::setting_int("max_thumbnail_count", "task_setting_oru", 10)),
      m_max_post_file_size(framework::setting_int("max_post_file_size", "task_setting_oru", 4194304)),
      m_max_running_file_cnt(framework::setting_int("max_running_file_cnt", "task_setting_oru", 2)),
      m_clock(&platform::tick_count),
      m_sender(new framework::asyn_message_sender(this)) {}

task_dispatcher::~task_dispatcher() {
  // Detaches from the frame, dropping a walk still queued.
  delete m_sender;
  // Null makes request_walk a no-op, so a task stopped below cannot post a new walk.
  m_sender = nullptr;
  // Downloads and uploads first, as they hold files; then all the others.
  static constexpr queue_kind order[] = {DOWNLOAD_QUEUE, UPLOAD_QUEUE, BIG_UPLOAD_QUEUE, COMMAND_QUEUE, THUMBNAIL_QUEUE,
                                         LISTING_QUEUE,  SYNC_QUEUE,   REPORT_QUEUE,     SEARCH_QUEUE};
  for (queue_kind kind : order) {
    // The queue is emptied before any of its tasks is stopped, so that a call coming back from a
    // stop finds no entry for a task about to be deleted.
    std::vector<task_base*> tasks;
    task_queue& q = m_queues[kind];
    while (task_queue::entry* e = q.first()) {
      tasks.push_back(e->task);
      q.erase(e);
    }
    for (task_base* t : tasks) {
      t->stop();
      delete t;
    }
  }
}

namespace {
// The one message the scheduler posts to itself.
constexpr int32_t MSG_WALK = 1;
// The order in which a tick, or a posted walk, visits the queues.
constexpr queue_kind WALK_ORDER[] = {SYNC_QUEUE,    SEARCH_QUEUE, LISTING_QUEUE,    THUMBNAIL_QUEUE, COMMAND_QUEUE,
                                     DOWNLOAD_QUEUE, UPLOAD_QUEUE, BIG_UPLOAD_QUEUE, REPORT_QUEUE};
}  // namespace

void task_dispatcher::on_timer(uint32_t id) {
  if (id == TICK_TIMER_ID) tick();
}

// Asks for a walk later instead of running it now, because the callers are often inside a task
// that has still to delete itself. Each queue has one bit and one message serves them all: kinds 1
// and 3 set bits 2 and 8, and the mask 10 goes out with the first request's message.
void task_dispatcher::request_walk(queue_kind kind) {
  if (!m_sender) return;
  const bool posted = m_walks_due != 0;
  m_walks_due |= 1u << kind;
  // If the post fails the mask is cleared; left set, it would look like a message under way and no
  // later request would post one.
  if (!posted && FAILED(m_sender->post(MSG_WALK, nullptr, 0))) m_walks_due = 0;
}

// Tasks whose answer said the token was invalid are waiting unstarted in their queues, and may be
// in any of them, so all are walked.
void task_dispatcher::token_renewed() {
  for (int32_t kind = 0; kind < QUEUE_COUNT; ++kind) request_walk(static_cast<queue_kind>(kind));
}

void task_dispatcher::on_message(int32_t type, void*, int32_t) {
  if (type != MSG_WALK) return;
  const uint32_t due = m_walks_due;
  // Cleared before the walks, so that a request made during one of them posts a new message
  // instead of being lost.
  m_walks_due = 0;
  // The requests dropped here are made good later: resume ticks through the queues, and
  // token_renewed asks for all of them again.
  if (m_paused || token_refreshing()) return;
  for (queue_kind kind : WALK_ORDER)
    if (due & (1u << kind)) walk(kind);
}

bool task_dispatcher::token_refreshing() const {
  return m_token_keeper && m_token_keeper->is_refreshing();
}

// A task that never failed has a next tick of 0 and is due at once; after a failure the tick holds
// it back for the retry interval.
bool task_dispatcher::is_due(const task_base* task) const {
  return !task->m_started && now() >= task->m_next_run_tick;
}

int32_t task_dispatcher::run_entry(task_queue::entry* e) { return e->task->run(); }

// Looks at the first entry alone. While that one is started nothing behind it runs, which keeps
// these queues in order, one task after another. The due tick is not looked at.
void task_dispatcher::run_head(queue_kind kind) {
  task_queue::entry* e = m_queues[kind].first();
  if (e && !e->task->m_started) run_entry(e);
}

void task_dispatcher::walk_thumbnails() {
  task_queue& q = m_queues[THUMBNAIL_QUEUE];
  int32_t count = 0;
  for (task_queue::entry* e = q.first(); e && count < m_max_thumbnail_count;) {
    if (e->task->m_started) {
      ++count;
    } else {
      // A busy handler does not end the walk; the task is passed over and takes no place in the
      // count.
      int32_t r = run_entry(e);
      // The task has erased its own entry, so e is gone and cannot lead to the next one. The walk
      // ends here, and a later one reaches the rest.
      if (r == TASK_FINISHED) return;
      if (r == TASK_STARTED) ++count;
    }
    e = q.next(e);
  }
}

void task_dispatcher::walk_downloads() {
  task_queue& q = m_queues[DOWNLOAD_QUEUE];
  int32_t count = 0;
  // Running downloads are counted first, wherever they stand. With a limit of 5, five running and
  // one waiting for a retry at the head, a single pass would start the waiting one as a sixth.
  for (task_queue::entry* e = q.first(); e; e = q.next(e)) {
    if (e->task->m_started && ++count >= m_max_download_count) return;
  }
  for (task_queue::entry* e = q.first(); e && count < m_max_download_count;) {
    if (is_due(e->task)) {
      int32_t r = run_entry(e);
      if (r == TASK_FINISHED) return;
      if (r == TASK_STARTED) ++count;
    }
    e = q.next(e);
  }
}

void task_dispatcher::walk_uploads() {
  task_queue& q = m_queues[UPLOAD_QUEUE];
  for (task_queue::entry* e = q.first(); e;) {
    if (is_due(e->task)) {
      int32_t r = run_entry(e);
      // TASK_NOT_NOW means that no handler is free, so the uploads behind this one would fare no
      // better. The free handlers are what bounds the uploads; there is no count here.
      if (r == TASK_NOT_NOW || r == TASK_FINISHED) return;
    }
    e = q.next(e);
  }
}

// Walks multipart uploads, whose run performs one step at a time, so a started task is run again
// and again until it reports.
void task_dispatcher::walk_big_uploads() {
  task_queue& q = m_queues[BIG_UPLOAD_QUEUE];
  int32_t count = 0;
  for (task_queue::entry* e = q.first(); e && count < m_max_running_file_cnt;) {
    task_base* t = e->task;
    // A started task between two steps runs its next step when due.
    if (!(t->m_started && t->is_active()) && now() >= t->m_next_run_tick) {
      if (run_entry(e) == TASK_FINISHED) return;
    }
    // Counted after the run, so that a task started just now takes a place. With a limit of 2, one
    // running upload and one started here end the walk before a third is looked at.
    if (t->m_started) ++count;
    e = q.next(e);
  }
}

// Starts each waiting listing with no count and no due tick, as the handler pool grows to take
// them.
void task_dispatcher::walk_listings() {
  task_queue& listing = m_queues[LISTING_QUEUE];
  for (task_queue::entry* e = listing.first(); e;) {
    if (!e->task->m_started && run_entry(e) == TASK_FINISHED) return;
    e = listing.next(e);
  }
}

void task_dispatcher::walk(queue_kind kind) {
  switch (kind) {
    case LISTING_QUEUE:
      return walk_listings();
    case THUMBNAIL_QUEUE:
      return walk_thumbnails();
    case DOWNLOAD_QUEUE:
      return walk_downloads();
    case UPLOAD_QUEUE:
      return walk_uploads();
    case BIG_UPLOAD_QUEUE:
      return walk_big_uploads();
    // The sync, search, command and report queues run one at a time, from the head.
    default:
      return run_head(kind);
  }
}

void task_dispatcher::tick() {
  if (m_paused || token_refreshing()) return;
  for (queue_kind kind : WALK_ORDER) walk(kind);
}

void task_dispatcher::resume() {
  m_paused = false;
  // This tick does nothing while the token is being refreshed; the walks asked for after the
  // renewal then start the tasks.
  tick();
}

void task_dispatcher::pause_all() {
  if (m_paused) return;
  m_paused = true;
  // Only transfers are stopped. Commands, listings and queries already sent may still be answered,
  // but no walk starts a new one until resume. The stopped tasks keep their entries and go on from
  // there.
  for (queue_kind kind : {UPLOAD_QUEUE, BIG_UPLOAD_QUEUE, DOWNLOAD_QUEUE}) {
    task_queue& q = m_queues[kind];
    for (task_queue::entry* e = q.first(); e; e = q.next(e)) {
      if (e->task->m_started) e->task->stop();
    }
  }
}

// Takes the task with this id out of the first queue that has it. The sync and report queues are
// not searched, so their tasks cannot be cancelled by id.
void task_dispatcher::cancel_task(int64_t id, bool discard) {
  static constexpr queue_kind order[] = {THUMBNAIL_QUEUE, LISTING_QUEUE,    SEARCH_QUEUE,  COMMAND_QUEUE,
                                         UPLOAD_QUEUE,    BIG_UPLOAD_QUEUE, DOWNLOAD_QUEUE};
  for (queue_kind kind : order) {
    task_queue& q = m_queues[kind];
    task_queue::entry* e = q.find(id);
    if (!e) continue;
    task_base* t = e->task;
    // The entry goes before the stop, so that an answer or a second cancel for this id finds
    // nothing.
    q.erase(e);
    // Only transfers keep files and records to discard; for the other kinds a stop is the whole of
    // a cancel.
    bool transfer = kind == UPLOAD_QUEUE || kind == BIG_UPLOAD_QUEUE || kind == DOWNLOAD_QUEUE;
    if (transfer && discard) t->discard();
    else t->stop();
    delete t;
    // A slot or handler it held may be free now.
    request_walk(kind);
    return;
  }
  // A pause or a failure ended the task but kept its files for a resume or a
  // retry; a cancel ends that too.
  if (discard) download_task::discard_stored(id);
}

// Takes ownership of the task. The walk at the end may start it, finish it and delete it before
// this returns, so callers must not use the pointer afterwards.
void task_dispatcher::queue_task(queue_kind kind, int64_t id, task_base* task, bool front) {
  task_queue& q = m_queues[kind];
  task_base* replaced = front ? q.push_front(id, task) : q.push_back(id, task);
  // The client does not reuse a live id; should it happen, the old task
  // would be unreachable, so it goes now.
  if (replaced && replaced != task) {
    replaced->stop();
    delete replaced;
  }
  if (kind == COMMAND_QUEUE || kind == REPORT_QUEUE || kind == SEARCH_QUEUE) {
    // These queues tick through all the others as well; the rest walk only their own queue, under
    // the same checks that tick makes itself.
    tick();
  } else if (!m_paused && !token_refreshing()) {
    walk(kind);
  }
}

// Here a duplicate id keeps the old task and deletes the new one, the opposite of queue_task.
// False tells the caller that its task is gone.
bool task_dispatcher::queue_sync_task(int64_t id, task_base* task) {
  if (m_queues[SYNC_QUEUE].find(id)) {
    delete task;
    return false;
  }
  m_queues[SYNC_QUEUE].push_back(id, task);
  if (!m_paused && !token_refreshing()) run_head(SYNC_QUEUE);
  return true;
}

// Each task kind is made in its add operation once its class exists; until
// then the request is dropped here.
void task_dispatcher::add_metadata_task(int64_t id, const std::u16string& path, bool priority,
                                        const std::u16string& folder_hash) {
  queue_task(LISTING_QUEUE, id, new metadata_task(this, id, path, folder_hash), priority);
}
void task_dispatcher::add_create_folder_task(int64_t id, const std::u16string& path) {
  queue_task(COMMAND_QUEUE, id, new create_folder_task(this, id, path), false);
}
void task_dispatcher::add_delete_task(int64_t id, const std::u16string& path) {
  queue_task(COMMAND_QUEUE, id, new delete_task(this, id, path), false);
}
void task_dispatcher::add_copy_task(int64_t id, const std::u16string& source, const std::u16string& destination) {
  queue_task(COMMAND_QUEUE, id, new copy_task(this, id, source, destination), false);
}
void task_dispatcher::add_move_task(int64_t id, const std::u16string& source, const std::u16string& destination) {
  queue_task(COMMAND_QUEUE, id, new move_task(this, id, source, destination), false);
}
void task_dispatcher::add_share_task(int64_t id, const std::u16string& path, bool cancel) {
  // Goes to the front, ahead even of a command already running. run_head then sees an unstarted
  // head and can start the share beside that command.
  queue_task(COMMAND_QUEUE, id, new share_task(this, id, path, cancel), true);
}

void task_dispatcher::add_upload_task(int64_t id, const std::u16string& local_path, const std::u16string& cloud_path) {
  add_upload(id, local_path, cloud_path, false);
}

void task_dispatcher::add_unrecorded_upload_task(int64_t id, const std::u16string& local_path,
                                                 const std::u16string& cloud_path) {
  add_upload(id, local_path, cloud_path, true);
}

void task_dispatcher::add_upload(int64_t id, const std::u16string& local_path, const std::u16string& cloud_path,
                                 bool unrecorded) {
  framework::path_info info;
  // A file that cannot be looked up is reported at once with no task made, so there is no entry to
  // cancel or erase.
  if (!framework::get_path_info(local_path, info)) {
    if (m_logic) m_logic->raise_upload_result(id, ERROR_LOCAL_FILE_UNREADABLE, cloud_path, nullptr);
    return;
  }
  // The limit itself counts as big: with the default, 4194304 bytes go to the multipart queue and
  // 4194303 to the plain one. The inner cast keeps a negative setting within 32 bits, so -1 means
  // 4294967295 and not the largest 64-bit number.
  if (info.size >= static_cast<uint64_t>(static_cast<uint32_t>(m_max_post_file_size)))
    queue_task(BIG_UPLOAD_QUEUE, id, new big_upload_task(this, id, cloud_path, local_path, unrecorded), false);
  else
    queue_task(UPLOAD_QUEUE, id, new upload_task(this, id, cloud_path, local_path, unrecorded), false);
}

void task_dispatcher::add_download_task(int64_t id, const std::u16string& cloud_path, const std::u16string& local_path,
                                        int64_t size) {
  add_download(new download_task(this, id, cloud_path, local_path, size, false), cloud_path, local_path);
}

void task_dispatcher::add_resumed_download_task(int64_t id, const std::u16string& cloud_path,
                                                const std::u16string& local_path) {
  add_download(new download_task(this, id, cloud_path, local_path, -1, true), cloud_path, local_path);
}

// Takes ownership of the task, and either queues it or deletes it.
void task_dispatcher::add_download(download_task* task, const std::u16string& cloud_path,
                                   const std::u16string& local_path) {
  if (!task->usable()) {
    // The target's name cannot name the files beside it ("..", a separator).
    int64_t id = task->m_task_id;
    delete task;
    if (m_logic) m_logic->raise_download_result(id, ERROR_INVALID_TARGET_NAME, local_path, cloud_path);
    return;
  }
  queue_task(DOWNLOAD_QUEUE, task->m_task_id, task, false);
}
void task_dispatcher::add_thumbnail_task(int64_t id, const std::u16string& cloud_path, const std::u16string& local_file,
                                         int32_t size_kind) {
  // A size the service has no name for is refused at once, without a task.
  if (!thumbnail_task::size_name(size_kind)) {
    if (m_logic) m_logic->raise_thumbnail_result(id, ERROR_INVALID_THUMBNAIL_SIZE, cloud_path, local_file);
    return;
  }
  queue_task(THUMBNAIL_QUEUE, id, new thumbnail_task(this, id, cloud_path, local_file, size_kind), false);
}
void task_dispatcher::add_delta_task(int64_t id, const std::u16string& cursor) {
  // A second request with a live id is dropped without a word to the client, since the result is
  // not looked at.
  queue_sync_task(id, new delta_task(this, id, cursor));
}
void task_dispatcher::add_account_info_task(int64_t id) { queue_sync_task(id, new get_account_info_task(this, id)); }
void task_dispatcher::add_detect_report_task(int64_t id, const std::u16string& report) {
  queue_task(REPORT_QUEUE, id, new detect_report_task(this, id, report), false);
}
void task_dispatcher::add_search_task(int64_t id, const std::u16string& folder, const std::u16string& keyword,
                                      int32_t limit, bool include_deleted) {
  queue_task(SEARCH_QUEUE, id, new search_task(this, id, folder, keyword, limit, include_deleted), false);
}

void task_dispatcher::open_user_folder(const std::u16string& folder) {
  if (SyncDatabase* db = SyncDatabase::instance()) db->open(folder, m_client_id);
}

void task_dispatcher::login(const std::u16string& access_token, uint64_t user_id, const std::u16string& expire_time) {
  if (m_token_keeper) m_token_keeper->set_access_token(access_token);
  if (SyncDatabase* db = SyncDatabase::instance()) db->set_name(std::to_string(user_id));
  if (m_token_keeper) {
    m_token_keeper->set_account_name(platform::utf8_to_utf16(std::to_string(user_id)));
    m_token_keeper->set_expire_time(expire_time);
  }
  // Woken last, when the token, the database name and the expiry time are already set.
  if (boot_loader* loader = boot_loader::instance()) loader->wake();
}

void task_dispatcher::on_token_obtained(int32_t error, const std::u16string& user_id,
                                        const std::u16string& expire_time, const std::u16string& access_token) {
  // A refused exchange stores the empty token: the client must sign in again.
  if (m_token_keeper) m_token_keeper->set_access_token(access_token);
  if (m_logic) m_logic->raise_login_result(error, access_token, user_id, expire_time);
}

// Removes the entry without deleting its task, and tells whether there was one.
bool task_dispatcher::take_entry(queue_kind kind, int64_t id) {
  task_queue::entry* e = m_queues[kind].find(id);
  if (!e) return false;
  m_queues[kind].erase(e);
  return true;
}

void task_dispatcher::on_list_folder_done(int64_t id, int32_t error, const std::u16string& folder,
                                          const file_entry& root, const std::vector<file_entry>& children) {
  task_queue::entry* e = m_queues[LISTING_QUEUE].find(id);
  // An answer for an id no longer queued, such as a cancelled one, is dropped without a report.
  // The other done operations keep the same rule.
  if (!e) return;
  ListingEntry folder_entry = make_listing_entry(root, folder);
  std::vector<ListingEntry> entries;
  // After an error the client still gets the folder's own entry, with an empty list of children.
  // Both are locals, valid only during the call.
  if (error == 0) {
    entries.reserve(children.size());
    for (const file_entry& c : children) entries.push_back(make_listing_entry(c));
  }
  if (m_logic) m_logic->raise_list_folder_result(id, error, folder, &entries, &folder_entry);
  m_queues[LISTING_QUEUE].erase(e);
}

void task_dispatcher::on_create_folder_done(int64_t id, int32_t error, const std::u16string& path,
                                            std::string_view modified) {
  task_queue::entry* e = m_queues[COMMAND_QUEUE].find(id);
  if (!e) return;
  // The cast picks the overload that takes a file_entry. With no entry to copy from, the two
  // fields known here are set by hand.
  TaskDetail detail = make_task_detail(static_cast<const file_entry*>(nullptr));
  detail.is_dir = 1;
  set_field(detail.modified, modified);
  if (m_logic) m_logic->raise_create_folder_result(id, error, path, &detail);
  m_queues[COMMAND_QUEUE].erase(e);
  // The head of the queue has just gone, so the next command can start. The walk is posted because
  // the task making this call has not yet deleted itself.
  request_walk(COMMAND_QUEUE);
}

void task_dispatcher::on_delete_done(int64_t id, int32_t error, const std::u16string& path) {
  task_queue::entry* e = m_queues[COMMAND_QUEUE].find(id);
  if (!e) return;
  if (m_logic) m_logic->raise_delete_result(id, error, path);
  m_queues[COMMAND_QUEUE].erase(e);
  request_walk(COMMAND_QUEUE);
}

void task_dispatcher::on_copy_done(int64_t id, int32_t error, const std::u16string& source,
                                   const std::u16string& destination, const copied_entry* result) {
  // A copy waits in the same queue as the other tree changes, so its end is what lets the next of
  // them run.
  task_queue::entry* e = m_queues[COMMAND_QUEUE].find(id);
  if (!e) return;
  TaskDetail detail = make_task_detail(result);
  if (m_logic) m_logic->raise_copy_result(id, error, source, destination, &detail);
  m_queues[COMMAND_QUEUE].erase(e);
  request_walk(COMMAND_QUEUE);
}

void task_dispatcher::on_move_done(int64_t id, int32_t error, const std::u16string& source,
                                   const std::u16string& destination, const copied_entry* result) {
  task_queue::entry* e = m_queues[COMMAND_QUEUE].find(id);
  if (!e) return;
  TaskDetail detail = make_task_detail(result);
  if (m_logic) m_logic->raise_move_result(id, error, source, destination, &detail);
  m_queues[COMMAND_QUEUE].erase(e);
  request_walk(COMMAND_QUEUE);
}

void task_dispatcher::on_share_done(int64_t id, int32_t error, const std::u16string& path, bool cancelled,
                                    const std::u16string& link) {
  task_queue::entry* e = m_queues[COMMAND_QUEUE].find(id);
  if (!e) return;
  if (m_logic) m_logic->raise_share_result(id, error, path, cancelled ? 1 : 0, link);
  m_queues[COMMAND_QUEUE].erase(e);
  request_walk(COMMAND_QUEUE);
}

void task_dispatcher::on_upload_refused(int64_t id, int32_t error, const std::u16string& cloud_path) {
  for (queue_kind kind : {UPLOAD_QUEUE, BIG_UPLOAD_QUEUE}) {
    // The answer does not say which queue held the upload, so both are tried and the first match
    // is reported, with no detail.
    if (!m_queues[kind].find(id)) continue;
    if (m_logic) m_logic->raise_upload_result(id, error, cloud_path, nullptr);
    take_entry(kind, id);
    request_walk(kind);
    return;
  }
}

void task_dispatcher::on_upload_done(int64_t id, int32_t error, const std::u16string& cloud_path, int64_t bytes,
                                     int64_t rev, int64_t revision, std::string_view md5, std::string_view sha1,
                                     bool thumb_exists, std::string_view modified) {
  // The kind is remembered along with the entry, because the erase and the walk below must address
  // the queue where the upload was found.
  queue_kind kind = UPLOAD_QUEUE;
  task_queue::entry* e = m_queues[UPLOAD_QUEUE].find(id);
  if (!e) {
    kind = BIG_UPLOAD_QUEUE;
    e = m_queues[BIG_UPLOAD_QUEUE].find(id);
  }
  if (!e) return;
  TaskDetail detail = make_task_detail(static_cast<const file_entry*>(nullptr));
  detail.bytes = bytes;
  detail.rev = rev;
  detail.revision = revision;
  set_field(detail.md5, md5);
  set_field(detail.sha1, sha1);
  detail.thumb_exists = thumb_exists ? 1 : 0;
  set_field(detail.modified, modified);
  if (m_logic) m_logic->raise_upload_result(id, error, cloud_path, &detail);
  m_queues[kind].erase(e);
  request_walk(kind);
}

void task_dispatcher::on_download_done(int64_t id, int32_t error, const std::u16string& local_path,
                                       const std::u16string& cloud_path) {
  task_queue::entry* e = m_queues[DOWNLOAD_QUEUE].find(id);
  if (!e) return;
  if (m_logic) m_logic->raise_download_result(id, error, local_path, cloud_path);
  m_queues[DOWNLOAD_QUEUE].erase(e);
  // A download has left the count, so one that was held back by the limit can take its place.
  request_walk(DOWNLOAD_QUEUE);
}

void task_dispatcher::on_thumbnail_done(int64_t id, int32_t error, const std::u16string& cloud_path,
                                        const std::u16string& local_file) {
  task_queue::entry* e = m_queues[THUMBNAIL_QUEUE].find(id);
  if (!e) return;
  if (m_logic) m_logic->raise_thumbnail_result(id, error, cloud_path, local_file);
  m_queues[THUMBNAIL_QUEUE].erase(e);
  request_walk(THUMBNAIL_QUEUE);
}

void task_dispatcher::on_account_info_done(int64_t id, int32_t error, int64_t quota, int64_t consumed,
                                           const std::u16string& uid, const std::u16string& kova_uid,
                                           const std::u16string& profile_image_url,
                                           const std::u16string& screen_name) {
  task_queue::entry* e = m_queues[SYNC_QUEUE].find(id);
  if (!e) return;
  if (m_logic) m_logic->raise_account_info(id, error, quota, consumed, uid, kova_uid, profile_image_url, screen_name);
  m_queues[SYNC_QUEUE].erase(e);
  // Delta and account queries share this queue, so either kind may be the next to start.
  request_walk(SYNC_QUEUE);
}

void task_dispatcher::on_delta_done(int64_t id, int32_t error, bool reset, const std::u16string& cursor,
                                    const void* entries, bool has_more, int64_t quota, int64_t consumed) {
  task_queue::entry* e = m_queues[SYNC_QUEUE].find(id);
  if (!e) return;
  // The entries pass through untouched as an untyped pointer, so both ends must agree on what it
  // points to.
  if (m_logic) m_logic->raise_delta_result(id, error, reset ? 1 : 0, cursor, entries, has_more ? 1 : 0, quota, consumed);
  m_queues[SYNC_QUEUE].erase(e);
  request_walk(SYNC_QUEUE);
}

void task_dispatcher::on_search_done(int64_t id, int32_t error, const std::u16string& folder,
                                     const std::vector<file_entry>& results) {
  task_queue::entry* e = m_queues[SEARCH_QUEUE].find(id);
  if (!e) return;
  std::vector<ListingEntry> entries;
  // Results are converted only for a successful search; after an error the client gets an empty
  // list with the code.
  if (error == 0) {
    entries.reserve(results.size());
    for (const file_entry& r : results) entries.push_back(make_listing_entry(r));
  }
  if (m_logic) m_logic->raise_search_result(id, error, folder, &entries);
  m_queues[SEARCH_QUEUE].erase(e);
  request_walk(SEARCH_QUEUE);
}

// Counts the transfers under way for each task, as one task may have several. A period start of 0
// means that no period is open, so the first transfer opens one and later ones join it.
void task_dispatcher::rate_started(rate_counters& rate, task_base* task) {
  ++rate.active[task];
  if (rate.period_start == 0) rate.period_start = now();
}

// Ends one transfer of a task, or all of them with forget. A task counted twice needs two plain
// stops before it leaves the map.
void task_dispatcher::rate_stopped(rate_counters& rate, task_base* task, bool forget) {
  auto it = rate.active.find(task);
  if (it != rate.active.end()) {
    if (forget || --it->second <= 0) rate.active.erase(it);
  } else if (forget) {
    // A task already out of the map changes nothing when forgotten, so the period is not closed a
    // second time.
    return;
  }
  uint32_t t = now();
  if (!rate.active.empty()) {
    // While other transfers go on, a total is sent only once it passes the threshold, and a new
    // period begins. Smaller totals keep growing, which avoids a record at each stop.
    if (static_cast<uint64_t>(rate.bytes) > TRANSFER_STAT_THRESHOLD) {
      rate_report(rate, t - rate.period_start);
      rate.period_start = t;
      rate.bytes = 0;
    }
    return;
  }
  // The last transfer has ended, so any bytes left are reported, however few. The unsigned
  // difference holds when the tick counter wraps: from 4294967000 to 200 is 496.
  if (rate.bytes != 0) rate_report(rate, t - rate.period_start);
  rate.period_start = 0;
  rate.bytes = 0;
}

void task_dispatcher::rate_report(rate_counters& rate, uint32_t elapsed) {
  transfer_stat_record record;
  record.custom[0] = rate.kind;
  record.custom[1] = rate.bytes_key;
  record.custom[2] = std::to_string(rate.bytes);
  record.custom[3] = rate.time_key;
  record.custom[4] = std::to_string(elapsed);
  send_transfer_stat(record);
}

void task_dispatcher::send_transfer_stat(const transfer_stat_record& record) {
  if (!m_logic) return;
  // The client call takes a pointer it may write through, so it gets a copy and the caller's
  // record stays as it was.
  transfer_stat_record copy = record;
  m_logic->raise_transfer_stat(&copy);
}

void task_dispatcher::record_history(int64_t id, const std::u16string& cloud_path, const std::u16string& local_path,
                                     int32_t status, int64_t size) {
  const std::string own_key =
      platform::current_install_config().value(platform::INSTALL_SECTION, platform::INSTALL_APP_KEY).value_or("");
  // History is kept only when the client id equals the app key in the install configuration. With
  // no key there, nothing is recorded for any client.
  if (own_key.empty() || platform::utf16_to_utf8(m_client_id) != own_key) return;
  history_record h;
  h.task_id = id;
  h.cloud_path = cloud_path;
  h.local_path = local_path;
  h.status = status;
  h.file_size = size;
  h.complete_time = static_cast<int64_t>(std::time(nullptr));
  if (SyncDatabase* db = SyncDatabase::instance()) db->use_task_store([&](file_record& s) { return s.save_history(h); });
}

}  // namespace logic
