// The scheduler with scripted tasks and the test's clock: queues, the walks
// and limits (on queueing, after a result, at the tick), pause, cancel,
// replacement, results and rate reports. No tick is armed here: what runs
// without a tick() call was started by a walk. Calls that post a walk are
// made on the frame thread, where the walk runs.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include "logic/dispatcher/task_queue.h"
#include "logic/tests/logic_fixture.h"

namespace {

using namespace logic;
using logic_test::scripted_task;

TEST(TaskQueue, OrderLookupAndReplacement) {
  task_queue q;
  auto* a = reinterpret_cast<task_base*>(0x10);
  auto* b = reinterpret_cast<task_base*>(0x20);
  auto* c = reinterpret_cast<task_base*>(0x30);
  EXPECT_EQ(q.push_back(1, a), nullptr);
  EXPECT_EQ(q.push_back(2, b), nullptr);
  EXPECT_EQ(q.push_front(3, c), nullptr);
  std::vector<int64_t> ids;
  for (auto* e = q.first(); e; e = q.next(e)) ids.push_back(e->id);
  EXPECT_EQ(ids, (std::vector<int64_t>{3, 1, 2}));
  // Same id: the entry takes the new task and moves to the given end.
  EXPECT_EQ(q.push_front(2, a), b);
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.first()->id, 2);
  EXPECT_EQ(q.find(2)->task, a);
  q.erase(q.find(3));
  EXPECT_EQ(q.find(3), nullptr);
  ids.clear();
  for (auto* e = q.first(); e; e = q.next(e)) ids.push_back(e->id);
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 1}));
}

class Dispatcher : public logic_test::LogicInProcess {
 protected:
  // Queued as a request is: its queue is walked at once, so the answers
  // are given before.
  scripted_task* add(queue_kind q, int64_t id, bool front = false, std::deque<int32_t> answers = {}) {
    auto* t = new scripted_task(log, *d, q, id);
    t->answers = std::move(answers);
    d->queue_task(q, id, t, front);
    return t;
  }
  // Queued without a walk, for the tick's walks.
  scripted_task* put(queue_kind q, int64_t id, bool front = false) {
    auto* t = new scripted_task(log, *d, q, id);
    if (front) d->queue(q).push_front(id, t);
    else d->queue(q).push_back(id, t);
    return t;
  }
  // On the frame thread; returns once the walks it posted have run too.
  void on_frame(const std::function<void()>& f) {
    logic_test::run_on_frame(rf.frame(), f);
    logic_test::run_on_frame(rf.frame(), [] {});
  }
  // A transfer that reports and deletes itself, as a finished task does.
  void finish_download(scripted_task* t) {
    on_frame([&] {
      d->on_download_done(t->m_task_id, 0, u"/l", u"/c");
      delete t;
    });
  }
  size_t runs(int64_t id) { return log.count("run " + std::to_string(id)); }
};

TEST_F(Dispatcher, DownloadLimitAndNextRunTick) {
  std::vector<scripted_task*> t;
  for (int i = 1; i <= 7; ++i) t.push_back(put(DOWNLOAD_QUEUE, i));
  d->tick();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 1", "run 2", "run 3", "run 4", "run 5"}));
  d->tick();  // five running: nothing more
  EXPECT_EQ(log.lines.size(), 5u);
  // Task 6 is not due yet: the walk after a result goes on to task 7.
  t[5]->m_next_run_tick = logic_test::g_now + 500;
  log.lines.clear();
  finish_download(t[1]);
  EXPECT_EQ(sink.events(), (std::vector<std::string>{"download 2 0 /l"}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"delete 2", "run 7"}));
  finish_download(t[6]);
  EXPECT_EQ(runs(6), 0u);
  // A retry that comes due waits for the tick.
  logic_test::g_now += 500;
  d->tick();
  EXPECT_EQ(runs(6), 1u);
}

