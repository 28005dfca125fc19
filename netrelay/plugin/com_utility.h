// Small COM helpers of the plug-in: the tagSTRING view of a narrow string,
// and a diagnostic text naming the module that holds an interface's code
// (the event-sink list logs it). The string setter itself is the
// framework's CStringSetter.
#pragma once

#include <string>

#include "framework/com_utility/string_setter.h"
#include "platform/com.h"

namespace netrelay {

// Valid while `s` is unchanged; an empty string gives length 0 and a
// non-null text.
tagSTRING tagSTRING_from_string(const std::string& s);

// "<file>:0x<load address>[<offset>]" of the function in `slot` of the
// object's table of virtual operations, or "Bad IUnknown:0x<pointer>".
std::string describe_interface(const void* object, unsigned slot);

// The braced upper-case text of an id.
std::string guid_text(REFGUID id);

}  // namespace netrelay
