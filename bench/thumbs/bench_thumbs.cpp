// The list's thumbnail loader scrolled from the top to the bottom of a folder
// of 3,000 pictures and of one of 300, in the same run: every picture has a
// thumbnail file of its own (100 x 75, as the service's list size), each
// scroll step waits until the images around the first visible row are
// decoded. Prints the peak growth of the heap and of the resident memory for
// both and their ratio; decoded images stay near the visible rows, so the
// large folder should cost little more than the small one.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "client/transfer/thumb_loader.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/dc.h"
#include "platform/ui/message_queue.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

constexpr int kColumns = 5;      // items per row in thumbnail mode
constexpr int kStepRows = 2;     // rows per scroll step

size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::u16string sha1_of(int n) {
  char buf[41];
  std::snprintf(buf, sizeof buf, "%040x", n + 1);
  return platform::utf8_to_utf16(buf);
}

class folder_owner : public thumb_owner {
 public:
  folder_owner(const fs::path& folder, int count) : m_folder(platform::utf8_to_utf16(folder.string() + "/")) {
    for (int i = 0; i < count; ++i) m_paths.push_back(u"pics\\p" + platform::utf8_to_utf16(std::to_string(i)) + u".jpg");
  }
  CThumbLoader* loader = nullptr;
  int first = 0;
  std::vector<std::pair<std::u16string, std::u16string>> answers;  // path, file
  int64_t next_id = 1;

  int ItemCount() override { return static_cast<int>(m_paths.size()); }
  int FirstVisibleIndex() override { return first; }
  std::u16string PicturePath(int index) override { return m_paths.at(static_cast<size_t>(index)); }
  std::u16string ContentHash(const std::u16string& path) override { return sha1_of(index_of(path)); }
  void RequestListThumbnail(const std::u16string& path) override {
    if (!loader->HasRequest(path))
      loader->Request(next_id++, path, ThumbnailFileName(m_folder, ContentHash(path), u".m"));
  }
  // Every file is on disk already: answered at once, as the wrapper does.
  bool GetThumbnail(int64_t, const std::u16string& path, const std::u16string& file, int32_t) override {
    answers.emplace_back(path, file);
    return false;
  }
  void CancelTask(int64_t) override {}
  void RedrawItem(const std::u16string&) override {}

 private:
  int index_of(const std::u16string& path) const {
    return std::stoi(platform::utf16_to_utf8(path.substr(6, path.size() - 10)));
  }
  std::u16string m_folder;
  std::vector<std::u16string> m_paths;
};

void make_files(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const fs::path file = folder / (platform::utf16_to_utf8(sha1_of(i)) + ".m");
    if (fs::exists(file)) continue;
    ui::bitmap b(100, 75);
    for (int y = 0; y < 75; ++y)
      for (int x = 0; x < 100; ++x)
        b.set_pixel(x, y, 0xFF000000u | static_cast<uint32_t>((i * 37 + x) & 0xFF) << 16 |
                              static_cast<uint32_t>((i * 11 + y) & 0xFF) << 8 | static_cast<uint32_t>(i & 0xFF));
    b.write_png(file.string());
  }
}

struct scroll_figures {
  double heap_peak_mib = 0;
  double rss_peak_mib = 0;
  double seconds = 0;
};

// Until every request is answered and the window's images are decoded.
void settle(folder_owner& owner, CThumbLoader& loader) {
  for (;;) {
    loader.OnTimer(CThumbLoader::TIMER_SEND);
    auto answers = std::move(owner.answers);
    owner.answers.clear();
    for (const auto& [path, file] : answers) loader.OnThumbnailReady(path, file);
    if (loader.pending().empty() && answers.empty()) break;
  }
  const auto deadline = nimbo_bench::clock_type::now() + std::chrono::seconds(10);
  for (;;) {
    size_t with_file = 0;
    for (const std::u16string& p : loader.ImagePaths())
      if (auto t = loader.table().find(p); t != loader.table().end() && !t->second.file.empty()) ++with_file;
    if (loader.DecodedCount() >= with_file || nimbo_bench::clock_type::now() > deadline) break;
    ui::wait_message(1);
  }
}

scroll_figures scroll(const fs::path& files, int count) {
  scroll_figures f;
  malloc_trim(0);
  const size_t base = heap_in_use();
  size_t peak = base;
  const auto start = nimbo_bench::clock_type::now();
  f.rss_peak_mib = nimbo_bench::peak_rss_growth_mib([&] {
    folder_owner owner(files, count);
    CThumbLoader loader(&owner);
    owner.loader = &loader;
    loader.StartDecoder();
    loader.Reset();
    for (int i = 0; i < count; ++i) loader.AddEntry(owner.PicturePath(i));
    for (int i = 0; i < count && i < 201; ++i) owner.RequestListThumbnail(owner.PicturePath(i));
    settle(owner, loader);
    for (int first = 0; first < count; first += kColumns * kStepRows) {
      owner.first = first;
      loader.LoadVisible(first);
      settle(owner, loader);
      peak = std::max(peak, heap_in_use());
    }
    loader.StopDecoder();
  });
  f.seconds = nimbo_bench::seconds_since(start);
  f.heap_peak_mib = static_cast<double>(peak - base) / (1024.0 * 1024.0);
  return f;
}

std::map<int, scroll_figures> g_figures;
fs::path g_files;

void BM_ScrollThumbnails(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) g_figures[count] = scroll(g_files, count);
  state.counters["heap_peak_MiB"] = g_figures[count].heap_peak_mib;
  state.counters["rss_peak_MiB"] = g_figures[count].rss_peak_mib;
}
BENCHMARK(BM_ScrollThumbnails)->Arg(300)->Arg(3000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ui::init_headless();
  nimbo_bench::memory_folder work(fs::temp_directory_path() / "bench_thumbs", 200ull << 20);
  g_files = work.path() / "thumbs";
  make_files(g_files, 3000);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const scroll_figures& small = g_figures[300];
  const scroll_figures& large = g_figures[3000];
  std::printf("300 pictures: heap peak %.1f MiB, resident peak %.1f MiB, %.2f s\n", small.heap_peak_mib,
              small.rss_peak_mib, small.seconds);
  std::printf("3000 pictures: heap peak %.1f MiB, resident peak %.1f MiB, %.2f s\n", large.heap_peak_mib,
              large.rss_peak_mib, large.seconds);
  if (small.heap_peak_mib > 0)
    std::printf("ratio 3000 / 300: heap %.2f, resident %.2f (aim: at most 1.5)\n",
                large.heap_peak_mib / small.heap_peak_mib,
                small.rss_peak_mib > 0 ? large.rss_peak_mib / small.rss_peak_mib : 0.0);
  return 0;
}
