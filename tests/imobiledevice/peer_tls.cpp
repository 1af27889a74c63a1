// SPDX-License-Identifier: LGPL-2.1-or-later
// The device's end of a lockdown session's SSL, for the usbmuxd test peer.
#include "peer_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <csignal>
#include <map>
#include <mutex>
#include <string>

namespace testpeer {
namespace tls {

namespace {

std::string pemOf(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data ? data : "", length > 0 ? static_cast<size_t>(length) : 0);
}

// One RSA key and a self-signed certificate for it, made once; the server
// context that presents them. libimobiledevice 1.3.0 offers TLS 1.0 only
// to a device whose version its handshake has not read, so the context
// accepts it, as a device does.
struct Credentials {
  std::string certificate;  // PEM
  std::string key;          // PEM, PKCS#1 as libimobiledevice reads it
  SSL_CTX* context = nullptr;

  Credentials() {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a host that has
    // gone must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    X509* x509 = X509_new();
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509), 60L * 60 * 24 * 365);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("peer"), -1, -1, 0);
    X509_set_issuer_name(x509, name);
    X509_sign(x509, pkey, EVP_sha256());

    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x509);
    certificate = pemOf(bio);
    BIO_free(bio);
    bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    key = pemOf(bio);
    BIO_free(bio);

    context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
    SSL_CTX_set_cipher_list(context, "ALL:@SECLEVEL=0");
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_use_certificate(context, x509);
    SSL_CTX_use_PrivateKey(context, pkey);
    X509_free(x509);
    EVP_PKEY_free(pkey);
  }
  ~Credentials() { SSL_CTX_free(context); }
};

const Credentials& credentials() {
  static const Credentials made;
  return made;
}

std::mutex g_mutex;
std::map<int, SSL*> g_sessions;  // connections in SSL, by socket

SSL* sessionOf(int fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_sessions.find(fd);
  return found == g_sessions.end() ? nullptr : found->second;
}

SSL* take(int fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto found = g_sessions.find(fd);
  if (found == g_sessions.end()) return nullptr;
  SSL* ssl = found->second;
  g_sessions.erase(found);
  return ssl;
}

}  // namespace

void addCredentials(plist_t record) {
  const Credentials& made = credentials();
  const auto data = [](const std::string& pem) { return plist_new_data(pem.data(), pem.size()); };
  plist_dict_set_item(record, "RootCertificate", data(made.certificate));
  plist_dict_set_item(record, "RootPrivateKey", data(made.key));
  plist_dict_set_item(record, "HostCertificate", data(made.certificate));
  plist_dict_set_item(record, "HostPrivateKey", data(made.key));
  plist_dict_set_item(record, "DeviceCertificate", data(made.certificate));
}

bool start(int fd) {
  SSL* ssl = SSL_new(credentials().context);
  if (!ssl) return false;
  SSL_set_fd(ssl, fd);
  // No close_notify of ours: the host goes on in the clear at once.
  SSL_set_quiet_shutdown(ssl, 1);
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    return false;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sessions[fd] = ssl;
  return true;
}

void stop(int fd) {
  SSL* ssl = take(fd);
  if (!ssl) return;
  // The host's close_notify: SSL_read gives 0 when it arrives. Records are
  // read one at a time, so nothing of the clear stream after it is taken.
  char byte = 0;
  SSL_read(ssl, &byte, 1);
  ERR_clear_error();
  SSL_free(ssl);
}

void forget(int fd) {
  SSL* ssl = take(fd);
  if (ssl) SSL_free(ssl);
}

bool read(int fd, void* buffer, size_t length, bool* ok) {
  SSL* ssl = sessionOf(fd);
  if (!ssl) return false;
  char* at = static_cast<char*>(buffer);
  *ok = true;
  while (length > 0) {
    const int got = SSL_read(ssl, at, length > 0x10000 ? 0x10000 : static_cast<int>(length));
    if (got <= 0) {
      ERR_clear_error();
      *ok = false;
      break;
    }
    at += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool write(int fd, const void* buffer, size_t length, bool* ok) {
  SSL* ssl = sessionOf(fd);
  if (!ssl) return false;
  const char* at = static_cast<const char*>(buffer);
  *ok = true;
  while (length > 0) {
    const int sent = SSL_write(ssl, at, length > 0x10000 ? 0x10000 : static_cast<int>(length));
    if (sent <= 0) {
      ERR_clear_error();
      *ok = false;
      break;
    }
    at += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace tls
}  // namespace testpeer
