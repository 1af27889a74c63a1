// SPDX-License-Identifier: LGPL-2.1-or-later
// The command-line conventions of the tool: options on either side of the
// command, per-command help, short usage on errors, -q, choosing what to
// watch, exit statuses that follow what was printed (write errors
// included), clean-up when the reader goes away, a usbmuxd socket that does
// not answer as usbmuxd, and names that would mislead a terminal.
#include "tool_runner.h"

#include <test_support.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace tooltest;
using testsupport::TempDir;

namespace {

// Runs the built tool as a child process and checks its exit status, standard output and standard
// error, which together are what a script sees. Most tests go through runTool; the two that need a
// special standard output start the process themselves. Tests about usbmuxd point
// USBMUXD_SOCKET_ADDRESS into a temporary folder, at nothing or at a FakeMuxSocket, so that a
// daemon running on the machine does not affect them.
TEST(ToolConventions, OptionsMayStandBeforeOrAfterTheCommand) {
  const ToolRun after = runTool({"lookup", "--model", "MB147", "--json"});
  ASSERT_EQ(after.exitCode, 0) << after.err.toStdString();
  EXPECT_TRUE(after.out.contains("\"generation\":19")) << after.out.toStdString();
  for (const QStringList& args : {QStringList{"--json", "lookup", "--model", "MB147"},
                                  QStringList{"--json", "--model", "MB147", "lookup"}}) {
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, 0) << args.join(' ').toStdString() << ": " << run.err.toStdString();
    // The run with its options last is the reference, and the other orders must print the same
    // text, not merely succeed.
    EXPECT_EQ(run.out, after.out) << args.join(' ').toStdString();
  }
}

TEST(ToolConventions, EachCommandHasItsOwnHelp) {
  for (const char* command : {"watch", "list", "info", "lookup"}) {
    for (const QStringList& args : {QStringList{command, "--help"}, QStringList{"-h", command},
                                    QStringList{"help", command}}) {
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.exitCode, 0) << args.join(' ').toStdString();
      // The space after the command's name makes the match end at a whole word.
      EXPECT_TRUE(run.out.startsWith(QString("usage: zephlin %1 ").arg(command))) << run.out.toStdString();
      EXPECT_FALSE(run.out.contains("commands:")) << "only the command's own help";
      EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }
  }
}

