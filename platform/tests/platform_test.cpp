/*
 * Checks the small Windows-style building blocks: GUID text, UTF conversion, module names, events,
 * ticks, error codes and BSTRs. The tests stand alone and share no fixture. The event tests depend
 * on the order of their waits, because a successful wait on an auto-reset event consumes its
 * signal while a manual-reset event stays set until reset().
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/bstr.h"
#include "platform/guid.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

TEST(Guid, ParseAndFormat) {
  // Being constexpr, this literal is parsed at compile time; the lower-case "eb" comes back in
  // upper case.
  constexpr GUID g = make_guid("{64A1551C-3EF9-42eb-ABE2-77459816A02C}");
  EXPECT_EQ(platform::guid_to_string(g), "{64A1551C-3EF9-42EB-ABE2-77459816A02C}");
  EXPECT_EQ(platform::parse_guid(std::string_view("{64a1551c-3ef9-42EB-abe2-77459816a02c}")), g);
  EXPECT_EQ(platform::parse_guid(u"{64A1551C-3EF9-42EB-ABE2-77459816A02C}"), g);
  // In turn: empty, no braces, a non-hex digit, a missing hyphen made up to the full 38
  // characters, and no closing brace.
  for (const char* bad : {"", "64A1551C-3EF9-42EB-ABE2-77459816A02C", "{64A1551C-3EF9-42EB-ABE2-77459816A02G}",
                          "{64A1551C-3EF9-42EB-ABE277459816A02C0}", "{64A1551C-3EF9-42EB-ABE2-77459816A02C"})
    EXPECT_FALSE(platform::parse_guid(std::string_view(bad))) << bad;
  GUID a = platform::new_guid(), b = platform::new_guid();
  EXPECT_NE(a, b);
  // The top four bits of Data3 hold the UUID version, 4 for a random one.
  EXPECT_EQ(a.Data3 >> 12, 4);
}

TEST(Text, RoundTripAndReplacement) {
  // Covers sequences of one to four bytes. The zero is pushed separately because a literal would
  // end at it.
  std::string s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  s.push_back('\0');
  s += "z";
  std::u16string w = platform::utf8_to_utf16(s);
  EXPECT_EQ(w, std::u16string(u"aé中\U0001F600") + char16_t(0) + u"z");
  EXPECT_EQ(platform::utf16_to_utf8(w), s);
  // The literal is split because "\xFFa" would be read as one longer hex escape. The cut-off C3 at
  // the end also becomes a replacement character.
  EXPECT_EQ(platform::utf8_to_utf16("\xFF" "a\xC3"), u"\uFFFDa\uFFFD");
  EXPECT_EQ(platform::utf8_to_utf16("\xE0\x80\x80"), u"\uFFFD\uFFFD\uFFFD");  // overlong
  // A high surrogate without its partner becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(platform::utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(ModuleName, Mapping) {
  EXPECT_EQ(platform::native_module_name("kdm.dll"), "kdm.so");
  EXPECT_EQ(platform::native_module_name("/opt/x/NimboLogic.DLL"), "/opt/x/NimboLogic.so");
  EXPECT_EQ(platform::native_module_name("Nimbo_Oru.exe"), "Nimbo_Oru");
  EXPECT_EQ(platform::native_module_name("readme.txt"), "readme.txt");
  EXPECT_EQ(platform::load_module("/nonexistent/x.so"), nullptr);
  // Reads the message left by the failed load just above.
  EXPECT_FALSE(platform::last_module_error().empty());
}

TEST(Events, AutoAndManualReset) {
  // The first argument selects manual reset, the second the initial state.
  platform::event manual(true, false), autoe(false, true);
  EXPECT_EQ(manual.wait(10), platform::WAIT_TIMEOUT);
  EXPECT_EQ(autoe.wait(0), platform::WAIT_OBJECT_0);
  EXPECT_EQ(autoe.wait(0), platform::WAIT_TIMEOUT);  // consumed
  manual.set();
  EXPECT_EQ(manual.wait(0), platform::WAIT_OBJECT_0);
  EXPECT_EQ(manual.wait(0), platform::WAIT_OBJECT_0);
  manual.reset();
  EXPECT_EQ(manual.wait(0), platform::WAIT_TIMEOUT);
}

TEST(Events, WaitAnyAndAllAcrossThreads) {
  platform::event a(false, false), b(true, false);
  std::thread t([&] {
    platform::sleep_ms(20);
    b.set();
  });
  // The result carries the index of the event that fired: b is second, hence 1.
  EXPECT_EQ(platform::wait_for_events({&a, &b}, false, 5000), platform::WAIT_OBJECT_0 + 1);
  t.join();
  EXPECT_EQ(platform::wait_for_events({&a, &b}, true, 10), platform::WAIT_TIMEOUT);
  a.set();
  EXPECT_EQ(platform::wait_for_events({&a, &b}, true, 0), platform::WAIT_OBJECT_0);
  // A successful wait for all consumes the auto-reset a but leaves the manual-reset b set.
  EXPECT_FALSE(a.is_set());
  EXPECT_TRUE(b.is_set());
  EXPECT_EQ(platform::wait_for_events(std::span<platform::event* const>(), false, 0), platform::WAIT_FAILED);
}

TEST(Tick, AdvancesInMilliseconds) {
  uint32_t t0 = platform::tick_count();
  platform::sleep_ms(30);
  // Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x10 still gives 32.
  uint32_t d = platform::tick_count() - t0;
  EXPECT_GE(d, 30u);
  EXPECT_LT(d, 5000u);
}

TEST(WinError, FromErrno) {
  EXPECT_EQ(platform::win_error_from_errno(ENOENT), 2u);
  EXPECT_EQ(platform::win_error_from_errno(ENOTDIR), 3u);
  EXPECT_EQ(platform::win_error_from_errno(EACCES), 5u);
  EXPECT_EQ(platform::win_error_from_errno(EEXIST), 183u);
  EXPECT_EQ(platform::win_error_from_errno(ENAMETOOLONG), 206u);
  EXPECT_EQ(HRESULT_FROM_WIN32(5), E_ACCESSDENIED);
}

TEST(Bstr, LengthPrefixed) {
  // The explicit length 4 keeps the embedded zero and the "c" behind it.
  BSTR b = bstr_from(std::u16string(u"ab\0c", 4));
  EXPECT_EQ(SysStringLen(b), 4u);
  EXPECT_EQ(bstr_text(b), std::u16string(u"ab\0c", 4));
  SysFreeString(b);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
}

}  // namespace