TEST_F(Dispatcher, QueuedTasksStartAtOnceWithinTheirLimits) {
  // Every queue is walked when a task joins it; no tick runs in this test.
  std::vector<scripted_task*> t;
  for (int i = 1; i <= 7; ++i) t.push_back(add(DOWNLOAD_QUEUE, i));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 1", "run 2", "run 3", "run 4", "run 5"}));
  add(LISTING_QUEUE, 10);
  add(LISTING_QUEUE, 11, true);
  EXPECT_EQ(runs(10) + runs(11), 2u);
  d->queue_sync_task(12, new scripted_task(log, *d, SYNC_QUEUE, 12));
  d->queue_sync_task(13, new scripted_task(log, *d, SYNC_QUEUE, 13));  // waits behind the head
  EXPECT_EQ(runs(12), 1u);
  EXPECT_EQ(runs(13), 0u);
  // Uploads: the first answer 1 (no idle handler) ends the walk.
  scripted_task* u20 = add(UPLOAD_QUEUE, 20);
  add(UPLOAD_QUEUE, 21, false, {TASK_NOT_NOW, TASK_STARTED});
  add(UPLOAD_QUEUE, 22);
  EXPECT_EQ(runs(20), 1u);
  EXPECT_EQ(runs(21), 2u);  // tried again when 22 joined, and started
  EXPECT_EQ(runs(22), 1u);
  add(UPLOAD_QUEUE, 23, false, {TASK_NOT_NOW, TASK_NOT_NOW});
  add(UPLOAD_QUEUE, 24);
  EXPECT_EQ(runs(24), 0u);  // behind 23, which found no handler
  // Thumbnails up to their limit (10); multipart uploads up to theirs (2).
  std::vector<scripted_task*> th;
  for (int i = 30; i < 42; ++i) th.push_back(add(THUMBNAIL_QUEUE, i));
  EXPECT_EQ(runs(39), 1u);
  EXPECT_EQ(runs(40) + runs(41), 0u);
  std::vector<scripted_task*> big;
  for (int i = 50; i < 53; ++i) big.push_back(add(BIG_UPLOAD_QUEUE, i));
  EXPECT_EQ(runs(50) + runs(51), 2u);
  EXPECT_EQ(runs(52), 0u);

  // A result frees a slot: the walk posted to the frame thread fills it.
  log.lines.clear();
  finish_download(t[0]);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"delete 1", "run 6"}));
  on_frame([&] {
    d->on_upload_done(20, 0, u"/u", 0, 0, 0, "", "", false, "");
    delete u20;
    d->on_thumbnail_done(30, 0, u"/t", u"/l");
    delete th[0];
    d->on_upload_done(50, 0, u"/b", 0, 0, 0, "", "", false, "");
    delete big[0];
  });
  // One walk message for the three queues, in the tick's order.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"delete 1", "run 6", "delete 20", "delete 30", "delete 50", "run 40",
                                                 "run 23", "run 24", "run 52"}));
  // A transfer that stops without a result (a retry, a renewal) frees its
  // handler as well.
  log.lines.clear();
  add(UPLOAD_QUEUE, 25, false, {TASK_NOT_NOW});
  on_frame([&] { d->upload_stopped(d->queue(UPLOAD_QUEUE).find(21)->task); });
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 25", "run 25"}));
  // The sync queue's next task starts once the head reports.
  on_frame([&] {
    task_base* head = d->queue(SYNC_QUEUE).find(12)->task;
    d->on_account_info_done(12, 0, 1, 1, u"u", u"k", u"p", u"s");
    delete head;
  });
  EXPECT_EQ(runs(13), 1u);
}

TEST_F(Dispatcher, NoWalkWhilePaused) {
  d->pause_all();
  add(DOWNLOAD_QUEUE, 1);
  add(LISTING_QUEUE, 2);
  d->queue_sync_task(3, new scripted_task(log, *d, SYNC_QUEUE, 3));
  EXPECT_TRUE(log.lines.empty());
  on_frame([&] { d->resume(); });  // resuming walks every queue
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 3", "run 2", "run 1"}));
}

