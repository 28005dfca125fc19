// The settings object of the real kdm.so: seeds, the settings text file, the
// two layers, change events on the frame thread and the record file kept
// between host lifetimes.
#include "host/tests/kdm/kdm_fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace kdm_test;
using namespace nimbo_fixture;

// Reads a value through a sink that writes into the local string. The preset text shows whether a
// failed read touched the sink, and nullopt keeps a missing key distinct from a stored empty
// string.
std::optional<std::string> get_string(ISetting* s, const std::string& section, const std::string& key) {
  std::string value = "untouched";
  CStringSetter* sink = new CStringSetter(&value);
  const HRESULT hr = s->GetString(static_cast<int32_t>(section.size()), section.data(),
                                  static_cast<int32_t>(key.size()), key.data(), sink);
  sink->Release();
  if (hr != S_OK) {
    EXPECT_EQ(value, "untouched");  // the sink is not called
    return std::nullopt;
  }
  return value;
}

void set_string(ISetting* s, const std::string& section, const std::string& key, const std::string& value) {
  EXPECT_EQ(s->SetString(static_cast<int32_t>(section.size()), section.data(), static_cast<int32_t>(key.size()),
                         key.data(), static_cast<int32_t>(value.size()), value.data()),
            S_OK);
}

// Returns nullopt unless the read gives S_OK, so a missing key is not confused with a stored 0.
std::optional<int64_t> get_int64(ISetting* s, const std::string& section, const std::string& key) {
  int64_t v = 0;
  if (s->GetInt64(static_cast<int32_t>(section.size()), section.data(), static_cast<int32_t>(key.size()), key.data(),
                  &v) != S_OK)
    return std::nullopt;
  return v;
}

void set_int64(ISetting* s, const std::string& section, const std::string& key, int64_t value) {
  EXPECT_EQ(s->SetInt64(static_cast<int32_t>(section.size()), section.data(), static_cast<int32_t>(key.size()),
                        key.data(), value),
            S_OK);
}

// Keeps the raw int32_t instead of turning it into a bool, so tests can require exactly 1 or 0.
std::optional<int32_t> get_bool(ISetting* s, const std::string& section, const std::string& key) {
  int32_t v = 0;
  if (s->GetBool(static_cast<int32_t>(section.size()), section.data(), static_cast<int32_t>(key.size()), key.data(),
                 &v) != S_OK)
    return std::nullopt;
  return v;
}

// Takes an int32_t so that a test can also write values other than 0 and 1.
void set_bool(ISetting* s, const std::string& section, const std::string& key, int32_t value) {
  EXPECT_EQ(s->SetBool(static_cast<int32_t>(section.size()), section.data(), static_cast<int32_t>(key.size()),
                       key.data(), value),
            S_OK);
}

