// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's keys and certificates for a new pairing, with OpenSSL.
#include "imd_pair_record.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <usbmuxd.h>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace mobilebridge {
namespace imd {

namespace {

// These deleters tie OpenSSL's own free functions to the smart pointers below, so every early
// return in this file releases what was built so far. OpenSSL's free functions accept null.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

constexpr int kKeyBits = 2048;
// Ten years of 365 days: 315,360,000 seconds. Leap days are not counted, so the end falls a few
// days short of the same calendar date.
constexpr long kValidSeconds = 60L * 60 * 24 * 365 * 10;

// The device's PKCS#1 public key.
Key readPublicKey(const std::string& pem) {
  EVP_PKEY* key = nullptr;
  // The decoder holds the address of `key` and fills it in while decoding. Only PEM input with an
  // RSA public key is accepted; the null structure leaves the encoding inside open.
  OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY,
                                                            nullptr, nullptr);
  if (!decoder) return nullptr;
  const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
  size_t length = pem.size();
  // Decoding advances `data` and reduces `length`, which is why both are local copies and not the
  // string's own.
  const bool read = OSSL_DECODER_from_data(decoder, &data, &length) == 1;
  OSSL_DECODER_CTX_free(decoder);
  if (!read) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return Key(key);
}

bool addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is passed as the subject, because a value such as "hash" is computed from its
  // public key. That key must therefore be set before this runs.
  X509V3_set_ctx(&context, nullptr, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  // X509_add_ext appends (-1) a copy, so the extension is freed here whether or not it was added.
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for `subjectKey` with the record's serial, version and
// validity and the given extensions (nid, value), signed with `signingKey`.
Certificate makeCertificate(EVP_PKEY* subjectKey, EVP_PKEY* signingKey,
                            std::initializer_list<std::pair<int, const char*>> extensions) {
  Certificate certificate(X509_new());
  if (!certificate) return nullptr;
  X509* cert = certificate.get();
  // X.509 versions count from zero, so 2 means v3, the version that allows extensions.
  if (ASN1_INTEGER_set(X509_get_serialNumber(cert), 0) != 1 || X509_set_version(cert, 2) != 1) return nullptr;
  const std::time_t now = std::time(nullptr);
  if (!ASN1_TIME_set(X509_getm_notBefore(cert), now) || !ASN1_TIME_set(X509_getm_notAfter(cert), now + kValidSeconds))
    return nullptr;
  if (X509_set_pubkey(cert, subjectKey) != 1) return nullptr;
  for (const auto& extension : extensions)
    if (!addExtension(cert, extension.first, extension.second)) return nullptr;
  // Signing comes last, since the signature covers the key, the dates and the extensions set
  // above.
  if (X509_sign(cert, signingKey, EVP_sha1()) <= 0) return nullptr;
  return certificate;
}

// Writes `write`'s PEM into the record under `key`.
template <typename Write>
bool setPem(plist_t record, const char* key, Write write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) <= 0) return false;
  char* data = nullptr;
  // `data` points into the memory the BIO owns. plist_new_data copies it before `bio` is freed on
  // return, and the dictionary takes over the new node.
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (size <= 0 || !data) return false;
  plist_dict_set_item(record, key, plist_new_data(data, static_cast<uint64_t>(size)));
  return true;
}

}  // namespace

std::string makeHostId() {
  static const char kDigits[] = "0123456789ABCDEF";
  unsigned char random[32];
  if (RAND_bytes(random, sizeof(random)) != 1) return {};
  std::string id;
  // `next` moves only when a digit is written: 36 positions less 4 hyphens use exactly the 32
  // random bytes. Each byte gives its low four bits, so 0xA7 becomes '7'.
  size_t next = 0;
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      id += '-';
    else
      id += kDigits[random[next++] & 0x0F];
  }
  return id;
}

plist_t makePairRecord(const std::string& devicePublicKey) {
  // Read first, so an unreadable device key ends the call before two RSA keys are generated.
  const Key deviceKey = readPublicKey(devicePublicKey);
  if (!deviceKey) return nullptr;
  const Key rootKey(EVP_RSA_gen(kKeyBits));
  const Key hostKey(EVP_RSA_gen(kKeyBits));
  if (!rootKey || !hostKey) return nullptr;
  const Certificate rootCertificate =
      makeCertificate(rootKey.get(), rootKey.get(), {{NID_basic_constraints, "critical,CA:TRUE"}});
  const Certificate hostCertificate =
      makeCertificate(hostKey.get(), rootKey.get(),
                      {{NID_basic_constraints, "critical,CA:FALSE"},
                       {NID_key_usage, "critical,digitalSignature,keyEncipherment"}});
  const Certificate deviceCertificate =
      makeCertificate(deviceKey.get(), rootKey.get(),
                      {{NID_basic_constraints, "critical,CA:FALSE"},
                       {NID_subject_key_identifier, "hash"},
                       {NID_key_usage, "critical,digitalSignature,keyEncipherment"}});
  const std::string hostId = makeHostId();
  // One check covers all the certificates and the id. The record is created only afterwards, so
  // nothing has to be freed by hand here.
  if (!rootCertificate || !hostCertificate || !deviceCertificate || hostId.empty()) return nullptr;

  plist_t record = plist_new_dict();
  // The chain stops at the first entry that fails; the partly filled record is then freed whole.
  const bool written =
      setPem(record, kRecordDeviceCertificate,
             [&](BIO* bio) { return PEM_write_bio_X509(bio, deviceCertificate.get()); }) &&
      setPem(record, kRecordHostPrivateKey,
             [&](BIO* bio) {
               // With no cipher and no passphrase, the key is written as unencrypted PEM.
               return PEM_write_bio_PrivateKey(bio, hostKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
             }) &&
      setPem(record, kRecordHostCertificate,
             [&](BIO* bio) { return PEM_write_bio_X509(bio, hostCertificate.get()); }) &&
      setPem(record, kRecordRootPrivateKey,
             [&](BIO* bio) {
               return PEM_write_bio_PrivateKey(bio, rootKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
             }) &&
      setPem(record, kRecordRootCertificate,
             [&](BIO* bio) { return PEM_write_bio_X509(bio, rootCertificate.get()); });
  if (!written) {
    plist_free(record);
    return nullptr;
  }
  char* buid = nullptr;
  // The BUID is optional: if usbmuxd gives none, the record is still returned, without that entry.
  // The string is copied into the node, so `buid` is freed either way.
  if (usbmuxd_read_buid(&buid) == 0 && buid) plist_dict_set_item(record, kRecordSystemBuid, plist_new_string(buid));
  std::free(buid);
  plist_dict_set_item(record, kRecordHostId, plist_new_string(hostId.c_str()));
  return record;
}

}  // namespace imd
}  // namespace mobilebridge
