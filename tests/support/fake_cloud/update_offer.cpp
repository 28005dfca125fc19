/*
 * Builds zip archives and uses one to give the fake update service a client program to offer. The
 * client's version is read first and its bytes next, and a failure of either returns false before
 * the service is touched. The bytes go into a package beside an install script. The manifest is
 * put together after the package, because it carries the MD5 of the finished archive, and the
 * service then receives both.
 */
#include "tests/support/fake_cloud/update_offer.h"

#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/program_info.h"
#include "tests/support/hex_digest.h"
#include "tests/support/temp_dir.h"

namespace nimbo_test {

std::string make_zip(const std::vector<zip_entry>& entries) {
  temp_dir dir;
  const std::string file = (dir / "a.zip").string();
  zipFile z = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  if (!z) throw std::runtime_error("zipOpen64");
  for (const auto& e : entries) {
    zip_fileinfo info{};
    info.dosDate = e.dos_date;
    // The mode fills the high 16 bits and the DOS attributes the low ones: 0100755 is 0x81ED, so
    // with no attributes the field becomes 0x81ED0000.
    info.external_fa = (e.unix_mode << 16) | e.dos_attributes;
    // Version made by: Unix (3) when a mode is stored, else DOS.
    const uLong made_by = e.unix_mode ? ((3u << 8) | 20u) : 20u;
    if (zipOpenNewFileInZip4_64(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                made_by, 0, 0) != ZIP_OK)
      throw std::runtime_error("zipOpenNewFileInZip4_64");
    // An entry without data, such as a folder, is opened and closed with nothing written.
    if (!e.data.empty()) zipWriteInFileInZip(z, e.data.data(), static_cast<unsigned>(e.data.size()));
    zipCloseFileInZip(z);
  }
  // Closing writes the central directory, which zip readers need, so it has to come before the
  // file is read back.
  zipClose(z, nullptr);
  return read_file(file);
}

bool offer_client_update(fake_update_service& service, const std::filesystem::path& client, const std::string& method) {
  platform::product_version v{};
  if (!platform::file_version(client.string(), v)) return false;
  std::ifstream in(client, std::ios::binary);
  if (!in) return false;
  std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string version = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                              std::to_string(v.build) + "." + std::to_string(v.revision);
  const std::string package = make_zip({
      {"info.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<info>\n"
                   "<file method=\"copy\" from=\"$sourcedir$Nimbo_Oru.exe\" to=\"$destdir$Nimbo_Oru.exe\" "
                   "onfail=\"break\"/>\n</info>\n"},
      {"data/Nimbo_Oru", std::move(program), 0100755},
  });
  service.set_manifest("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions latest=\"" + version +
                       "\" minvalidversion=\"0.0.0.1\" updatemethod=\"" + method + "\" updatepackage=\"" +
                       service.package_url() + "\" packagehash=\"" + md5_hex(package) + "\"><version no=\"" + version +
                       "\" pubdate=\"today\"><function description=\"the offered client\"/></version></versions>\n");
  service.set_package(package);
  return true;
}

}  // namespace nimbo_test
