// SPDX-License-Identifier: LGPL-2.1-or-later
// Files read from a volume someone else made: links out of it, special files
// that would block a reader, and files too large to be a description. A
// temporary folder stands in for the volume's root.
#include <volume_file.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using zephlin::linuxplat::readVolumeFile;
using zephlin::linuxplat::VolumeFileStatus;

// An ASSERT that fails leaves this function alone, not SetUp, which then goes on to its next line;
// the function returns void because ASSERT needs that.
void writeFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A volume with every kind of entry a hostile one could hold under
// iPod_Control/Device, and a second volume whose iPod_Control links to /.
class VolumeFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The switch outlives the fixture, so it is set here for either parameter value and TearDown
    // puts it back to false.
    zephlin::linuxplat::forceComponentWalkForTesting(GetParam());
    ASSERT_TRUE(m_dir.isValid());
    // The root is a subfolder of the temporary folder, so that the path with
    // "iPod_Control/../../volume" can climb out of the root and come back to the very same file.
    // It must still count as outside.
    root = m_dir.path().toStdString() + "/volume";
    const std::string device = root + "/iPod_Control/Device";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/iPod_Control").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(device.c_str(), 0755), 0);
    writeFile(device + "/SysInfoExtended", "<plist/>");
    // One byte over the limit of 4096 used for the table below.
    writeFile(device + "/Big", std::string(4097, 'x'));
    ASSERT_EQ(::mkfifo((device + "/Fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/proc/self/fd/0", (device + "/Stdin").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (device + "/Absolute").c_str()), 0);
    // More steps up than the folder is likely to be deep: ".." at / stays at /, so the surplus
    // does not matter.
    ASSERT_EQ(::symlink("../../../../../../../../etc/passwd", (device + "/Climbing").c_str()), 0);
    ASSERT_EQ(::symlink("SysInfoExtended", (device + "/Sibling").c_str()), 0);
    m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(m_socket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = device + "/Socket";
    // Strictly less, so that at least one zero of the cleared address stays behind the path as its
    // end. A very long temporary path fails here instead of being cut.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // Binding is what creates the socket's entry in the folder.
    ASSERT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    linked = m_dir.path().toStdString() + "/linked";
    ASSERT_EQ(::mkdir(linked.c_str(), 0755), 0);
    // Here a folder in the middle of the path is the link, not its last part:
    // iPod_Control/etc/passwd would name the host's own file.
    ASSERT_EQ(::symlink("/", (linked + "/iPod_Control").c_str()), 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, and then the socket may still be -1.
    if (m_socket >= 0) ::close(m_socket);
    zephlin::linuxplat::forceComponentWalkForTesting(false);
  }

  std::string root, linked;

 private:
  QTemporaryDir m_dir;
  int m_socket = -1;
};

TEST_P(VolumeFileTest, OnlyRegularFilesInsideTheVolumeAreRead) {
  const bool walking = GetParam();
  struct Case {
    const char* path;
    VolumeFileStatus status;
  };
  // A path that goes on below a regular file, as SysInfoExtended/x does, counts as missing, not as
  // a file of the wrong kind. Doubled slashes and "." parts change nothing.
  const Case cases[] = {
      {"iPod_Control/Device/SysInfoExtended", VolumeFileStatus::Read},
      {"iPod_Control//Device/./SysInfoExtended", VolumeFileStatus::Read},
      {"iPod_Control/Device/Missing", VolumeFileStatus::Missing},
      {"iPod_Control/Nowhere/SysInfoExtended", VolumeFileStatus::Missing},
      {"iPod_Control/Device/SysInfoExtended/x", VolumeFileStatus::Missing},
      {"iPod_Control/Device", VolumeFileStatus::NotRegular},
      {"iPod_Control/Device/Fifo", VolumeFileStatus::NotRegular},  // would block a reader for ever
      {"iPod_Control/Device/Socket", VolumeFileStatus::NotRegular},
      {"iPod_Control/Device/Big", VolumeFileStatus::TooLarge},
      {"iPod_Control/Device/Stdin", VolumeFileStatus::OutsideVolume},
      {"iPod_Control/Device/Absolute", VolumeFileStatus::OutsideVolume},
      {"iPod_Control/Device/Climbing", VolumeFileStatus::OutsideVolume},
      {"iPod_Control/../../volume/iPod_Control/Device/SysInfoExtended", VolumeFileStatus::OutsideVolume},
      {"/etc/passwd", VolumeFileStatus::OutsideVolume},
      // A link that stays inside is followed where the kernel resolves
      // beneath the root; the walk follows no link at all.
      {"iPod_Control/Device/Sibling", walking ? VolumeFileStatus::OutsideVolume : VolumeFileStatus::Read},
  };
  for (const Case& c : cases) {
    const auto file = readVolumeFile(root, c.path, 4096);
    EXPECT_EQ(file.status, c.status) << c.path << " (" << zephlin::linuxplat::volumeFileStatusText(file.status) << ")";
    // A refused file must hand over no bytes, not even the part that would fit the limit.
    if (c.status == VolumeFileStatus::Read) EXPECT_EQ(file.bytes, "<plist/>") << c.path;
    else EXPECT_TRUE(file.bytes.empty()) << c.path;
  }
  EXPECT_EQ(readVolumeFile(linked, "iPod_Control/etc/passwd", 4096).status, VolumeFileStatus::OutsideVolume);
  // A root that does not exist is reported as missing, not as a path outside the volume.
  EXPECT_EQ(readVolumeFile(root + "/absent", "SysInfoExtended", 4096).status, VolumeFileStatus::Missing);
  // The limit is inclusive: 4097 bytes are read whole with a limit of 4097, while the table has
  // the same file refused with 4096.
  EXPECT_EQ(readVolumeFile(root, "iPod_Control/Device/Big", 4097).bytes, std::string(4097, 'x'));
}

// One opening of the root serves several reads, and storage lent from an
// earlier, longer file gives the new file's bytes and nothing of the old.
TEST_P(VolumeFileTest, OneRootReadsSeveralFilesIntoLentStorage) {
  const zephlin::linuxplat::VolumeRoot volume(root);
  auto big = volume.read("iPod_Control/Device/Big", 4097);
  ASSERT_EQ(big.status, VolumeFileStatus::Read);
  ASSERT_EQ(big.bytes, std::string(4097, 'x'));
  const auto small = volume.read("iPod_Control/Device/SysInfoExtended", 4097, std::move(big.bytes));
  EXPECT_EQ(small.status, VolumeFileStatus::Read);
  EXPECT_EQ(small.bytes, "<plist/>");
  EXPECT_EQ(volume.read("iPod_Control/Device/Fifo", 4097, std::string(100, 'y')).bytes, "");
  EXPECT_EQ(volume.read("iPod_Control/Device/Absolute", 4097).status, VolumeFileStatus::OutsideVolume);
  const zephlin::linuxplat::VolumeRoot absent(root + "/absent");
  EXPECT_EQ(absent.read("SysInfoExtended", 4096).status, VolumeFileStatus::Missing);
}

INSTANTIATE_TEST_SUITE_P(Resolution, VolumeFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ComponentWalk" : "Beneath");
                         });

}  // namespace
