/*
 * Seals and opens data with AES-256-GCM under a random key kept in a file of the current user.
 * Sealed data is laid out as one version byte, a 12-byte nonce, the ciphertext and a 16-byte tag.
 * Both directions obtain the key through get_key, but only protect_data lets it create a missing
 * one. A process-wide mutex covers loading and creating the key, and each caller holds its own
 * copy that is wiped when it goes out of scope.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/data_file.h"
#include "platform/positional_writer.h"
#include "platform/special_folders.h"
#include "platform/win_error.h"

namespace platform {
namespace {

// Written as the first sealed byte and also authenticated, so a changed version byte makes the tag
// check fail.
constexpr unsigned char kVersion = 1;
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kHeaderBytes = 1 + kNonceBytes;

// Not copyable, so no second copy of the key is made by accident; the destructor wipes the bytes
// on every return path.
struct user_key {
  std::array<unsigned char, kKeyBytes> bytes{};
  user_key() = default;
  user_key(const user_key&) = delete;
  user_key& operator=(const user_key&) = delete;
  ~user_key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// One key load or creation at a time in the process; other processes are kept
// apart by the no-replace rename that puts a new key in place.
std::mutex g_key_lock;

bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

std::string errno_text(int err) { return std::strerror(err); }

std::string config_folder() { return special_folder_path(special_folder::config, false); }

// Missing folders on the way are made private to the user.
bool make_folders(const std::string& folder, std::string* error) {
  // Makes each prefix in turn, starting after the leading slash: for /a/b/c that is /a, /a/b and
  // /a/b/c. When no slash is left, pos is npos and substr yields the whole path.
  for (size_t pos = folder.find('/', 1);; pos = folder.find('/', pos + 1)) {
    const std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(error, "cannot make the folder " + part + " for the per-user key: " + errno_text(errno));
    if (pos == std::string::npos) break;
  }
  struct stat st {};
  // EEXIST is also what mkdir reports when a plain file has the name, so the end result is checked
  // to be a folder.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(error, "cannot make the folder " + folder + " for the per-user key");
  return true;
}

// Only missing allows a new key to be made. An unusable file is left as it is, because replacing
// it would make data sealed under it unreadable.
enum class key_state { loaded, missing, unusable };

key_state load_key(const std::string& path, user_key& key, std::string* error) {
  std::string why;
  switch (check_data_file(path, &why)) {
    case data_file_state::missing:
      return key_state::missing;
    case data_file_state::refused:
      fail(error, "per-user key unusable: " + why);
      return key_state::unusable;
    case data_file_state::regular:
      break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    fail(error, "per-user key unusable: " + path + ": " + errno_text(errno));
    return key_state::unusable;
  }
  if (st.st_uid != ::geteuid()) {
    fail(error, "per-user key unusable: " + path + " belongs to another user");
    return key_state::unusable;
  }
  // Any permission bit for group or others refuses the key: 0640 leaves 040 and fails, while 0600
  // and 0400 pass.
  if (st.st_mode & 077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    fail(error, "per-user key unusable: " + path + " is open to other users (mode " + mode + "); it must be 0600");
    return key_state::unusable;
  }
  // The cap equals the key size, so a longer file is refused here and a shorter one by the size
  // check below.
  std::optional<std::string> bytes = read_data_file(path, kKeyBytes, &why);
  if (!bytes) {
    fail(error, "per-user key unusable: " + why);
    return key_state::unusable;
  }
  const size_t size = bytes->size();
  if (size == kKeyBytes) std::memcpy(key.bytes.data(), bytes->data(), kKeyBytes);
  // Wiped before the size is judged, so file content of a wrong length does not stay in memory
  // either.
  OPENSSL_cleanse(bytes->data(), bytes->size());
  if (size != kKeyBytes) {
    fail(error, "per-user key unusable: " + path + " holds " + std::to_string(size) + " bytes, not " +
                    std::to_string(kKeyBytes));
    return key_state::unusable;
  }
  return key_state::loaded;
}

// write may take only part of the data, so the loop goes on from where it stopped.
bool write_all(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

// A new key, written beside its place and moved there only when no key is
// there yet; when another process was first, its key is the one taken.
key_state create_key(const std::string& path, user_key& key, std::string* error) {
  const std::string folder = path.substr(0, path.find_last_of('/'));
  if (!make_folders(folder, error)) return key_state::unusable;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
    fail(error, "no random bytes for a per-user key");
    return key_state::unusable;
  }
  // In the same folder as the final path, so the rename stays within one file system. mkostemp
  // fills in the X characters in place.
  std::string tmp = path + ".tmpXXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // 0600 from the start
  if (fd < 0) {
    fail(error, "cannot write the per-user key " + path + ": " + errno_text(errno));
    return key_state::unusable;
  }
  // The content is flushed before the rename, so that after a crash the final name does not stand
  // for a key that never reached the disk.
  if (!write_all(fd, key.bytes.data(), key.bytes.size()) || ::fsync(fd) != 0) {
    // Kept because close and unlink may change errno.
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    fail(error, "cannot write the per-user key " + path + ": " + errno_text(err));
    return key_state::unusable;
  }
  ::close(fd);
  const uint32_t moved = rename_no_replace(tmp, path);
  if (moved != ERROR_SUCCESS) {
    ::unlink(tmp.c_str());
    // Another process put its key there first. Loading it overwrites the random bytes in key, so
    // both processes go on with the same key.
    if (moved == ERROR_ALREADY_EXISTS) return load_key(path, key, error);
    fail(error, "cannot put the per-user key in place at " + path + " (error " + std::to_string(moved) + ")");
    return key_state::unusable;
  }
  // Flushes the folder entry so the rename itself lasts through a crash. This is best effort: a
  // failure here does not undo the key.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return key_state::loaded;
}

bool get_key(user_key& key, bool create, std::string* error) {
  const std::string path = user_key_file();
  if (path.empty()) return fail(error, "no home folder to keep the per-user key in");
  // Held across both load and creation, so a second thread that finds no key waits and then loads
  // the one the first made.
  std::lock_guard<std::mutex> g(g_key_lock);
  switch (load_key(path, key, error)) {
    case key_state::loaded:
      return true;
    case key_state::unusable:
      return false;
    case key_state::missing:
      break;
  }
  // When opening data a new key would be of no use, as it could not match the one the data was
  // sealed with.
  if (!create) return fail(error, "no per-user key at " + path + ", so nothing protected here can be read");
  return create_key(path, key, error) == key_state::loaded;
}

using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

unsigned char* bytes_of(std::string& s, size_t offset) { return reinterpret_cast<unsigned char*>(s.data()) + offset; }
const unsigned char* bytes_of(std::string_view s, size_t offset) {
  return reinterpret_cast<const unsigned char*>(s.data()) + offset;
}

}  // namespace

std::string user_key_file() {
  const std::string config = config_folder();
  return config.empty() ? std::string() : config + "/Nimbo Network/Nimbo/user.key";
}

std::optional<std::string> protect_data(std::string_view clear, std::string* error) {
  // The cipher calls take int lengths. The header and tag are subtracted first, so the sealed
  // result also stays within INT_MAX, the limit unprotect_data applies.
  if (clear.size() > static_cast<size_t>(INT_MAX) - kHeaderBytes - kTagBytes) {
    fail(error, "data too large to protect");
    return std::nullopt;
  }
  user_key key;
  if (!get_key(key, true, error)) return std::nullopt;

  // Full size from the start, as the cipher writes straight into it: 5 bytes of clear text give 13
  // + 5 + 16 = 34.
  std::string out(kHeaderBytes + clear.size() + kTagBytes, '\0');
  out[0] = static_cast<char>(kVersion);
  // A fresh nonce for every call. GCM must not use one nonce twice under the same key.
  if (RAND_bytes(bytes_of(out, 1), static_cast<int>(kNonceBytes)) != 1) {
    fail(error, "no random bytes for a nonce");
    return std::nullopt;
  }
  cipher_ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int tail = 0;
  const int n = static_cast<int>(clear.size());
  // The order matters: the cipher is chosen first, then the nonce length, then key and nonce. The
  // update with a null output feeds the version byte in as authenticated data only. Empty clear
  // text skips the second update, and the tag can be fetched only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), bytes_of(out, 1)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(out, 0), 1) != 1 ||
      (n > 0 && EVP_EncryptUpdate(ctx.get(), bytes_of(out, kHeaderBytes), &len, bytes_of(clear, 0), n) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), bytes_of(out, kHeaderBytes + static_cast<size_t>(n)), &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          bytes_of(out, kHeaderBytes + static_cast<size_t>(n))) != 1) {
    fail(error, "the cipher failed");
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> unprotect_data(std::string_view sealed, std::string* error) {
  // The length is tested first, so byte 0 exists when it is read. The smallest accepted input is
  // 29 bytes, which is sealed empty text.
  if (sealed.size() < kHeaderBytes + kTagBytes || static_cast<unsigned char>(sealed[0]) != kVersion) {
    fail(error, "not protected data of a known format");
    return std::nullopt;
  }
  if (sealed.size() > static_cast<size_t>(INT_MAX)) {
    fail(error, "protected data too large");
    return std::nullopt;
  }
  user_key key;
  if (!get_key(key, false, error)) return std::nullopt;

  const size_t n = sealed.size() - kHeaderBytes - kTagBytes;
  std::string out(n, '\0');
  // The tag is set through a non-const pointer, so it is copied out first.
  std::array<unsigned char, kTagBytes> tag{};
  // The tag is the last 16 bytes, right after the n bytes of ciphertext.
  std::memcpy(tag.data(), bytes_of(sealed, kHeaderBytes + n), kTagBytes);
  cipher_ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int tail = 0;
  // Mirrors the sealing steps, version byte included; the expected tag must be set before the
  // final call.
  const bool setup =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), bytes_of(sealed, 1)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(sealed, 0), 1) == 1 &&
      (n == 0 || EVP_DecryptUpdate(ctx.get(), bytes_of(out, 0), &len, bytes_of(sealed, kHeaderBytes),
                                   static_cast<int>(n)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1;
  if (!setup) {
    // The update may already have written clear text, so it is wiped before the buffer is
    // released.
    OPENSSL_cleanse(out.data(), out.size());
    fail(error, "the cipher failed");
    return std::nullopt;
  }
  // Final checks the tag; until then the output is not to be trusted.
  std::array<unsigned char, 16> spare{};
  if (EVP_DecryptFinal_ex(ctx.get(), spare.data(), &tail) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    fail(error, "protected data is damaged or was sealed under another user's key");
    return std::nullopt;
  }
  return out;
}

}  // namespace platform