TEST(ToolConventions, AUsageErrorShowsTheCommandsSynopsisNotTheWholeUsage) {
  // --model is an option of lookup, so the tool knows it but list must refuse it.
  const ToolRun run = runTool({"list", "--model", "x"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.out.isEmpty());
  // The whole of standard error is compared, so a stray line fails the test as well as a missing
  // one.
  EXPECT_EQ(run.err.split('\n', Qt::SkipEmptyParts),
            (QStringList{"zephlin: unknown option '--model' for 'list'",
                         "usage: zephlin list [--disk] [--mobile] [--json] [--wait SECONDS] [--demo]",
                         "Try 'zephlin list --help' for more information."}));
}

// What list says with no usbmuxd and no device, by the kinds it watches:
// notes on standard error only, none with -q, and nothing on standard
// output, which carries results alone.
TEST(ToolConventions, NotesGoToStandardErrorAndQuietSilencesThem) {
  TempDir dir;
  // The folder is fresh, so no socket exists at this path and the tool finds usbmuxd absent.
  const QMap<QString, QString> env = {{"USBMUXD_SOCKET_ADDRESS", "UNIX:" + dir.path() + "/none"}};
  struct Case {
    QStringList args;
    bool usbmuxdNote;
  };
  // With --disk alone usbmuxd is not needed, so its absence is not worth a note.
  const Case cases[] = {
      {{"list", "--wait", "0"}, true},
      {{"list", "--wait", "0", "--disk"}, false},
      // Recovery and DFU-mode devices are still watched: a note.
      {{"list", "--wait", "0", "--mobile"}, true},
      {{"list", "--wait", "0", "-q"}, false},
      {{"-q", "list", "--wait", "0", "--mobile"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const ToolRun run = runTool(c.args, env);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Finding nothing is a success with empty output.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.contains("usbmuxd is not running"), c.usbmuxdNote) << run.err.toStdString();
    if (c.args.contains("-q")) {
      EXPECT_EQ(run.err, "");
    } else {
      // This note comes last, after the one about usbmuxd where there is one.
      EXPECT_TRUE(run.err.endsWith("zephlin: no devices found\n")) << run.err.toStdString();
    }
  }
}

TEST(ToolConventions, DiskAndMobileChooseWhatIsShown) {
  const auto kinds = [](const ToolRun& run) {
    QStringList seen;
    for (const QJsonObject& o : jsonLines(run.out, nullptr)) seen << o["kind"].toString();
    return seen;
  };
  const ToolRun disk = runTool({"list", "--demo", "--json", "--disk"});
  ASSERT_EQ(disk.exitCode, 0) << disk.err.toStdString();
  EXPECT_EQ(kinds(disk), QStringList{"disk"});
  const ToolRun mobile = runTool({"list", "--demo", "--json", "--mobile"});
  ASSERT_EQ(mobile.exitCode, 0) << mobile.err.toStdString();
  // The lists are compared in order, so this also fixes the order in which the demo devices are
  // printed.
  EXPECT_EQ(kinds(mobile), (QStringList{"mobile", "mobile", "dfu"}));
  const ToolRun both = runTool({"list", "--demo", "--json", "--mobile", "--disk"});
  // The two options add up rather than exclude each other: one disk and three mobile entries make
  // four.
  EXPECT_EQ(kinds(both).size(), 4);
}

TEST(ToolConventions, AFailedWriteToStandardOutputFailsTheCommand) {
  for (const QStringList& args : {QStringList{"lookup", "--model", "MB147", "--json"},
                                  QStringList{"list", "--demo", "--json"}}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    // Every write to /dev/full fails with "no space left". Buffered output may meet that error
    // only when it is flushed, so a tool that checks nothing at the end would still report
    // success.
    process.setStandardOutputFile("/dev/full");
    process.start(QStringLiteral(ZEPHLIN_TOOL_PATH), args);
    ASSERT_TRUE(process.waitForFinished(180000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1) << args.join(' ').toStdString();
    EXPECT_TRUE(process.readAllStandardError().contains("cannot write to standard output"));
  }
}

TEST(ToolConventions, AReaderThatGoesAwayLeavesNoTemporaryFolderBehind) {
  TempDir tmp;
  QProcess shell;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  // Temporary folders of the tool are made below this one, where anything left behind can be seen.
  environment.insert("TMPDIR", tmp.path());
  shell.setProcessEnvironment(environment);
  // bash is needed for PIPESTATUS, whose first entry is the tool's own status; the pipeline's
  // usual status would be that of head. The path after the script becomes $0. head leaves after
  // one line, which closes the pipe under the tool.
  shell.start("bash", {"-c", "\"$0\" watch --demo | head -n 1; exit \"${PIPESTATUS[0]}\"", ZEPHLIN_TOOL_PATH});
  ASSERT_TRUE(shell.waitForFinished(180000));
  EXPECT_EQ(shell.readAllStandardOutput().count('\n'), 1);
  // Not killed by SIGPIPE (128 + 13): the tool saw the failed write and
  // ended through its own clean-up.
  EXPECT_EQ(shell.exitCode(), 1) << shell.readAllStandardError().toStdString();
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// A socket where usbmuxd should be: `Silent` accepts nothing (connections
// wait in the backlog), `Garbage` answers every request with bytes that are
// no usbmuxd frame.
class FakeMuxSocket {
 public:
  enum Kind { Silent, Garbage };
  // Once listen() succeeds the kernel completes connections by itself, so a client can connect to
  // either kind. Only Garbage needs a thread, started last, when the socket is ready.
  FakeMuxSocket(const QString& path, Kind kind) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the path copied into it below ends in a NUL.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    std::memcpy(address.sun_path, p.constData(), static_cast<size_t>(p.size()));
    m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(m_fd, 16) == 0;
    if (m_ok && kind == Garbage) m_thread = std::thread([this] { answerGarbage(); });
  }
  // The order matters: the flag ends the polling loop, shutdown() wakes a thread blocked in
  // accept(), and the descriptor is closed only after the join, when the thread can no longer use
  // it.
  ~FakeMuxSocket() {
    m_stop = true;
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_fd);
  }
  bool ok() const { return m_ok; }

 private:
  // Serves one client at a time. It polls every millisecond for the first bytes of a request
  // instead of blocking in recv(), so that a client which connects and sends nothing cannot hold
  // up the destructor. Whatever arrives, the reply is the same.
  void answerGarbage() {
    while (!m_stop) {
      const int client = ::accept(m_fd, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      while (::recv(client, buffer, sizeof buffer, MSG_DONTWAIT) < 0 && errno == EAGAIN && !m_stop) ::usleep(1000);
      const char garbage[] = "\x10\x00\x00\x00garbage, not a frame of usbmuxd's";
      (void)::send(client, garbage, sizeof garbage, MSG_NOSIGNAL);
      ::close(client);
    }
  }
  int m_fd = -1;
  bool m_ok = false;
  // Written by the destructor and read by the answering thread, hence atomic.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST(ToolConventions, ASocketThatDoesNotAnswerAsUsbmuxdIsNamedAndNotWaitedFor) {
  for (const FakeMuxSocket::Kind kind : {FakeMuxSocket::Silent, FakeMuxSocket::Garbage}) {
    SCOPED_TRACE(kind == FakeMuxSocket::Silent ? "silent" : "garbage");
    TempDir dir;
    const QString path = dir.path() + "/mux";
    // Declared after the folder, so it is destroyed first: the thread has ended and the socket is
    // closed before the folder is removed.
    FakeMuxSocket socket(path, kind);
    ASSERT_TRUE(socket.ok());
    const QMap<QString, QString> env = {{"USBMUXD_SOCKET_ADDRESS", "UNIX:" + path}};
    const ToolRun list = runTool({"list", "--wait", "1"}, env);
    // list still succeeds without usbmuxd, whereas info below was asked for one particular phone
    // and has to fail.
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
    EXPECT_TRUE(list.err.contains("does not answer as usbmuxd does")) << list.err.toStdString();
    const ToolRun info = runTool({"info", "--udid", "00008030-001A2D3E0C42802E"}, env);
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_TRUE(info.err.contains("does not answer as usbmuxd does")) << info.err.toStdString();
  }
}

// A folder named to mislead: an escape sequence, a line break, text that
// looks like an escape, and a right-to-left override.
TEST(ToolConventions, NamesAreShownEscapedInTextAndKeptInJson) {
  TempDir dir;
  // The doubled backslash puts the four characters \x41 into the name itself, beside a real escape
  // character and a real line break.
  const QString name = QString::fromUtf8("Evil\x1b[31m\nPod\\x41\u202e");
  const QString volume = dir.mkdir(name);
  dir.mkdir(name + "/iPod_Control");
  const ToolRun run = runTool({"info", "--volume", volume});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_FALSE(run.out.contains(QChar(0x1b)));
  EXPECT_FALSE(run.out.contains(QChar(0x202e)));
  EXPECT_TRUE(run.out.contains("Evil\\x1b[31m\\x0aPod\\\\x41\\u202e")) << run.out.toStdString();
  const ToolRun json = runTool({"info", "--json", "--volume", volume});
  const QList<QJsonObject> objects = jsonLines(json.out, nullptr);
  ASSERT_EQ(objects.size(), 1);
  // Parsing undoes JSON's own escapes, so a program gets back the exact folder name, control
  // characters included.
  EXPECT_EQ(objects[0]["name"].toString(), name) << "JSON keeps the text";
}

}  // namespace