TEST_F(Dispatcher, WalksOfUploadsThumbnailsListingsAndMultipart) {
  // Uploads: the first answer 1 ends the walk.
  put(UPLOAD_QUEUE, 1)->answers = {TASK_STARTED};
  put(UPLOAD_QUEUE, 2)->answers = {TASK_NOT_NOW};
  put(UPLOAD_QUEUE, 3);
  // Listings: no limit; a prioritised one goes first.
  put(LISTING_QUEUE, 10);
  put(LISTING_QUEUE, 11, true);
  // Multipart: a started active task is left alone but counts (limit 2).
  scripted_task* m1 = put(BIG_UPLOAD_QUEUE, 20);
  m1->m_started = true;
  put(BIG_UPLOAD_QUEUE, 21);
  put(BIG_UPLOAD_QUEUE, 22);
  d->tick();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 11", "run 10", "run 1", "run 2", "run 21"}));

  // A started multipart task between steps runs its next step.
  log.lines.clear();
  m1->active = false;
  d->tick();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 2", "run 3", "run 20"}));
}

TEST_F(Dispatcher, ThumbnailLimitCountsStartedTasks) {
  setting.set_int("task_setting_oru", "max_thumbnail_count", 2);
  logic_test::task_log tl;
  task_dispatcher limited;  // reads the settings when made
  for (int i = 1; i <= 3; ++i) limited.queue(THUMBNAIL_QUEUE).push_back(i, new scripted_task(tl, limited, THUMBNAIL_QUEUE, i));
  limited.queue(THUMBNAIL_QUEUE).find(1)->task->m_started = true;
  limited.tick();
  EXPECT_EQ(tl.lines, (std::vector<std::string>{"run 2"}));
}

TEST_F(Dispatcher, HeadOnlyQueuesAndImmediateTicks) {
  // Command, report and search queues tick when a task joins them.
  scripted_task* first = add(COMMAND_QUEUE, 1);
  add(COMMAND_QUEUE, 2);
  add(SEARCH_QUEUE, 3);
  add(REPORT_QUEUE, 4);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 1", "run 3", "run 4"}));
  log.lines.clear();
  // A share goes to the front and starts before the waiting commands.
  scripted_task* share = add(COMMAND_QUEUE, 5, true);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 5"}));
  // The next command starts once the head reports.
  log.lines.clear();
  on_frame([&] {
    d->on_share_done(5, 0, u"/s", false, u"");
    delete share;
  });
  EXPECT_EQ(log.lines, (std::vector<std::string>{"delete 5"}));  // the head, task 1, still runs
  on_frame([&] {
    d->on_delete_done(1, 0, u"/d");
    delete first;
  });
  EXPECT_EQ(log.lines, (std::vector<std::string>{"delete 5", "delete 1", "run 2"}));
}

TEST_F(Dispatcher, FinishedInsideRunEndsTheWalk) {
  put(DOWNLOAD_QUEUE, 1)->answers = {TASK_FINISHED};
  put(DOWNLOAD_QUEUE, 2);
  d->tick();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 1", "delete 1"}));
  EXPECT_EQ(d->queue(DOWNLOAD_QUEUE).size(), 1u);
  d->tick();
  EXPECT_EQ(runs(2), 1u);
}

TEST_F(Dispatcher, PauseStopsTransfersAndResumeRestartsThem) {
  put(DOWNLOAD_QUEUE, 1);
  put(UPLOAD_QUEUE, 2);
  put(BIG_UPLOAD_QUEUE, 3);
  put(DOWNLOAD_QUEUE, 4)->m_next_run_tick = logic_test::g_now + 1;  // queued, not started
  d->tick();
  log.lines.clear();
  d->pause_all();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"stop 2", "stop 3", "stop 1"}));
  d->pause_all();  // already paused: nothing
  EXPECT_EQ(log.lines.size(), 3u);
  add(COMMAND_QUEUE, 5);  // still queued while paused, but not started
  d->tick();
  EXPECT_EQ(log.lines.size(), 3u);
  // Resuming walks every queue at once.
  log.lines.clear();
  d->resume();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"run 5", "run 1", "run 2", "run 3"}));
}

