// SPDX-License-Identifier: LGPL-2.1-or-later
// Every kept input of every fuzz target (fuzz/regressions/<target>/, the
// inputs of findings that were fixed, and fuzz/corpus/<target>/, the seeds)
// goes through the target's entry function; each must pass its checks, and
// the sanitizer builds catch what the checks cannot.
#include "fuzz_entries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <string>

namespace {

class ReplayTest : public ::testing::TestWithParam<fuzzentry::Target> {};

void replayFolder(const fuzzentry::Target& target, const QString& folder) {
  const QDir dir(QStringLiteral(ZEPHLIN_FUZZ_DIR "/") + folder + "/" + target.name);
  for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QByteArray bytes = file.readAll();
    fuzzentry::beginRun();
    EXPECT_TRUE(target.run(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())))
        << folder.toStdString() << "/" << target.name << "/" << name.toStdString() << ": "
        << fuzzentry::lastFailure();
  }
}

TEST_P(ReplayTest, KeptFindingsAndSeedsPassTheirChecks) {
  replayFolder(GetParam(), QStringLiteral("regressions"));
  replayFolder(GetParam(), QStringLiteral("corpus"));
}

TEST_P(ReplayTest, EmptyAndTinyInputsPassTheirChecks) {
  const uint8_t bytes[] = {0xFF, 0x00, 0x80, 0x7F};
  for (size_t size = 0; size <= sizeof bytes; ++size) {
    fuzzentry::beginRun();
    EXPECT_TRUE(GetParam().run(size ? bytes : nullptr, size)) << size << " bytes: " << fuzzentry::lastFailure();
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, ReplayTest, ::testing::ValuesIn(fuzzentry::targets()),
                         [](const ::testing::TestParamInfo<fuzzentry::Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
