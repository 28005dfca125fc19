// A certificate authority made at test time, and server certificates it signs,
// so HTTPS tests run with certificate checks on.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace nimbo_test {

struct x509_free {
  void operator()(X509* p) const { X509_free(p); }
};
struct pkey_free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using x509_ptr = std::unique_ptr<X509, x509_free>;
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

struct issued_cert {
  x509_ptr cert;
  pkey_ptr key;
  // PEM files of the certificate and its private key.
  void write(const std::filesystem::path& cert_file, const std::filesystem::path& key_file) const;
};

class test_ca {
 public:
  // A fresh key and self-signed CA certificate. CAs trusted side by side
  // need names of their own: a verifier looks issuers up by name.
  explicit test_ca(const std::string& common_name = "Nimbo Test CA");

  X509* cert() const { return cert_.get(); }
  void write_cert(const std::filesystem::path& file) const;

  // A server certificate for these names; dotted IPv4 texts become IP
  // entries, all others DNS entries.
  issued_cert issue(const std::vector<std::string>& names) const;

 private:
  x509_ptr cert_;
  pkey_ptr key_;
};

}  // namespace nimbo_test
