// SPDX-License-Identifier: LGPL-2.1-or-later
// `zephlin lookup` against the library's tables, the usage errors of every
// command, and the message when usbmuxd is not there.
#include "tool_runner.h"

#include <test_support.h>

#include <gtest/gtest.h>

using namespace tooltest;

namespace {

// A test name from command-line arguments: letters and digits kept, the rest '_'.
std::string argsName(const QStringList& args, size_t index) {
  // An empty list still needs a name, so it becomes "none". {"--model=pa079"} at index 1 gives
  // "__model_pa079_1".
  QString name = args.isEmpty() ? QString("none") : args.join('_');
  // isLetterOrNumber also accepts letters outside ASCII, which GoogleTest does not allow in a test
  // name, hence the second check.
  for (QChar& c : name)
    if (!(c.isLetterOrNumber() && c.unicode() < 128)) c = '_';
  // GoogleTest requires unique names within a suite; without the index, argument lists that differ
  // only in punctuation would get the same one.
  return name.toStdString() + "_" + std::to_string(index);
}

// One row: `args` go after `lookup --json`, the rest is the expected answer. A row that is not
// identified expects generation 0 and an empty name, so `identified` is what separates it from a
// real generation 0.
struct LookupCase {
  QStringList args;
  int exitCode;
  bool identified;
  int generation;
  const char* generationName;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type; failures then show the command line instead of raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.args.join(' ').toStdString(); }

class ToolLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ToolLookup, AnswersFromTheTables) {
  const LookupCase& c = GetParam();
  const ToolRun run = runTool(QStringList{"lookup", "--json"} + c.args);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
  QStringList bad;
  const QList<QJsonObject> objects = jsonLines(run.out, &bad);
  // An ASSERT, because objects[0] below needs an element to exist.
  ASSERT_EQ(objects.size(), 1) << run.out.toStdString();
  EXPECT_EQ(objects[0]["identified"].toBool(), c.identified);
  EXPECT_EQ(objects[0]["generation"].toInt(), c.generation);
  EXPECT_EQ(objects[0]["generationName"].toString(), c.generationName);
  // A lookup without an answer still prints its JSON object on standard output; the explanation
  // goes to standard error beside it.
  if (!c.identified) {
    EXPECT_TRUE(run.err.contains("no generation is known")) << run.err.toStdString();
  }
}

// The rows pin both spellings of an option (`--model X` and `--model=X`) and how case counts:
// lower-case "pa079" and "2z5380fzsay" are identified, while "iphone7,2" is not, though
// "iPhone7,2" is in the text test below.
INSTANTIATE_TEST_SUITE_P(
    Tables, ToolLookup,
    ::testing::Values(LookupCase{{"--model", "MB147"}, 0, true, 19, "iPod classic"},
                      LookupCase{{"--model=pa079"}, 0, true, 4, "Photo"},
                      // 0 is also the first generation; the tool tells them apart.
                      LookupCase{{"--model", "M8513"}, 0, true, 0, "Regular (1st Gen.)"},
                      LookupCase{{"--model", "A079"}, 1, false, 0, ""},
                      LookupCase{{"--model", "MA079LL/A"}, 1, false, 0, ""},
                      LookupCase{{"--serial", "C7RJJR21F0GV"}, 0, true, 18, "iPod nano 7"},
                      LookupCase{{"--serial", "2z5380fzsay"}, 0, true, 4, "Photo"},
                      LookupCase{{"--serial", "AB"}, 1, false, 0, ""},
                      LookupCase{{"--product-type", "iPad7,11"}, 0, true, 37, "iPad Pro 2"},
                      LookupCase{{"--product-type", "iphone7,2"}, 1, false, 0, ""}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return argsName(info.param.args, info.index); });

