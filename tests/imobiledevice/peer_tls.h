// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The device's end of the SSL that a lockdown session switches on, for the
// usbmuxd test peer. As lockdownd does: once its StartSession reply has
// asked for SSL (EnableSessionSSL), the connection's next bytes are the
// host's handshake, and after its StopSession reply the host's close_notify
// ends SSL and the connection goes on in the clear.
//
// The host's side is libimobiledevice's (idevice_connection_enable_ssl),
// which presents the RootCertificate and RootPrivateKey of the pair record
// usbmuxd keeps; records the peer writes carry a key and a self-signed
// certificate made once per process. Neither side checks the other's
// certificate, as with a real device.
//
// Threads: a connection's SSL is used by the thread serving it; the table
// of connections in SSL is guarded.

#include <plist/plist.h>

#include <cstddef>

namespace testpeer {
namespace tls {

// Adds the peer's root and host certificates and keys to a pair record
// (PEM bytes as data), as a record that usbmuxd keeps holds them.
void addCredentials(plist_t record);

// Switches the connection `fd` to SSL: the device's side of the handshake.
// False when the handshake fails (the connection stays in the clear).
bool start(int fd);
// After the StopSession reply: reads the host's close_notify and goes on in
// the clear. Does nothing for a connection that is not in SSL.
void stop(int fd);
// Forgets the connection's SSL without a word, as its connection ends.
void forget(int fd);

// Reads or writes through the connection's SSL when it has one; false when
// it has none (then the caller uses the socket), with *ok telling whether
// the transfer succeeded.
bool read(int fd, void* buffer, size_t length, bool* ok);
bool write(int fd, const void* buffer, size_t length, bool* ok);

}  // namespace tls
}  // namespace testpeer
