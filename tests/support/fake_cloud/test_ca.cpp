/*
 * Makes X.509 certificates in memory with OpenSSL: a self-signed P-256 authority, and server
 * certificates signed with that authority's key. Both kinds start in new_cert, which sets serial,
 * dates, public key and subject; the constructor and issue then add issuer and extensions, and
 * sign last, because the signature covers everything set before it. Steps guarded by check throw
 * std::runtime_error, so a half-built certificate is not handed out. Certificates and server keys
 * reach other programs as PEM files through write_pem.
 */
#include "tests/support/fake_cloud/test_ca.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

namespace nimbo_test {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

pkey_ptr new_key() {
  pkey_ptr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  // The context is what lets values such as "hash" and "keyid:always" be computed from the two
  // certificates, so the public key must already be set.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

x509_ptr new_cert(EVP_PKEY* key, const std::string& common_name) {
  x509_ptr cert(X509_new());
  check(cert != nullptr, "certificate");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof(serial));
  // With the top bit clear the serial fits in 16 DER bytes; a set bit would need a leading zero
  // byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  return cert;
}

void write_pem(const std::filesystem::path& file, const std::function<int(FILE*)>& writer) {
  FILE* f = std::fopen(file.c_str(), "w");
  check(f != nullptr, "opening a PEM file");
  // The result is checked after fclose, so a failed write does not leave the file open.
  int ok = writer(f);
  std::fclose(f);
  check(ok == 1, "writing a PEM file");
}

}  // namespace

test_ca::test_ca(const std::string& common_name) : key_(new_key()) {
  // Assigned here and not in the initializer list: cert_ is declared before key_, so it is
  // initialized while key_ does not exist yet.
  cert_ = new_cert(key_.get(), common_name);
  X509_set_issuer_name(cert_.get(), X509_get_subject_name(cert_.get()));
  add_ext(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue copies this identifier into its authority key identifier, so it has to be present in the
  // CA certificate.
  add_ext(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert_.get(), key_.get(), EVP_sha256()) > 0, "signing the CA");
}

void test_ca::write_cert(const std::filesystem::path& file) const {
  write_pem(file, [&](FILE* f) { return PEM_write_X509(f, cert_.get()); });
}

issued_cert test_ca::issue(const std::vector<std::string>& names) const {
  check(!names.empty(), "a certificate without names");
  issued_cert out{nullptr, new_key()};
  out.cert = new_cert(out.key.get(), names.front());
  X509_set_issuer_name(out.cert.get(), X509_get_subject_name(cert_.get()));
  std::string san;
  for (const auto& n : names) {
    in_addr addr{};
    if (!san.empty()) san += ',';
    san += (inet_pton(AF_INET, n.c_str(), &addr) == 1 ? "IP:" : "DNS:") + n;
  }
  add_ext(out.cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(out.cert.get(), cert_.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_ext(out.cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
  add_ext(out.cert.get(), cert_.get(), NID_subject_key_identifier, "hash");
  add_ext(out.cert.get(), cert_.get(), NID_authority_key_identifier, "keyid:always");
  add_ext(out.cert.get(), cert_.get(), NID_subject_alt_name, san);
  check(X509_sign(out.cert.get(), key_.get(), EVP_sha256()) > 0, "signing a server certificate");
  return out;
}

void issued_cert::write(const std::filesystem::path& cert_file, const std::filesystem::path& key_file) const {
  write_pem(cert_file, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  write_pem(key_file, [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

}  // namespace nimbo_test
