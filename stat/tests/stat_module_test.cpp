// Nimbo_dl_stat.so loaded as the client loads it: by path, through its
// class-object entry, with the report folder beside a temp install folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/module.h"
#include "platform/registry.h"
#include "stat/stat_interfaces.h"
#include "stat/stat_registration.h"
#include "stat/tests/stat_test_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::registry_hive;
using stat_test::dashes;

// NIMBO_BIN_DIR is a string literal from the build, joined to the file name by the compiler.
constexpr const char* k_module = NIMBO_BIN_DIR "/Nimbo_dl_stat.so";
constexpr const char* k_report = "report/Log_20131120182955_UnArchived.txt";

// Loads the module anew for each test and frees it afterwards. Interface pointers have to be
// locals of the test body: they are then released before TearDown. Held as fixture members they
// would be released after the module's code is gone.
class StatModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment and the program directory are set before the module is loaded, so code that
    // runs during loading already sees the temp folders.
    setenv("HOME", (dir.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    platform::set_program_directory(dir.str());
    module = platform::load_module(k_module);
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // module for null.
    ASSERT_NE(module, nullptr) << platform::last_module_error();
  }
  void TearDown() override {
    if (module) platform::free_module(module);
    platform::set_program_directory("");
  }

  template <class I>
  com_ptr<I> create(const CLSID& clsid) {
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a
    // failure the caller gets whatever p holds, normally an empty pointer.
    com_ptr<I> p;
    EXPECT_EQ(platform::create_instance_from_module(module, clsid, iid_of<I>(), p.put_void()), S_OK);
    return p;
  }
  // Goes through the exported entry itself and hands out the factory, so that tests can pass
  // CreateInstance an outer object or a null out pointer and call LockServer.
  com_ptr<IClassFactory> factory(const CLSID& clsid) {
    auto get = reinterpret_cast<DllGetClassObjectFn>(platform::module_symbol(module, "DllGetClassObject"));
    com_ptr<IClassFactory> f;
    EXPECT_EQ(get(clsid, IID_IClassFactory, f.put_void()), S_OK);
    return f;
  }
  HRESULT can_unload() { return platform::module_can_unload_now(module); }
  std::string report() const { return nimbo_test::read_file(dir.path() / k_report); }
  template <class F>
  F entry(const char* name) {
    // The cast is not checked: F has to match the exported function's real signature, or the call
    // is undefined.
    return reinterpret_cast<F>(platform::module_symbol(module, name));
  }

  // The module is a library of its own, yet its lines show the clock, adapters and versions set
  // here, so both sides must work on the same platform state.
  stat_test::fixed_machine machine;
  nimbo_test::temp_dir dir;
  platform::module_handle module = nullptr;
};

