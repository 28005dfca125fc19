// Search and delta as the service answers them.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/fake_cloud/route_util.h"

namespace nimbo_test {

namespace fs = std::filesystem;

namespace {

// The cloud paths below a folder (itself left out), in path order.
std::vector<std::string> paths_below(const fake_cloud& cloud, const std::string& folder) {
  std::vector<std::string> out;
  // A path that does not exist or names a file gives an empty list, so callers need no check of
  // their own.
  auto root = cloud.local_path(folder);
  std::error_code ec;
  if (!root || !fs::is_directory(*root, ec)) return out;
  // The root adds no prefix, or its children would start with two slashes: "a" below "/" becomes
  // "/a", and below "/docs" it becomes "/docs/a".
  std::string prefix = folder == "/" ? std::string() : folder;
  // The error_code forms keep a failing walk from throwing into the handler; the walk then ends
  // with the paths gathered so far.
  for (auto it = fs::recursive_directory_iterator(*root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(prefix + "/" + fs::relative(it->path(), *root, ec).generic_string());
  // Directory iteration has no defined order, so the order callers see comes from this sort.
  std::sort(out.begin(), out.end());
  return out;
}

// Without a slash rfind gives npos, and npos + 1 is 0, so the whole text comes back.
std::string leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What a delta compares: a folder is there or not; a file also by content
// and revision.
using snapshot = std::map<std::string, std::string>;

// Two signatures differ when an entry changes kind, content or revision. A folder has the bare
// "d", so changes inside it do not mark the folder itself as changed.
std::string signature(const Json::Value& entry) {
  if (entry["is_dir"].asBool()) return "d";
  return "f|" + entry["md5"].asString() + "|" + entry["revision"].asString();
}

// Shared by the delta requests and guarded by its mutex. Each cursor keeps a whole snapshot and
// none is dropped, so a client may repeat a request with an older cursor.
struct delta_log {
  std::mutex mutex;
  std::map<std::string, snapshot> cursors;  // issued cursor -> the disk as of it
  int issued = 0;
};

}  // namespace

void add_query_routes(fake_cloud& cloud) {
  fake_cloud* c = &cloud;

  cloud.add_route("GET", "/2/search/basic(/.*)?", [c](const api_request& r) {
    std::string folder = normal_path(r.groups[0]);
    std::string query = lower(r.param("query"));
    if (query.empty()) return api_reply::error(400, 400, 40001, "empty query");
    size_t limit = 1000;
    if (r.has_param("file_limit")) {
      std::string text = r.param("file_limit");
      // Nine digits at most keep std::stoul in range, and the digit test refuses signs and spaces.
      // "0" passes and gives an empty answer.
      if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](unsigned char ch) { return std::isdigit(ch) != 0; }))
        return api_reply::error(400, 400, 40001, "bad file_limit");
      limit = std::stoul(text);
    }
    Json::Value self = c->entry(folder);
    if (self.isNull()) return not_found(folder);
    if (!self["is_dir"].asBool()) return api_reply::error(400, 400, 40001, "not a folder");
    std::vector<Json::Value> found;
    // The searched folder is listed so that its own deleted children are looked at below; its own
    // name is not matched.
    std::vector<std::string> folders = {folder};
    for (const std::string& path : paths_below(*c, folder)) {
      Json::Value e = c->entry(path);
      // The entry may be gone since the walk listed it.
      if (e.isNull()) continue;
      if (e["is_dir"].asBool()) folders.push_back(path);
      if (lower(leaf(path)).find(query) != std::string::npos) found.push_back(e);
    }
    // Deleted entries come from the folders that still exist. One whose path is in use again is
    // left out, so no path shows up both as live and as deleted.
    if (r.param("include_deleted") == "true") {
      for (const std::string& f : folders)
        for (const Json::Value& gone : c->deleted_children(f))
          if (c->entry(gone["path"].asString()).isNull() &&
              lower(leaf(gone["path"].asString())).find(query) != std::string::npos)
            found.push_back(gone);
    }
    // Live and deleted finds were gathered apart. Sorting before the cut makes file_limit keep the
    // first ones in path order.
    std::sort(found.begin(), found.end(),
              [](const Json::Value& a, const Json::Value& b) { return a["path"].asString() < b["path"].asString(); });
    Json::Value answer(Json::arrayValue);
    for (size_t i = 0; i < found.size() && i < limit; ++i) answer.append(found[i]);
    return api_reply::json(answer);
  });

