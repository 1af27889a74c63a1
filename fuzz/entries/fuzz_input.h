// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Reads structured values from fuzz bytes. Past the end every read gives
// zeros or empty texts, so any input decodes to something.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzentry {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool empty() const { return m_at >= m_size; }
  size_t remaining() const { return m_at < m_size ? m_size - m_at : 0; }

  uint8_t u8() { return m_at < m_size ? m_data[m_at++] : 0; }
  uint16_t u16() {
    const uint16_t high = u8();
    return static_cast<uint16_t>((high << 8) | u8());
  }
  // Up to `count` bytes.
  std::string bytes(size_t count) {
    const size_t n = count < remaining() ? count : remaining();
    std::string out(reinterpret_cast<const char*>(m_data + m_at), n);
    m_at += n;
    return out;
  }
  // A length byte, then that many bytes.
  std::string shortBytes() { return bytes(u8()); }
  // A 16-bit length, then that many bytes.
  std::string longBytes() { return bytes(u16()); }
  std::string rest() { return bytes(remaining()); }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

}  // namespace fuzzentry