TEST_F(StatModule, CreationRefusals) {
  auto get = entry<DllGetClassObjectFn>("DllGetClassObject");
  // Starts as a non-null value, so that the null check below proves the refused call cleared it.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(get(make_guid("{00000000-0000-0000-0000-000000000001}"), IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(get(CLSID_Stat_V2, IID_IClassFactory, nullptr), E_POINTER);

  for (const CLSID* clsid : {&CLSID_Stat_V2, &CLSID_Stat_Data_V2}) {
    auto f = factory(*clsid);
    // Any live object will do as the outer one; the factory has to refuse it just because it is
    // not null.
    com_ptr<IUnknown> outer = create<IUnknown>(CLSID_Stat_Data_V2);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(f->CreateInstance(outer.get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    // The class object's own interface is asked of the created object, which does not have it. The
    // object made for the attempt must not remain.
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  // Each class answers for IUnknown and its own interface only.
  auto reporter = create<IStat_V2>(CLSID_Stat_V2);
  com_ptr<IStat_Data_V2> wrong;
  EXPECT_EQ(reporter.query(wrong), E_NOINTERFACE);
  com_ptr<IUnknown> unk;
  EXPECT_EQ(reporter.query(unk), S_OK);
  EXPECT_EQ(unk->QueryInterface(IID_IStat_V2, nullptr), E_POINTER);
}

// S_OK and S_FALSE are both success codes, so the tests compare the exact value; SUCCEEDED would
// accept either answer.
TEST_F(StatModule, CanUnloadOnlyWithoutObjectsOrLocks) {
  EXPECT_EQ(can_unload(), S_OK);
  {
    auto r = create<IStat_V2>(CLSID_Stat_V2);
    EXPECT_EQ(can_unload(), S_FALSE);
    auto d = create<IStat_Data_V2>(CLSID_Stat_Data_V2);
    // The record object d is still alive and must hold the module by itself, whichever class it
    // belongs to.
    r.reset();
    EXPECT_EQ(can_unload(), S_FALSE);
  }
  EXPECT_EQ(can_unload(), S_OK);
  auto f = factory(CLSID_Stat_V2);
  EXPECT_EQ(f->LockServer(TRUE), S_OK);
  EXPECT_EQ(can_unload(), S_FALSE);
  EXPECT_EQ(f->LockServer(FALSE), S_OK);
  // f is still held at this point: a factory pointer alone does not keep the module loaded, only
  // objects and LockServer do.
  EXPECT_EQ(can_unload(), S_OK);
}

TEST_F(StatModule, ReportsRecordLines) {
  auto reporter = create<IStat_V2>(CLSID_Stat_V2);
  auto record = create<IStat_Data_V2>(CLSID_Stat_Data_V2);
  EXPECT_EQ(reporter->Init("abcdefghij"), S_OK);
  // A null key is accepted and leaves "abcdefghij" in place, as the expected line below shows.
  EXPECT_EQ(reporter->Init(nullptr), S_OK);
  // Above 4294967295, so the id has to travel through the interface in 64 bits.
  EXPECT_EQ(reporter->SetNimboId(5000000000ull), S_OK);
  EXPECT_EQ(reporter->SetKovaId(7), S_OK);
  EXPECT_EQ(reporter->SetClientIP("10.1.2.3"), S_OK);
  EXPECT_EQ(reporter->SetClientIP(""), S_OK);  // keeps the address
  // A null record is no error, but it writes nothing, not even an empty file.
  EXPECT_EQ(reporter->Report_String(nullptr), S_OK);
  EXPECT_FALSE(fs::exists(dir.path() / k_report));

  EXPECT_EQ(record->SetValue(http_method_and_url, "GET /2/account"), S_OK);
  EXPECT_EQ(record->SetValue(http_response_status_code, "500"), S_OK);
  // Setting the same field again replaces the value: the line shows 200, not 500.
  EXPECT_EQ(record->SetValue(http_response_status_code, "200"), S_OK);
  EXPECT_EQ(record->SetValue(custom_value_4, "end"), S_OK);
  EXPECT_EQ(record->SetValue(custom_type, nullptr), S_OK);
  EXPECT_EQ(record->GetString(nullptr), S_OK);
  char* text = nullptr;
  EXPECT_EQ(record->GetString(&text), S_OK);
  ASSERT_NE(text, nullptr);
  // The 18 record fields are 2 values, 7 dashes, 8 dashes and "end". The null given to custom_type
  // leaves its field a dash. The record's text also carries the key, ids and address that were set
  // on the reporter.
  const std::string expected = std::string("[20/Nov/2013:18:29:55 +0800]\t3\tabcdefghij\t\"1.2.3.4\"\t3\t") +
                               "\"Debian GNU/Linux 12 (bookworm); Linux 6.1.0\"\t\"PC\"\t\"00-1a-2b-3c-4d-5e\"\tlan\t" +
                               "10.1.2.3\t5000000000\t7\tGET /2/account\t200\t" + dashes(7) + "\t" + dashes(8) +
                               "\tend";
  EXPECT_EQ(text, expected);
  // The text belongs to the caller and is released with free. It has no line end; the report file
  // adds one.
  std::free(text);

  EXPECT_EQ(reporter->Report_String(record.get()), S_OK);
  EXPECT_EQ(reporter->Report_String(record.get()), S_OK);  // the record is left as it was
  EXPECT_EQ(record->ClearData(), S_OK);
  EXPECT_EQ(reporter->Report_String(record.get()), S_OK);
  // ClearData resets the 18 record fields only; environment, key, address and ids stay.
  const std::string empty = std::string("[20/Nov/2013:18:29:55 +0800]\t3\tabcdefghij\t\"1.2.3.4\"\t3\t") +
                            "\"Debian GNU/Linux 12 (bookworm); Linux 6.1.0\"\t\"PC\"\t\"00-1a-2b-3c-4d-5e\"\tlan\t" +
                            "10.1.2.3\t5000000000\t7\t" + dashes(18);
  EXPECT_EQ(report(), expected + "\n" + expected + "\n" + empty + "\n");
}

// Key and Nimbo id go in through a, Kova id and address through b, and one line has to show all
// four. The custom error record written after a is released still has a's id, so the values do not
// belong to the object that set them.
TEST_F(StatModule, ReportersShareOneState) {
  auto a = create<IStat_V2>(CLSID_Stat_V2);
  auto b = create<IStat_V2>(CLSID_Stat_V2);
  auto record = create<IStat_Data_V2>(CLSID_Stat_Data_V2);
  a->Init("key");
  a->SetNimboId(11);
  b->SetKovaId(22);
  b->SetClientIP("192.168.0.9");
  b->Report_String(record.get());
  a.reset();
  b->Archive();
  b->ReportCustomError(5);
  // The whole file is split at once, which works because it holds a single line. Two lines would
  // give 59 fields, as the line end does not split.
  auto first = stat_test::split_tabs(nimbo_test::read_file(dir.path() / "report/Log_20131120182955.txt"));
  ASSERT_EQ(first.size(), 30u);
  EXPECT_EQ(first[2], "key");
  EXPECT_EQ(first[9], "192.168.0.9");
  EXPECT_EQ(first[10], "11");
  EXPECT_EQ(first[11], "22");
  // The archive order made the custom error record the first line of a new file.
  auto second =
      stat_test::split_tabs(nimbo_test::read_file(dir.path() / "report/Log_20131120182956_UnArchived.txt"));
  // The clock still stands at 18:29:55, but the new file is named one second later, so its name
  // differs from the archived file's time.
  ASSERT_EQ(second.size(), 30u);
  EXPECT_EQ(second[10], "11");
  EXPECT_EQ(second[26], "pc_custom_error");
  EXPECT_EQ(second[27], "5");
}

// Calls the methods by position in the function table, as a client built earlier would. Reordering
// or inserting methods in an interface breaks such clients, and the tests that call by name would
// not notice.
TEST_F(StatModule, MethodsSitInTheirSlots) {
  auto reporter = create<IStat_V2>(CLSID_Stat_V2);
  auto record = create<IStat_Data_V2>(CLSID_Stat_Data_V2);
  void* r = reporter.get();
  void* d = record.get();
  // The first word of the object points to its function table. Slots 0 to 2 are QueryInterface,
  // AddRef and Release, so an interface's own methods start at 3. The object is passed as the
  // first argument by hand.
  auto slot = [](void* object, int index) { return (*static_cast<void***>(object))[index]; };
  using set_value_fn = HRESULT (*)(void*, int32_t, const char*);
  using get_string_fn = HRESULT (*)(void*, char**);
  using text_fn = HRESULT (*)(void*, const char*);
  using id_fn = HRESULT (*)(void*, uint64_t);
  using object_fn = HRESULT (*)(void*, void*);
  using none_fn = HRESULT (*)(void*);
  using code_fn = HRESULT (*)(void*, int32_t);

  EXPECT_EQ(reinterpret_cast<set_value_fn>(slot(d, 3))(d, 12, "v1"), S_OK);
  EXPECT_EQ(reinterpret_cast<text_fn>(slot(r, 3))(r, "slotkey"), S_OK);
  EXPECT_EQ(reinterpret_cast<id_fn>(slot(r, 4))(r, 44), S_OK);  // Kova id, field 12
  EXPECT_EQ(reinterpret_cast<id_fn>(slot(r, 5))(r, 55), S_OK);  // Nimbo id, field 11
  // Slot 7 is called ahead of slot 6 because the address has to be set before the record is
  // reported.
  EXPECT_EQ(reinterpret_cast<text_fn>(slot(r, 7))(r, "1.1.1.1"), S_OK);
  EXPECT_EQ(reinterpret_cast<object_fn>(slot(r, 6))(r, d), S_OK);
  char* text = nullptr;
  EXPECT_EQ(reinterpret_cast<get_string_fn>(slot(d, 4))(d, &text), S_OK);
  ASSERT_NE(text, nullptr);
  std::string line = text;
  std::free(text);
  EXPECT_EQ(reinterpret_cast<none_fn>(slot(d, 5))(d), S_OK);
  EXPECT_EQ(reinterpret_cast<none_fn>(slot(r, 8))(r), S_OK);
  EXPECT_EQ(reinterpret_cast<code_fn>(slot(r, 9))(r, -1), S_OK);

  auto f = stat_test::split_tabs(line);
  ASSERT_EQ(f.size(), 30u);
  EXPECT_EQ(f[2], "slotkey");
  EXPECT_EQ(f[9], "1.1.1.1");
  EXPECT_EQ(f[10], "55");
  EXPECT_EQ(f[11], "44");
  EXPECT_EQ(f[23], "v1");
  // The archived line equals the GetString text plus a line end. This can hold only because the
  // clock stands still between the two calls.
  EXPECT_EQ(nimbo_test::read_file(dir.path() / "report/Log_20131120182955.txt"), line + "\n");
  auto custom = stat_test::split_tabs(nimbo_test::read_file(dir.path() / "report/Log_20131120182956_UnArchived.txt"));
  ASSERT_EQ(custom.size(), 30u);
  EXPECT_EQ(custom[23], "-");  // ClearData emptied the record
  EXPECT_EQ(custom[27], "4294967295");
}

// Installs for the user, checks the keys, removes them, then does the same for the machine. Each
// round also checks that the other hive has no class key. The scope word is given in capitals and
// in small letters, and both must work.
TEST_F(StatModule, RegistrationPerUserAndPerMachine) {
  auto install = entry<DllInstallFn>("DllInstall");
  ASSERT_EQ(install(TRUE, u"USER"), S_OK);
  const registry_hive user = registry_hive::current_user;
  const std::string classes = "Software\\Classes\\";
  const std::string clsid = classes + "CLSID\\{990E3CED-A7F6-4A42-8796-70BFF2504AFF}";
  // Both paths are made canonical before comparing, since the stored one may be spelled
  // differently, for instance through a symbolic link.
  const std::string module_path = fs::canonical(k_module).string();
  EXPECT_EQ(platform::reg_get_string(user, clsid, ""), "Stat_V2 Class");
  EXPECT_EQ(platform::reg_get_string(user, clsid + "\\ProgID", ""), "Nimbo_dl_stat.Stat_V2.1");
  EXPECT_EQ(platform::reg_get_string(user, clsid + "\\VersionIndependentProgID", ""), "Nimbo_dl_stat.Stat_V2");
  EXPECT_EQ(fs::canonical(*platform::reg_get_string(user, clsid + "\\InprocServer32", "")).string(), module_path);
  EXPECT_EQ(platform::reg_get_string(user, clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(platform::reg_get_string(user, clsid + "\\TypeLib", ""), "{73E35219-72B2-424F-AD60-E86896AFF1FE}");
  const std::string data_clsid = classes + "CLSID\\{3BD09024-98FB-4645-A418-51BC7776B659}";
  EXPECT_EQ(platform::reg_get_string(user, data_clsid, ""), "Stat_Data_V2 Class");
  EXPECT_EQ(platform::reg_get_string(user, data_clsid + "\\ProgID", ""), "Nimbo_dl_stat.Stat_Data_V2.1");
  EXPECT_EQ(platform::reg_get_string(user, classes + "Nimbo_dl_stat.Stat_V2.1", ""), "Stat_V2 Class");
  EXPECT_EQ(platform::reg_get_string(user, classes + "Nimbo_dl_stat.Stat_V2.1\\CLSID", ""),
            "{990E3CED-A7F6-4A42-8796-70BFF2504AFF}");
  EXPECT_EQ(platform::reg_get_string(user, classes + "Nimbo_dl_stat.Stat_Data_V2\\CurVer", ""),
            "Nimbo_dl_stat.Stat_Data_V2.1");
  EXPECT_EQ(platform::reg_get_string(user, classes + "Nimbo_dl_stat.Stat_Data_V2\\CLSID", ""),
            "{3BD09024-98FB-4645-A418-51BC7776B659}");
  EXPECT_EQ(platform::reg_get_string(user, classes + "AppID\\{3B6D6398-869D-4EAE-89C0-F693B73C960F}", ""),
            "Nimbo_dl_stat");
  EXPECT_EQ(platform::reg_get_string(user, classes + "AppID\\Nimbo_dl_stat.DLL", "AppID"),
            "{3B6D6398-869D-4EAE-89C0-F693B73C960F}");
  const std::string typelib = classes + "TypeLib\\{73E35219-72B2-424F-AD60-E86896AFF1FE}\\1.0";
  EXPECT_EQ(platform::reg_get_string(user, typelib, ""), "Nimbo_dl_stat 1.0 类型库");
  auto tlb = platform::reg_get_string(user, typelib + "\\0\\linux64", "");
  ASSERT_TRUE(tlb);
  EXPECT_TRUE(fs::exists(*tlb));
  EXPECT_FALSE(platform::reg_key_exists(registry_hive::local_machine, clsid));

  EXPECT_EQ(install(FALSE, u"user"), S_OK);
  // The shared parent keys stay, empty.
  EXPECT_EQ(platform::reg_enum_keys(user, classes), (std::vector<std::string>{"AppID", "CLSID", "TypeLib"}));
  for (const char* parent : {"AppID", "CLSID", "TypeLib"})
    EXPECT_TRUE(platform::reg_enum_keys(user, classes + parent).empty()) << parent;

  ASSERT_EQ(entry<DllRegisterServerFn>("DllRegisterServer")(), S_OK);
  EXPECT_EQ(platform::reg_get_string(registry_hive::local_machine, clsid, ""), "Stat_V2 Class");
  EXPECT_FALSE(platform::reg_key_exists(user, clsid));
  ASSERT_EQ(entry<DllUnregisterServerFn>("DllUnregisterServer")(), S_OK);
  EXPECT_FALSE(platform::reg_key_exists(registry_hive::local_machine, clsid));
}

// Runs without the fixture, as install_server is called directly and no module is loaded. The temp
// folder has no .tlb file, so the install has to fail and leave neither a class key nor a ProgID
// behind.
TEST(StatRegistration, MissingTypeLibraryUndoesTheInstall) {
  nimbo_test::temp_dir dir;
  setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  std::string library = (dir.path() / "Nimbo_dl_stat.so").string();
  // The type library is expected beside the library, under the same name with .tlb in place of
  // .so.
  EXPECT_EQ(nimbo_stat::type_library_file(library), (dir.path() / "Nimbo_dl_stat.tlb").string());
  EXPECT_TRUE(FAILED(nimbo_stat::install_server(true, u"User", library)));
  EXPECT_TRUE(platform::reg_enum_keys(registry_hive::current_user, "Software\\Classes\\CLSID").empty());
  EXPECT_FALSE(platform::reg_key_exists(registry_hive::current_user,
                                        "Software\\Classes\\Nimbo_dl_stat.Stat_V2.1"));
}

}  // namespace
