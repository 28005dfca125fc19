/*
 * Copies kdm.so and its plug-ins into a temporary install folder, loads the library from there and
 * wraps its exports for the tests. A test calls stage first, because the host helpers need the
 * module handle it sets. Hosts must be released before the fixture goes away, since the destructor
 * expects the library to report that it can be unloaded.
 */
#include "host/tests/kdm/kdm_fixture.h"

#include <cstdlib>

#include "framework/com_utility/string_setter.h"
#include "platform/program_info.h"

// The test program states a version, as the client program will.
NIMBO_PROGRAM_FILE_VERSION(3, 1, 4, 15);

namespace kdm_test {
namespace fs = std::filesystem;

namespace {

struct names_sink : counted<IStringArraySetter> {
  HRESULT SetStringArray(uint32_t count, const tagSTRING* items) override {
    for (uint32_t i = 0; i < count; ++i) names.push_back(items[i].str());
    return S_OK;
  }
  std::vector<std::string> names;
};

}  // namespace

std::string plugin_pair(const std::string& name, const GUID& clsid) {
  return name + ";" + platform::guid_to_string(clsid) + ";";
}

// root is declared before install and data_home, so it exists when their paths are built from it.
KdmTest::KdmTest() : install(root / "install"), data_home(root / "data") {
  fs::create_directories(install);
  nimbo_test::use_private_user_folders(root.path());
}

KdmTest::~KdmTest() {
  log->Release();
  if (kdm) {
    EXPECT_EQ(can_unload_now(), S_OK);
    platform::free_module(kdm);
  }
}

void KdmTest::stage(const stage_options& options) {
  const fs::path bin = NIMBO_BIN_DIR;
  const fs::path fixtures = NIMBO_FIXTURE_DIR;
  auto copy = [&](const fs::path& from) { fs::copy_file(from, install / from.filename()); };
  copy(bin / "kdm.so");
  // Both variants are called kframe.so and copy_file fails on an existing target, so only one is
  // staged; silent_frame wins although frame defaults to true.
  if (options.silent_frame) copy(fixtures / "silent_frame" / "kframe.so");
  else if (options.frame) copy(bin / "kframe.so");
  if (options.logic) copy(fixtures / "logic" / "NimboLogic.so");
  for (const char* f : {"fixture_ok.so", "fixture_fail.so", "fixture_nested.so"}) copy(bin / f);
  if (options.install_ini)
    nimbo_test::write_install_ini(install);
  kdm = platform::load_module((install / "kdm.so").string());
  ASSERT_NE(kdm, nullptr) << platform::last_module_error();
}

com_ptr<IDownloadLib> KdmTest::create_host() {
  com_ptr<IDownloadLib> host;
  EXPECT_EQ(platform::create_instance_from_module(kdm, CLSID_DownloadLib, IDownloadLib::iid, host.put_void()), S_OK);
  return host;
}

com_ptr<IDownloadLib> KdmTest::create_host_with_journal() {
  com_ptr<IDownloadLib> host = create_host();
  if (host) {
    EXPECT_EQ(host->RegisterObject(nimbo_fixture::JOURNAL_ID, log), S_OK);
  }
  return host;
}

void KdmTest::release_host(com_ptr<IDownloadLib>& host) {
  if (!host) return;
  host->UnregisterObject(nimbo_fixture::JOURNAL_ID);
  host.reset();
}

HRESULT KdmTest::can_unload_now() {
  auto fn = reinterpret_cast<DllCanUnloadNowFn>(platform::module_symbol(kdm, "DllCanUnloadNow"));
  // A missing export gives E_FAIL, which cannot be mistaken for the S_OK the destructor expects.
  return fn ? fn() : E_FAIL;
}

std::vector<std::string> KdmTest::enum_plugins(IDownloadLib* host) {
  auto* sink = new names_sink();
  EXPECT_EQ(host->EnumPlugins(sink), S_OK);
  // The names are copied out before Release, which may destroy the sink.
  std::vector<std::string> names = sink->names;
  sink->Release();
  return names;
}

com_ptr<ISetting> KdmTest::settings_of(IDownloadLib* host) {
  com_ptr<ISetting> s;
  EXPECT_EQ(host->FindObject(ISetting::iid, s.put_void()), S_OK);
  return s;
}

com_ptr<IAsynFrame> KdmTest::frame_of(IDownloadLib* host) {
  com_ptr<IAsynFrame> f;
  // The result is not checked, unlike in settings_of, so a test may ask while no frame exists.
  host->FindObject(IAsynFrame::iid, f.put_void());
  return f;
}

}  // namespace kdm_test
