// Identities shared by the fixture plug-ins and the tests that load them.
#pragma once

#include "platform/guid.h"

namespace nimbo_fixture {

// Tests publish an IStringSetter under this id; fixtures write what happens
// to them into it: "<event> <tag> frame=<1 on the frame thread, else 0>".
inline constexpr GUID JOURNAL_ID = make_guid("{5E1A7A0C-0B8E-4C39-9D51-7A0F1E2B3C4D}");

inline constexpr CLSID CLSID_FixtureOk = make_guid("{0C6E8A11-4F0B-4D7A-8E34-1B2C3D4E5F60}");
inline constexpr CLSID CLSID_FixtureFail = make_guid("{0C6E8A12-4F0B-4D7A-8E34-1B2C3D4E5F60}");
inline constexpr CLSID CLSID_FixtureNested = make_guid("{0C6E8A13-4F0B-4D7A-8E34-1B2C3D4E5F60}");
// The logic's class id and the objects it publishes; a stand-in until the logic exists.
inline constexpr CLSID CLSID_Logic = make_guid("{64A1551C-3EF9-42EB-ABE2-77459816A02C}");
inline constexpr IID IID_INimboLogic = make_guid("{E0240088-7B17-48FE-84DD-2B8F0519A74E}");
inline constexpr IID IID_INimboLogic2 = make_guid("{6C1BD8E0-8577-4085-ACED-FE418D5A7DA8}");
inline constexpr IID IID_INimboDB = make_guid("{F550E7A1-7DB9-4C08-9AE7-25EBBF7DDB7E}");
// A frame plug-in whose Init succeeds but never starts a thread.
inline constexpr CLSID CLSID_FramePlugin = make_guid("{B381AD25-4931-4569-9EC2-14FF003DE671}");

// Beside the logic stand-in, this file makes its Init fail.
inline constexpr char LOGIC_FAILS_FLAG[] = "logic_fails";
// Beside the silent frame plug-in, this file makes its Init fail with
// E_ACCESSDENIED, a code the host produces nowhere itself.
inline constexpr char FRAME_FAILS_FLAG[] = "frame_fails";

}  // namespace nimbo_fixture
