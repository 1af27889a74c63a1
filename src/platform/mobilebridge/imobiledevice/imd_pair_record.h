// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A new pair record for a device, made as libimobiledevice 1.3.0 makes one
// for lockdownd_pair (common/userpref.c, pair_record_generate_keys_and_certs,
// and src/lockdown.c, pair_record_generate): a 2048-bit RSA root key and
// host key, a self-signed root certificate (CA), a host certificate and a
// device certificate for the device's public key, each signed with the root
// key (SHA-1, serial 0, X.509 v3, valid ten years from now), all in PEM; the
// system BUID usbmuxd gives and a fresh host id.
//
// What differs: the host id comes from OpenSSL's random generator (the
// client seeds rand() with the time, so two pairings in one second share
// it), and a device key that cannot be read fails the record (the client
// would go on without a device certificate and then fail it too).

#include <plist/plist.h>

#include <string>

namespace mobilebridge {
namespace imd {

// Keys of a pair record, as usbmuxd keeps it.
constexpr const char* kRecordDeviceCertificate = "DeviceCertificate";
constexpr const char* kRecordHostCertificate = "HostCertificate";
constexpr const char* kRecordRootCertificate = "RootCertificate";
constexpr const char* kRecordHostPrivateKey = "HostPrivateKey";
constexpr const char* kRecordRootPrivateKey = "RootPrivateKey";
constexpr const char* kRecordHostId = "HostID";
constexpr const char* kRecordSystemBuid = "SystemBUID";
constexpr const char* kRecordEscrowBag = "EscrowBag";
constexpr const char* kRecordWifiAddress = "WiFiMACAddress";

// A new record (a dictionary the caller frees) for the device whose public
// key is `devicePublicKey` (PEM, "RSA PUBLIC KEY", as the device's
// "DevicePublicKey" value holds it); null when the key cannot be read or a
// key or certificate cannot be made.
plist_t makePairRecord(const std::string& devicePublicKey);

// A host id: 36 characters, upper-case hexadecimal digits in groups of 8,
// 4, 4, 4 and 12 joined by '-'.
std::string makeHostId();

}  // namespace imd
}  // namespace mobilebridge