  // Every answer issues a new cursor naming the disk as that answer leaves
  // the client; cursors hold "+", "/" and "=" so that only a once-escaped
  // one is found again.
  auto log = std::make_shared<delta_log>();
  cloud.add_route("GET", "/2/delta/basic", [c, log](const api_request& r) {
    constexpr size_t PAGE = 100;
    std::string cursor = r.param("cursor_str");
    // Held for the whole answer, so that concurrent requests neither share a cursor number nor
    // touch the map together.
    std::lock_guard lock(log->mutex);
    auto known = log->cursors.find(cursor);
    // A missing or unknown cursor starts from an empty snapshot: the whole disk is reported as
    // additions, and "reset" tells the client to drop what it had.
    bool reset = known == log->cursors.end();
    // A copy, because the loop below edits it while the snapshot under the old cursor must stay as
    // issued.
    snapshot seen = reset ? snapshot() : known->second;

    std::map<std::string, Json::Value> now;
    for (const std::string& path : paths_below(*c, "/")) {
      Json::Value e = c->entry(path);
      if (!e.isNull()) now[path] = e;
    }
    // (path, 0 removal / 1 addition): a removal goes before an addition at
    // the same path, parents before their children.
    std::vector<std::tuple<std::string, int>> changes;
    for (const auto& [path, sig] : seen)
      if (!now.count(path)) changes.emplace_back(path, 0);
    for (const auto& [path, e] : now) {
      auto old = seen.find(path);
      if (old == seen.end()) {
        changes.emplace_back(path, 1);
      } else if (old->second != signature(e)) {
        // The signatures differ here, so an old "d" means a folder became a file. Either change of
        // kind needs the removal first; a file with new content is sent as an addition alone.
        if (old->second == "d" || e["is_dir"].asBool()) changes.emplace_back(path, 0);  // a file became a folder
        changes.emplace_back(path, 1);
      }
    }
    // Tuples compare by path and then by kind, and "/a" sorts before "/a/b" as its prefix.
    std::sort(changes.begin(), changes.end());
    bool has_more = changes.size() > PAGE;
    // The changes cut off are not lost: they stay out of the new snapshot and are found again next
    // time. With 250 changes on a quiet disk the answers hold 100, 100 and 50, and only the last
    // has has_more false.
    if (has_more) changes.resize(PAGE);

    Json::Value entries(Json::arrayValue);
    for (const auto& [path, kind] : changes) {
      Json::Value pair(Json::arrayValue);
      pair.append(path);
      if (kind == 0) {
        pair.append(Json::Value());
        // The snapshot moves on only by what is sent, so the new cursor describes the client after
        // this page, not the whole disk.
        seen.erase(path);
      } else {
        Json::Value meta = now[path];
        meta["operation"] = "add";
        pair.append(meta);
        // The added "operation" does not matter here, as the signature reads only is_dir, md5 and
        // revision.
        seen[path] = signature(meta);
      }
      entries.append(pair);
    }
    std::string next = "n+" + std::to_string(++log->issued) + "/=";
    log->cursors[next] = std::move(seen);

    // Summed over the whole disk, not over the page being sent.
    Json::Int64 consumed = 0;
    for (const auto& [path, e] : now)
      if (!e["is_dir"].asBool()) consumed += e["bytes"].asInt64();
    Json::Value v(Json::objectValue);
    v["entries"] = entries;
    v["cursor_str"] = next;
    v["reset"] = reset;
    v["has_more"] = has_more;
    // 10 GiB, or 10737418240 bytes; the shift needs the 64-bit type.
    v["quota_info"]["quota"] = Json::Int64{10} << 30;
    v["quota_info"]["consumed"] = consumed;
    v["push_url"] = "http://" + c->storage_host() + "/push";
    return api_reply::json(v);
  });
}

}  // namespace nimbo_test
