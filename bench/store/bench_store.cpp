// Writes 100,000 commit_task rows into a fresh file through the task store's
// batch path (begin_transaction, add_commit_task per row, commit_transaction)
// and, in the same iteration, the same rows into another fresh file with plain
// SQLite: the same schema and settings, one transaction, one prepared INSERT,
// texts already in UTF-8. Only the writes are timed (opening and creating the
// files are not). Counters: rows/s of each and their ratio (store / plain).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "logic/store/file_record.h"
#include "logic/upload_record.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int kRows = 100000;

// Built once on the first call and then shared, so both writers store the same data in every
// iteration.
const std::vector<logic::upload_record>& rows() {
  static const std::vector<logic::upload_record> all = [] {
    std::vector<logic::upload_record> v;
    v.reserve(kRows);
    char hex[48];
    for (int i = 0; i < kRows; ++i) {
      const std::u16string n = platform::utf8_to_utf16(std::to_string(i));
      // The task id is the table's primary key, so adding i keeps it unique.
      logic::upload_record r(1700000000000LL + i, u"/home/user/Documents/Projects/report_" + n + u".pdf",
                             u"/apps/nimbo/Documents/Projects/report_" + n + u".pdf");
      // Gives 8 + 32 = 40 hex digits, which fit the buffer with their terminator. The unsigned
      // product wraps, scattering the leading digits: i = 1 gives 9e3779b1, then 31 zeros and a 1.
      std::snprintf(hex, sizeof hex, "%08x%032x", static_cast<unsigned>(i * 2654435761u), i);
      r.m_sha1 = platform::utf8_to_utf16(hex);
      // Dropping the first 8 digits leaves the 32 that spell i, so this value and the upload key
      // and id made from it differ for each row.
      r.m_md5 = r.m_sha1.substr(8);
      // Sizes run from 1 MiB to 500 MiB and repeat: i = 499 gives 500 MiB, i = 500 gives 1 MiB
      // again.
      r.m_size = 1048576LL * (i % 500 + 1);
      r.m_upload_key = u"uk" + r.m_md5;
      r.m_upload_id = u"ui" + r.m_md5;
      r.m_init_answer = u"{\"upload_key\":\"" + r.m_upload_key + u"\",\"upload_id\":\"" + r.m_upload_id +
                        u"\",\"part_sign\":{\"1\":{\"part_number\":1,\"uri\":\"http://up.example/" + n + u"/1\"}}}";
      v.push_back(std::move(r));
    }
    return v;
  }();
  return all;
}

// The same rows as UTF-8, for the plain inserts.
struct plain_row {
  // The field order matters: plain_rows() fills this by position, the three integers first and
  // then the texts.
  int64_t task_id, size, status;
  std::string cloud_path, local_path, sha1, md5, upload_key, upload_id, init_answer;
};

const std::vector<plain_row>& plain_rows() {
  static const std::vector<plain_row> all = [] {
    std::vector<plain_row> v;
    v.reserve(kRows);
    for (const auto& r : rows()) {
      auto u = [](const std::u16string& s) { return platform::utf16_to_utf8(s); };
      v.push_back({r.m_task_id, r.m_size, r.m_status, u(r.m_cloud_path), u(r.m_local_path), u(r.m_sha1), u(r.m_md5),
                   u(r.m_upload_key), u(r.m_upload_id), u(r.m_init_answer)});
    }
    return v;
  }();
  return all;
}

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

double store_run(const fs::path& file, benchmark::State& state) {
  logic::file_record store;
  store.set_path(file.string());
  if (!store.open()) state.SkipWithError("store open failed");
  const auto start = clock_type::now();
  bool ok = store.begin_transaction();
  // The call stands before "&& ok" so that each row is still attempted after a failure, while one
  // failure is enough to leave ok false.
  for (const auto& r : rows()) ok = store.add_commit_task(r) && ok;
  ok = store.commit_transaction() && ok;
  const double s = seconds_since(start);
  if (!ok) state.SkipWithError("store write failed");
  return s;
}

double plain_run(const fs::path& file, benchmark::State& state) {
  // The schema and settings the store uses.
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(db,
               "PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = 8000; PRAGMA synchronous = OFF; "
               "PRAGMA temp_store = MEMORY;"
               "CREATE TABLE commit_task (  task_id INTEGER(64) PRIMARY KEY NOT NULL,  cloud_path TEXT,  "
               "local_path TEXT,  sha1 TEXT,  md5 TEXT,  file_size INTEGER(64),  uploadkey TEXT,  uploadid  TEXT,  "
               "status INTEGER,  init_result TEXT)",
               nullptr, nullptr, nullptr);
  const auto start = clock_type::now();
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  // Preparing the statement falls inside the timed part, but happens once for all rows.
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO commit_task (task_id, cloud_path, local_path, sha1, md5, file_size, "
                                "uploadkey, uploadid, status, init_result) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                -1, &st, nullptr) == SQLITE_OK;
  // Parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite take its own copy of each text,
  // and that copying is part of the plain time.
  auto text = [&](int i, const std::string& s) {
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  };
  for (const plain_row& r : plain_rows()) {
    if (!ok) break;
    sqlite3_bind_int64(st, 1, r.task_id);
    text(2, r.cloud_path);
    text(3, r.local_path);
    text(4, r.sha1);
    text(5, r.md5);
    sqlite3_bind_int64(st, 6, r.size);
    text(7, r.upload_key);
    text(8, r.upload_id);
    sqlite3_bind_int64(st, 9, r.status);
    text(10, r.init_answer);
    // An INSERT yields no rows, so SQLITE_DONE means success. The reset is required before the
    // statement can be bound again; old bindings would survive it, but all ten are set for each
    // row.
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  // COMMIT comes first in the expression so that it runs even after a failed row. The time is
  // taken after it and before the close.
  ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  const double s = seconds_since(start);
  sqlite3_close(db);
  if (!ok) state.SkipWithError("plain write failed");
  return s;
}

void BM_CommitTaskRows(benchmark::State& state) {
  // Both row sets are built here because the runs fetch them after starting their clocks;
  // otherwise the first iteration would be charged for making them.
  rows();
  plain_rows();
  nimbo_test::temp_dir dir;
  double store_s = 0, plain_s = 0;
  int n = 0;
  for (auto _ : state) {
    // The counter gives each iteration new file names, and CREATE TABLE in plain_run needs a file
    // without that table.
    const fs::path plain_file = dir / ("plain" + std::to_string(n) + ".db");
    const fs::path store_file = dir / ("store" + std::to_string(n) + ".db");
    ++n;
    const double p = plain_run(plain_file, state);
    const double s = store_run(store_file, state);
    plain_s += p;
    store_s += s;
    // The reported time is the sum of both writes; the counters below tell them apart.
    state.SetIterationTime(p + s);
    fs::remove(plain_file);
    fs::remove(store_file);
  }
  const double rows_done = static_cast<double>(kRows) * n;
  state.counters["store_rows_per_s"] = rows_done / store_s;
  state.counters["plain_rows_per_s"] = rows_done / plain_s;
  // The row count cancels out, so the ratio of the rates is the inverse ratio of the times: 0.20 s
  // plain and 0.25 s store give 0.8, and below 1 the store is slower.
  state.counters["ratio"] = plain_s / store_s;
}

// Manual time makes the benchmark use the value given to SetIterationTime, leaving out opening,
// creating and removing the files.
BENCHMARK(BM_CommitTaskRows)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