// Each event as text, with whether it came on the frame thread.
struct change_log : counted<ISettingEvents> {
  explicit change_log(com_ptr<IAsynFrame> f) : frame(std::move(f)) {}
  HRESULT OnInt64Changed(int32_t sl, const char* s, int32_t kl, const char* k, int64_t before,
                         int64_t after) override {
    // Names are built from pointer and length, so no terminating NUL is relied on. A change of n
    // in env from 5 to -1 becomes "int64 env/n 5 -> -1".
    add("int64 " + std::string(s, sl) + "/" + std::string(k, kl) + " " + std::to_string(before) + " -> " +
        std::to_string(after));
    return S_OK;
  }
  HRESULT OnBoolChanged(int32_t sl, const char* s, int32_t kl, const char* k, int32_t before, int32_t after) override {
    add("bool " + std::string(s, sl) + "/" + std::string(k, kl) + " " + std::to_string(before) + " -> " +
        std::to_string(after));
    return S_OK;
  }
  HRESULT OnStringChanged(int32_t sl, const char* s, int32_t kl, const char* k, int32_t bl, const char* before,
                          int32_t al, const char* after) override {
    add("string " + std::string(s, sl) + "/" + std::string(k, kl) + " " + std::string(before, bl) + " -> " +
        std::string(after, al));
    return S_OK;
  }
  // Runs on whichever thread delivers the event while the test thread polls snapshot, hence the
  // lock. An event from the wrong thread gets a suffix, so the plain comparison with the expected
  // lines fails without a separate check.
  void add(const std::string& text) {
    std::lock_guard<std::mutex> g(mu);
    lines.push_back(text + (frame->IsInFrameThread() == S_OK ? "" : " OFF FRAME"));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> g(mu);
    return lines;
  }
  com_ptr<IAsynFrame> frame;
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(KdmTest, SeedsAreThereWithoutAnyFile) {
  stage();
  com_ptr<IDownloadLib> host = create_host();
  com_ptr<ISetting> s = settings_of(host.get());
  EXPECT_EQ(get_string(s.get(), "env", "setting_file_name"), "i18n_config.ini");
  // The test program states version 3.1.4.15.
  EXPECT_EQ(get_int64(s.get(), "env", "product_release_id"), 3 * 65536 + 15);
  EXPECT_EQ(get_string(s.get(), "env", "brisken_version"), "3.1.4.15");
  EXPECT_EQ(get_string(s.get(), "env", "missing"), std::nullopt);
  EXPECT_EQ(get_int64(s.get(), "env", "missing"), std::nullopt);
  EXPECT_EQ(get_bool(s.get(), "env", "missing"), std::nullopt);
  com_ptr<IDownloadLib2> two;
  EXPECT_EQ(s.query(two), E_NOINTERFACE);
  // Both references go before the file check, because saving happens at the end of the store's
  // life.
  s.reset();
  host.reset();
  EXPECT_FALSE(std::filesystem::exists(install / "nimbo_config.dat"));  // nothing changed, nothing saved
}

TEST_F(KdmTest, ValuesAsTextAndKeysAsPairs) {
  stage();
  com_ptr<IDownloadLib> host = create_host();
  com_ptr<ISetting> s = settings_of(host.get());
  // Joined as "section_ikey_o" these two would be one key.
  set_string(s.get(), "a", "b_ic", "first");
  // Both pairs would join to "a_ib_ic_o", and this write would then replace "first".
  set_string(s.get(), "a_ib", "c", "second");
  EXPECT_EQ(get_string(s.get(), "a", "b_ic"), "first");
  EXPECT_EQ(get_string(s.get(), "a_ib", "c"), "second");

  // Numbers are read from the front of the text: a leading blank and trailing letters are ignored,
  // and text without digits gives 0, not a missing value. The last row has its low 32 bits all
  // zero, so as_bool is 1 only if the whole 64-bit value is tested.
  const struct {
    const char* text;
    int32_t as_bool;
    int64_t as_int64;
  } cases[] = {{"7", 1, 7}, {"0", 0, 0}, {"abc", 0, 0}, {" -42xyz", 1, -42}, {"", 0, 0},
               {"-9223372036854775808", 1, INT64_MIN}};
  for (const auto& c : cases) {
    set_string(s.get(), "t", "k", c.text);
    EXPECT_EQ(get_bool(s.get(), "t", "k"), c.as_bool) << c.text;
    EXPECT_EQ(get_int64(s.get(), "t", "k"), c.as_int64) << c.text;
  }
  // The number is stored as given, so its text is "5"; only the bool read reduces it to 1.
  set_bool(s.get(), "t", "b", 5);
  EXPECT_EQ(get_string(s.get(), "t", "b"), "5");
  EXPECT_EQ(get_bool(s.get(), "t", "b"), 1);
  set_int64(s.get(), "t", "n", -1);
  EXPECT_EQ(get_string(s.get(), "t", "n"), "-1");
  EXPECT_EQ(get_int64(s.get(), "t", "n"), -1);
  // The explicit length of 4 keeps the bytes after the NUL, which a plain literal would lose.
  // Values must come back byte for byte, including one that is not valid UTF-8.
  set_string(s.get(), "t", "bytes", std::string("a\0b\xff", 4));
  EXPECT_EQ(get_string(s.get(), "t", "bytes"), std::string("a\0b\xff", 4));
  s.reset();
  host.reset();
}

TEST_F(KdmTest, SettingsTextFileSeedsAndChangeEventsOnTheFrameThread) {
  stage();
  // The file tries to replace two seeds, adds a line without an equals sign, which becomes both
  // key and value, and puts blanks around a key and value that must be trimmed.
  nimbo_test::write_file(install / "i18n_config.ini",
                         "[env]\ncolor=red\nproduct_release_id=7\nsetting_file_name=other.ini\nbare line\n"
                         "[Other]\n k = v \n");
  com_ptr<IDownloadLib> host = create_host();
  com_ptr<ISetting> s = settings_of(host.get());
  EXPECT_EQ(get_string(s.get(), "env", "color"), "red");
  EXPECT_EQ(get_string(s.get(), "env", "bare line"), "bare line");
  EXPECT_EQ(get_string(s.get(), "Other", "k"), "v");
  EXPECT_EQ(get_int64(s.get(), "env", "product_release_id"), 3 * 65536 + 15);  // seeds win
  EXPECT_EQ(get_string(s.get(), "env", "setting_file_name"), "i18n_config.ini");

  // Before Start there is no frame: changes raise nothing.
  set_string(s.get(), "env", "before", "1");
  set_string(s.get(), "env", "before", "2");

  // Start brings up the frame, so the event sink, which asks the frame about its thread, can only
  // be made after it.
  ASSERT_EQ(start(host.get(), plugin_pair("fixture_ok.dll", CLSID_FixtureOk)), S_OK);
  auto* events = new change_log(frame_of(host.get()));
  ASSERT_EQ(s->AttachEvents(events), S_OK);
  // A sink can be attached once. The refused call leaves no second registration, as the single
  // successful detach further down shows.
  EXPECT_EQ(s->AttachEvents(events), E_UNEXPECTED);

  // The value from the settings file counts as the old one, so this first write already reports
  // red -> blue.
  set_string(s.get(), "env", "color", "blue");
  set_string(s.get(), "env", "color", "blue");   // unchanged
  set_string(s.get(), "Env", "color", "green");  // not exactly "env"
  set_string(s.get(), "Env", "color", "grey");
  // The key has no earlier value to report, so only the following write to 0 raises an event.
  set_bool(s.get(), "env", "x", 1);              // first write in this run
  set_bool(s.get(), "env", "x", 0);
  set_int64(s.get(), "env", "n", 5);
  set_int64(s.get(), "env", "n", -1);
  set_string(s.get(), "other", "color", "x");
  set_string(s.get(), "other", "color", "y");
  // The two writes made before Start raised nothing but were stored, so the old value reported
  // here is 2.
  set_string(s.get(), "env", "before", "");
  const std::vector<std::string> expected = {"string env/color red -> blue", "bool env/x 1 -> 0",
                                             "int64 env/n 5 -> -1", "string env/before 2 -> "};
  // Events arrive asynchronously on the frame thread, so the test waits for their number first.
  // The exact comparison that follows also catches wrong order and unwanted events.
  ASSERT_TRUE(nimbo_test::wait_until([&] { return events->snapshot().size() >= expected.size(); }));
  EXPECT_EQ(events->snapshot(), expected);

  EXPECT_EQ(host->Stop(), S_OK);
  // Without a frame again, nothing more is raised.
  set_string(s.get(), "env", "color", "after");
  EXPECT_EQ(events->snapshot(), expected);
  EXPECT_EQ(s->DetachEvents(events), S_OK);
  EXPECT_EQ(s->DetachEvents(events), E_UNEXPECTED);
  events->Release();
  s.reset();
  host.reset();
}

TEST_F(KdmTest, ChangesAreKeptInTheRecordFileBetweenHosts) {
  stage();
  {
    com_ptr<IDownloadLib> first = create_host();
    // Shares the store with the first host and keeps it alive once that one is released.
    com_ptr<IDownloadLib> second = create_host();
    com_ptr<ISetting> s = settings_of(first.get());
    // The three numbers cover a plain value, a negative one and the upper bound, each of which
    // must survive being written to the file and read back.
    set_int64(s.get(), "a", "b", 5);
    set_int64(s.get(), "a", "neg", -1);
    set_int64(s.get(), "a", "max", INT64_MAX);
    set_string(s.get(), "env", "proxy_info", "socks5://h:1");
    // An empty value must come back as present and empty, not as missing.
    set_string(s.get(), "s", "empty", "");
    s.reset();
    first.reset();
    // The store lives while any host does: nothing written yet.
    EXPECT_FALSE(std::filesystem::exists(install / "nimbo_config.dat"));
    // The settings object that a caller keeps past its host still works.
    s = settings_of(second.get());
    second.reset();
    set_string(s.get(), "late", "k", "v");
    // This is the last reference to the store, so the save happens here and includes late/k, which
    // was written after both hosts were gone.
    s.reset();
  }
  EXPECT_EQ(can_unload_now(), S_OK);
  ASSERT_TRUE(std::filesystem::exists(install / "nimbo_config.dat"));

  // The old store has ended although the module is still loaded, so the values read below can only
  // come from the file.
  com_ptr<IDownloadLib> host = create_host();
  com_ptr<ISetting> s = settings_of(host.get());
  EXPECT_EQ(get_int64(s.get(), "a", "b"), 5);
  EXPECT_EQ(get_int64(s.get(), "a", "neg"), -1);
  EXPECT_EQ(get_int64(s.get(), "a", "max"), INT64_MAX);
  EXPECT_EQ(get_string(s.get(), "env", "proxy_info"), "socks5://h:1");
  EXPECT_EQ(get_string(s.get(), "s", "empty"), "");
  EXPECT_EQ(get_string(s.get(), "late", "k"), "v");
  s.reset();
  host.reset();
}

TEST_F(KdmTest, WithoutTheInstallationFileSettingsStayInMemory) {
  // Without nimbo_install.ini the host gets no key from it. Values can still be set and read while
  // the store lives, but they end with it.
  stage({.install_ini = false});
  com_ptr<IDownloadLib> host = create_host();
  com_ptr<ISetting> s = settings_of(host.get());
  set_int64(s.get(), "a", "b", 5);
  EXPECT_EQ(get_int64(s.get(), "a", "b"), 5);
  s.reset();
  host.reset();
  EXPECT_FALSE(std::filesystem::exists(install / "nimbo_config.dat"));
  host = create_host();
  // The new host does not see the value, so it was kept neither in a file nor in the loaded
  // module.
  EXPECT_EQ(get_int64(settings_of(host.get()).get(), "a", "b"), std::nullopt);
  host.reset();
}

}  // namespace