TEST_F(Dispatcher, CancelByQueue) {
  d->queue_sync_task(1, new scripted_task(log, *d, SYNC_QUEUE, 1));
  add(REPORT_QUEUE, 2);
  add(DOWNLOAD_QUEUE, 3);
  add(UPLOAD_QUEUE, 4);
  add(LISTING_QUEUE, 5);
  log.lines.clear();
  // Never searched: sync and report queues.
  on_frame([&] {
    d->cancel_task(1, true);
    d->cancel_task(2, true);
  });
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(d->queue(SYNC_QUEUE).size(), 1u);
  EXPECT_EQ(d->queue(REPORT_QUEUE).size(), 1u);
  on_frame([&] {
    d->cancel_task(3, true);
    d->cancel_task(4, false);
    d->cancel_task(5, true);  // not a transfer: stopped, never discarded
    d->cancel_task(99, true);
  });
  EXPECT_EQ(log.lines, (std::vector<std::string>{"discard 3", "delete 3", "stop 4", "delete 4", "stop 5", "delete 5"}));
  // A late result of a cancelled task raises nothing.
  d->on_download_done(3, 0, u"/l", u"/c");
  d->on_list_folder_done(5, 0, u"/f", file_entry(), {});
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(Dispatcher, SameIdReplacesAndDeletesTheEarlierTask) {
  d->pause_all();  // nothing runs: only the replacement shows
  scripted_task* first = add(DOWNLOAD_QUEUE, 1);
  add(DOWNLOAD_QUEUE, 2);
  scripted_task* second = add(DOWNLOAD_QUEUE, 1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"stop 1", "delete 1"}));
  EXPECT_NE(first, second);
  EXPECT_EQ(d->queue(DOWNLOAD_QUEUE).size(), 2u);
  EXPECT_EQ(d->queue(DOWNLOAD_QUEUE).first()->id, 2);
  EXPECT_EQ(d->queue(DOWNLOAD_QUEUE).find(1)->task, second);

  // The sync queue keeps the first task of an id instead.
  auto* a = new scripted_task(log, *d, SYNC_QUEUE, 7);
  EXPECT_TRUE(d->queue_sync_task(7, a));
  EXPECT_FALSE(d->queue_sync_task(7, new scripted_task(log, *d, SYNC_QUEUE, 7)));
  EXPECT_EQ(d->queue(SYNC_QUEUE).find(7)->task, a);
  on_frame([&] {
    d->on_account_info_done(7, 0, 100, 40, u"u", u"k", u"p", u"s");
    delete a;
    d->on_account_info_done(7, 0, 100, 40, u"u", u"k", u"p", u"s");
  });
  EXPECT_EQ(sink.events(), (std::vector<std::string>{"account 7 0 100 40 u k p s"}));
}

TEST_F(Dispatcher, DestructorDeletesTasksOfEveryQueue) {
  auto* own = new task_dispatcher();
  logic_test::task_log tl;
  for (int q = 0; q < QUEUE_COUNT; ++q) {
    auto kind = static_cast<queue_kind>(q);
    own->queue(kind).push_back(q, new scripted_task(tl, *own, kind, q));
  }
  delete own;
  for (int q = 0; q < QUEUE_COUNT; ++q) EXPECT_EQ(tl.count("delete " + std::to_string(q)), 1u) << q;
}

