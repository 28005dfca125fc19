/*
 * Reads the update manifest and settles which package, if any, the installed version should take
 * and how pressing it is. ParseUpdateManifest folds the version texts into integers to compare
 * them, gathers release notes from newer entries, and prefers a delta package over the full one.
 * The attribute helper treats missing and blank alike, so each default is given where the
 * attribute is read.
 */
#include "updater/manifest.h"

#include <tinyxml.h>

#include "updater/helpers.h"

namespace updater {

namespace {

const char* function_marker(const TiXmlElement* function) {
  const std::string method = LowerAscii(GetManifestAttribute(function, "method", "add"));
  if (method == "add") return " + ";
  if (method == "remove") return " - ";
  return " * ";
}

}  // namespace

int UpdateMethodFromText(const std::string& text, int fallback) {
  const std::string t = LowerAscii(TrimText(text));
  if (t == "mustbeforerun") return UPDATE_BEFORE_RUN;
  if (t == "mustupdate") return UPDATE_FORCED;
  if (t == "manual") return UPDATE_MANUAL;
  return fallback;
}

std::string GetManifestAttribute(const TiXmlElement* element, const char* name, const std::string& fallback) {
  const char* raw = element ? element->Attribute(name) : nullptr;
  const std::string value = raw ? TrimText(raw) : std::string();
  return value.empty() ? fallback : value;
}

// A return of 1 means only that the manifest was readable. When nothing newer exists, the job
// keeps its initial mode and an empty package_url.
int ParseUpdateManifest(const std::string& path, const std::string& current_version, UpdateJob& job) {
  job = UpdateJob{};
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8)) return 0;
  const TiXmlElement* root = doc.FirstChildElement("versions");
  if (!root) return 0;

  job.version = GetManifestAttribute(root, "latest");
  job.release_notes = "当前最新版本是" + job.version + "\r\n\r\n";
  const uint32_t cur = FoldVersion(current_version);
  const uint32_t latest = FoldVersion(job.version);
  const uint32_t minvalid = FoldVersion(GetManifestAttribute(root, "minvalidversion"));
  const int method = UpdateMethodFromText(GetManifestAttribute(root, "updatemethod"), UPDATE_MANUAL);
  if (cur >= latest) return 1;
  const int mode = cur <= minvalid ? UPDATE_FORCED : method;
  job.mode = mode;

  for (const TiXmlElement* v = root->FirstChildElement("version"); v; v = v->NextSiblingElement("version")) {
    const std::string no = GetManifestAttribute(v, "no");
    const uint32_t folded = FoldVersion(no);
    if (folded > cur) {
      job.release_notes += "    版本" + no + "  发布日期" + GetManifestAttribute(v, "pubdate") + "\r\n";
      for (const TiXmlElement* f = v->FirstChildElement("function"); f; f = f->NextSiblingElement("function"))
        job.release_notes += std::string("        ") + function_marker(f) + GetManifestAttribute(f, "description") + "\r\n";
      job.release_notes += "\r\n";
    }
    // The walk ends at the installed version's entry, so newer entries must stand before it to
    // reach the notes.
    if (folded == cur) {
      // A delta package for exactly the installed version.
      job.package_url = GetManifestAttribute(v, "updatepackage");
      if (!job.package_url.empty()) {
        job.package_hash = GetManifestAttribute(v, "packagehash");
        // The entry's own method wins even over a forced mode; without a known one, the root's
        // decision stands.
        job.mode = UpdateMethodFromText(GetManifestAttribute(v, "updatemethod"), mode);
      }
      break;
    }
  }
  if (job.package_url.empty()) {
    job.package_url = GetManifestAttribute(root, "updatepackage");
    job.package_hash = GetManifestAttribute(root, "packagehash");
    job.mode = mode;
  }
  return 1;
}

}  // namespace updater
