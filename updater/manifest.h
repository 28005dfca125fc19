// The update manifest ("nimboupdate_flax.xml") and the decision it leads to.
//
//   <versions latest="1.2.4.0" minvalidversion="1.2.0.0" updatemethod="mustbeforerun"
//             updatepackage="https://..." packagehash="<md5>">
//     <version no="1.2.3.0" pubdate="..." updatepackage="https://... (delta)"
//              packagehash="..." updatemethod="...">
//       <function method="add|remove|..." description="..."/>
//     </version>
//   </versions>
//
// Attribute values are UTF-8, trimmed; a missing or empty one takes its
// default. The client's own check reads the same file with a few defaults of
// its own; the updater's are the ones here (an unknown root method means
// manual, a function without a method is an addition, the notes list the
// "version" entries newer than the installed one).
#pragma once

#include <string>

#include "updater/update_job.h"

class TiXmlElement;

namespace updater {

// The mode named by a method text (trimmed, lower-cased): "mustbeforerun" 0,
// "mustupdate" 1, "manual" 3, anything else `fallback`.
int UpdateMethodFromText(const std::string& text, int fallback);
// The attribute trimmed, `fallback` when missing or empty; the install script
// reads its attributes the same way.
std::string GetManifestAttribute(const TiXmlElement* element, const char* name, const std::string& fallback = {});

// Fills `job` (mode 2 and empty texts first) from the manifest at `path`
// against the installed version text. 0 when the file is no XML or has no
// "versions" element, else 1.
int ParseUpdateManifest(const std::string& path, const std::string& current_version, UpdateJob& job);

}  // namespace updater
