/*
 * Builds a small certificate chain with OpenSSL, a self-signed CA and a server certificate signed
 * by its key, and writes it out as PEM files. make_test_ca() does this for a given folder and
 * returns an error when a step it checks fails. process_test_ca() calls it once per process, in a
 * temporary folder, and hands every caller the same result. The unique_ptr aliases free keys and
 * certificates on each return path.
 */
#include "testing/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace vs::testing {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

Pkey new_key() { return Pkey(EVP_EC_gen("P-256")); }

// The context lets a value refer to the certificates: "hash" is computed from the key of cert, and
// "keyid:always" copies the key identifier of issuer. The CA must therefore have its subject key
// identifier before the leaf is extended. X509_add_ext stores a copy, so ext is freed here either
// way.
bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

Cert new_cert(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // A minute back, so that a clock a little behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 7);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  return cert;
}

bool write_pem(const std::string& path, auto&& writer) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = writer(f);
  // The file is closed even when the writer failed, and the result of fclose counts because
  // buffered bytes may reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

Result<TestCa> make_test_ca(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("test CA: cannot create " + dir + ": " + ec.message());

  Pkey ca_key = new_key();
  Pkey leaf_key = new_key();
  if (!ca_key || !leaf_key) return fail("test CA: key generation failed");

  // Static, so serials go on rising across calls: the first call uses 1001 and 1002, the next 1003
  // and 1004.
  static long serial = 1000;
  Cert ca = new_cert(ca_key.get(), "vorn-sorvel test CA", ++serial);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  if (!add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), ca_key.get(), EVP_sha256()) <= 0)
    return fail("test CA: CA certificate failed");

  Cert leaf = new_cert(leaf_key.get(), "127.0.0.1", ++serial);
  // A client finds the issuer by name, so this must equal the CA's subject.
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get()));
  if (!add_ext(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_ext(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !add_ext(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !add_ext(leaf.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      !add_ext(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) <= 0)
    return fail("test CA: server certificate failed");

  TestCa out{dir, dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  if (!write_pem(out.ca_file, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; }) ||
      !write_pem(out.cert_file, [&](FILE* f) { return PEM_write_X509(f, leaf.get()) == 1; }) ||
      !write_pem(out.key_file, [&](FILE* f) {
        // No cipher and no password callback: the key is written unencrypted, and a server can
        // load it without a prompt.
        return PEM_write_PrivateKey(f, leaf_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
      }))
    return fail("test CA: cannot write the PEM files into " + dir);
  return out;
}

const TestCa& process_test_ca() {
  static std::once_flag once;
  static TestCa ca;
  std::call_once(once, [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vs-test-ca-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    // Callers receive a plain reference with no way to report an error, so a failed setup ends the
    // process.
    if (!made) std::abort();
    auto result = make_test_ca(made);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().message.c_str());
      std::abort();
    }
    ca = *result;
    // Registered after ca was constructed, so it runs before ca is destroyed and can still read
    // ca.dir.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ca.dir, ec);
    });
  });
  return ca;
}

}  // namespace vs::testing