TEST(ToolLookupText, PrintsTheAnswerInAlignedLines) {
  const ToolRun run = runTool({"lookup", "--product-type", "iPhone7,2"});
  EXPECT_EQ(run.exitCode, 0);
  // Compared in full, so the padding counts: the values start at column 14, after "product type"
  // and two spaces or "generation" and four.
  EXPECT_EQ(run.outLines(), (QStringList{"product type  iPhone7,2", "generation    52  iPhone 6"}));
}

// Unlike in LookupCase, `args` is the whole command line, command included, and `message` need
// only occur somewhere in standard error.
struct UsageCase {
  QStringList args;
  const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.args.join(' ').toStdString(); }

class ToolUsage : public ::testing::TestWithParam<UsageCase> {};

// Usage errors leave standard output empty, so a script reading it never mistakes the message for
// data. Status 2 keeps them apart from a lookup that found nothing, which gives 1.
TEST_P(ToolUsage, ExitsWithTwoAndSaysWhatIsWrong) {
  const UsageCase& c = GetParam();
  const ToolRun run = runTool(c.args);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
  EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("usage: zephlin")) << run.err.toStdString();
  EXPECT_FALSE(run.err.contains("commands:")) << "a short usage line, not the whole usage";
}

// The empty first row runs the tool with no arguments at all and is named "none_0". An option that
// another command accepts is still unknown here: `--demo` for lookup, `--volume` for watch.
INSTANTIATE_TEST_SUITE_P(
    Errors, ToolUsage,
    ::testing::Values(UsageCase{{}, "no command given"}, UsageCase{{"frobnicate"}, "unknown command 'frobnicate'"},
                      UsageCase{{"info"}, "info needs --volume PATH or --udid ID"},
                      UsageCase{{"info", "--volume", "/a", "--udid", "b"}, "either --volume or --udid"},
                      UsageCase{{"info", "--udid"}, "'--udid' needs a value"},
                      UsageCase{{"lookup"}, "lookup needs one of"},
                      UsageCase{{"lookup", "--model", "a", "--serial", "b"}, "only one of"},
                      UsageCase{{"lookup", "--demo", "--model", "a"}, "unknown option '--demo' for 'lookup'"},
                      UsageCase{{"list", "--wait", "soon"}, "--wait needs a number"},
                      UsageCase{{"list", "--wait=-1"}, "--wait needs a number"},
                      UsageCase{{"list", "--json=yes"}, "takes no value"},
                      UsageCase{{"watch", "--volume", "/a"}, "unknown option '--volume' for 'watch'"},
                      UsageCase{{"watch", "now"}, "unexpected argument 'now'"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return argsName(info.param.args, info.index); });

// Help that was asked for is a success: standard output and status 0, where a usage error uses
// standard error and 2.
TEST(ToolHelp, PrintsTheUsageOnStandardOutput) {
  const ToolRun run = runTool({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out.startsWith("usage: zephlin")) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains("exit status: 0 success, 1 failure, 2 usage error"));
}

TEST(ToolUsbmuxd, AMissingUsbmuxdIsExplainedWithItsFix) {
  testsupport::TempDir dir;
  // The address points into a fresh temporary folder where no socket exists, so a usbmuxd running
  // on the machine cannot answer instead.
  const QMap<QString, QString> env = {{"USBMUXD_SOCKET_ADDRESS", "UNIX:" + dir.path() + "/usbmuxd"}};
  // The ID has no "ecid:" or "0x" prefix, so runInfo probes usbmuxd first and returns 1 before it
  // waits for any device.
  const ToolRun info = runTool({"info", "--udid", "00008030-001A2D3E0C42802E"}, env);
  EXPECT_EQ(info.exitCode, 1);
  EXPECT_TRUE(info.out.isEmpty());
  EXPECT_TRUE(info.err.contains("usbmuxd is not running")) << info.err.toStdString();
  EXPECT_TRUE(info.err.contains(dir.path() + "/usbmuxd"));
  EXPECT_TRUE(info.err.contains("systemctl start usbmuxd"));
}

}  // namespace