TEST_F(Dispatcher, ResultsBecomeEvents) {
  // On the frame thread, where the walks that results post run afterwards.
  on_frame([&] {
    // Each task deletes itself after its report; here the test does it.
    std::vector<std::unique_ptr<scripted_task>> reported;
    auto add = [&](queue_kind q, int64_t id) { reported.emplace_back(Dispatcher::add(q, id)); };
    add(LISTING_QUEUE, 1);
    add(LISTING_QUEUE, 2);
    file_entry root(u"ignored");
    root.hash = "h1";
    file_entry child(u"docs\\a.txt");
    child.is_dir = false;
    child.bytes = 12;
    child.md5 = "m";
    d->on_list_folder_done(1, 0, u"/docs", root, {child, child});
    EXPECT_EQ(sink.last_entries.size(), 2u);
    EXPECT_EQ(std::u16string(sink.last_folder_entry.path), u"/docs");
    EXPECT_EQ(std::u16string(sink.last_folder_entry.folder_hash), u"h1");
    EXPECT_EQ(sink.last_entries[0].bytes, 12);
    EXPECT_EQ(std::u16string(sink.last_entries[0].path), u"docs\\a.txt");
    // A failed listing still describes the folder, without children.
    d->on_list_folder_done(2, 304, u"/x", root, {child});
    EXPECT_TRUE(sink.last_entries.empty());
    EXPECT_EQ(std::u16string(sink.last_folder_entry.path), u"/x");

    add(COMMAND_QUEUE, 3);
    d->on_create_folder_done(3, 0, u"/new", "2024-01-02 03:04");
    EXPECT_EQ(sink.last_detail.is_dir, 1);
    EXPECT_EQ(std::u16string(sink.last_detail.modified), u"2024-01-02 03:04");
    add(BIG_UPLOAD_QUEUE, 4);
    d->on_upload_done(4, 0, u"/up", 5, 6, 7, "md", "sh", true, "t");
    EXPECT_EQ(sink.last_detail.is_dir, 0);
    EXPECT_EQ(sink.last_detail.revision, 7);
    EXPECT_EQ(sink.last_detail.thumb_exists, 1);
    add(COMMAND_QUEUE, 5);
    d->on_copy_done(5, 17, u"/a", u"/b", nullptr);
    EXPECT_EQ(sink.last_detail.bytes, 0);
    add(SEARCH_QUEUE, 6);
    d->on_search_done(6, 0, u"/", {child});
    // Unknown ids raise nothing.
    d->on_delete_done(42, 0, u"/z");
    d->on_share_done(42, 0, u"/z", true, u"l");
    d->on_thumbnail_done(42, 0, u"/z", u"/t");
    d->on_upload_done(42, 0, u"/z", 0, 0, 0, "", "", false, "");
    EXPECT_EQ(sink.events(), (std::vector<std::string>{"list 1 0 /docs 2", "list 2 304 /x 0", "create 3 0 /new",
                                                       "upload 4 0 /up", "copy 5 17 /a /b", "search 6 0 / 1"}));
    for (int id : {1, 2, 3, 4, 5, 6}) EXPECT_EQ(d->queue(COMMAND_QUEUE).find(id), nullptr);
    // Entries are erased; the tasks delete themselves (the test's part here).
    EXPECT_EQ(d->queue(LISTING_QUEUE).size(), 0u);
    EXPECT_EQ(d->queue(SEARCH_QUEUE).size(), 0u);
  });
}

TEST_F(Dispatcher, TransferRateReportsAtTheThreshold) {
  on_frame([&] {
    auto* a = reinterpret_cast<task_base*>(0x10);
    auto* b = reinterpret_cast<task_base*>(0x20);
    auto stat = [](const char* bytes, const char* ms) {
      std::string s = "stat";
      for (int i = 0; i < 14; ++i) s += " -";
      s += std::string(" download pc_download_bytes ") + bytes + " pc_download_time " + ms + " - - - -";
      return s;
    };
    d->download_started(a);
    d->download_started(b);
    d->add_download_bytes(TRANSFER_STAT_THRESHOLD);
    logic_test::g_now += 100;
    d->download_stopped(a);  // at the threshold, not above it: nothing yet
    EXPECT_TRUE(sink.events().empty());
    d->download_started(a);
    d->add_download_bytes(1);
    logic_test::g_now += 50;
    d->download_stopped(a);
    EXPECT_EQ(sink.events(), (std::vector<std::string>{stat("524288001", "150")}));
    // The last transfer stops: the remainder is reported and the period ends.
    d->add_download_bytes(10);
    logic_test::g_now += 20;
    d->download_forgotten(b);
    d->download_forgotten(b);  // no longer counted: nothing
    d->download_stopped(b);    // counts nothing left: no report
    EXPECT_EQ(sink.events(), (std::vector<std::string>{stat("524288001", "150"), stat("10", "20")}));
    // Uploads keep their own counters.
    sink.clear();
    d->upload_started(a);
    d->add_upload_bytes(3);
    d->upload_stopped(a);
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_NE(sink.events()[0].find(" upload pc_upload_bytes 3 pc_upload_time 0 "), std::string::npos);
  });
}

}  // namespace
