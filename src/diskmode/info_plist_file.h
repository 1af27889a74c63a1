// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <cstddef>
#include <string>

// The file that receives a device's information property list. Each query
// gets a file of its own: a new, uniquely named file in the temporary-files
// directory, readable and writable by the user only, created without
// following links, so a link planted in a shared directory is never written
// through and two queries at once never write the same file.
class InfoPlistFile {
 public:
  InfoPlistFile() = default;
  ~InfoPlistFile();  // closes; the file itself stays unless remove() was called
  InfoPlistFile(const InfoPlistFile&) = delete;
  InfoPlistFile& operator=(const InfoPlistFile&) = delete;

  // Creates the file; false (errno kept) when it cannot be created.
  bool create();
  // Appends all `length` bytes; false on a write error.
  bool write(const unsigned char* data, size_t length);
  // Closes the file; false when the data could not be stored.
  bool close();
  // Closes and deletes the file.
  void remove();

  const std::string& path() const { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
};
