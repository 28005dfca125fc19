// Reading INI files by the private-profile rules: section and key names match
// without regard to letter case, names and values are trimmed of blanks, the
// first matching section and the first matching key in it win, lines whose
// first non-blank character is ';' are comments, and a value wrapped in a
// pair of matching quotes (" or ') is returned without them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ini_file {
 public:
  struct line {
    std::string key;    // trimmed; the whole line when it has no "="
    std::string value;  // trimmed, quotes kept; empty when the line has no "="
    bool has_equals = false;
  };
  struct section {
    std::string name;
    std::vector<line> lines;
  };

  // None when the file cannot be read.
  static std::optional<ini_file> load(const std::string& path);
  static ini_file parse(std::string_view text);

  // Section names in file order, as written (duplicates kept).
  std::vector<std::string> section_names() const;
  // Lines of the first section of that name; none when there is no such section.
  const std::vector<line>* section_lines(std::string_view name) const;
  // The value of the first matching key of the first matching section,
  // unquoted; none when either is missing.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;

 private:
  std::vector<section> m_sections;
};

}  // namespace platform
