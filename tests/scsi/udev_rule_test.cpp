// SPDX-License-Identifier: LGPL-2.1-or-later
// The udev rule installed with the library: read as udev reads it, it tags
// the SCSI generic node of an Apple iPod in disk mode for the seated user
// and nothing else.
#include <zephlin/disk_description.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fnmatch.h>

#include <map>
#include <string>
#include <vector>

namespace {

// One match or assignment of a rule line: key (with its attribute), operator, value.
struct Term {
  std::string key, op, value;
};

std::vector<Term> termsOf(const QString& line) {
  static const QRegularExpression term(R"re(([A-Z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)")re");
  std::vector<Term> terms;
  auto it = term.globalMatch(line);
  while (it.hasNext()) {
    const auto m = it.next();
    terms.push_back({m.captured(1).toStdString(), m.captured(2).toStdString(), m.captured(3).toStdString()});
  }
  return terms;
}

// udev's match: shell glob patterns, '|' between alternatives.
bool udevMatches(const std::string& pattern, const std::string& value) {
  for (const QString& alternative : QString::fromStdString(pattern).split('|'))
    if (fnmatch(alternative.toUtf8().constData(), value.c_str(), 0) == 0) return true;
  return false;
}

// A device as the rule sees it: its subsystem and the attributes of its USB
// parent. Gives whether the rule tags it "uaccess".
bool tagged(const std::vector<std::vector<Term>>& rules, const std::string& subsystem, const std::string& vendor,
            const std::string& product) {
  const std::map<std::string, std::string> values = {
      {"ACTION", "add"}, {"SUBSYSTEM", subsystem}, {"SUBSYSTEMS", "usb"},
      {"ATTRS{idVendor}", vendor}, {"ATTRS{idProduct}", product}};
  bool skipping = false;
  std::string label;
  bool tag = false;
  for (const auto& rule : rules) {
    if (skipping) {
      for (const Term& t : rule)
        if (t.key == "LABEL" && t.value == label) skipping = false;
      continue;
    }
    bool matches = true;
    for (const Term& t : rule) {
      if (t.op != "==" && t.op != "!=") continue;
      const auto v = values.find(t.key);
      EXPECT_NE(v, values.end()) << "the rule matches on " << t.key << ", which this test does not model";
      if (v == values.end()) return false;
      if (udevMatches(t.value, v->second) != (t.op == "==")) matches = false;
    }
    if (!matches) continue;
    for (const Term& t : rule) {
      if (t.key == "GOTO") {
        skipping = true;
        label = t.value;
      }
      if (t.key == "TAG" && t.op == "+=" && t.value == "uaccess") tag = true;
    }
  }
  return tag;
}

TEST(UdevRule, TagsTheGenericNodeOfDiskModeIPodsAndNothingElse) {
  const QString path = QString(ZEPHLIN_SOURCE_DIR) + "/src/platform/linux/" + ZEPHLIN_IPOD_UDEV_RULE;
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  // Read before 73-seat-late.rules, which acts on the tag.
  EXPECT_LT(QFileInfo(path).fileName().left(2).toInt(), 73);

  std::vector<std::vector<Term>> rules;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    rules.push_back(termsOf(line));
    for (const Term& t : rules.back()) {
      // The seat's access list is the only grant: no mode, owner or group.
      EXPECT_TRUE(t.key != "MODE" && t.key != "OWNER" && t.key != "GROUP") << t.key;
    }
  }
  ASSERT_FALSE(rules.empty());

  // Disk-mode iPods: classic, mini, photo, video, nano, shuffle.
  for (const char* product : {"1201", "1203", "1204", "1205", "1209", "120a", "1260", "1261", "1262", "1263", "1265",
                              "1266", "1267", "1300", "1301", "1302", "1303"}) {
    EXPECT_TRUE(tagged(rules, "scsi_generic", "05ac", product)) << product;
    EXPECT_FALSE(tagged(rules, "block", "05ac", product)) << "the block node of " << product;
  }
  EXPECT_FALSE(tagged(rules, "scsi_generic", "05ac", "1500")) << "another Apple product";
  EXPECT_FALSE(tagged(rules, "scsi_generic", "05AC", "1261")) << "sysfs writes ids in lower case";
  EXPECT_FALSE(tagged(rules, "scsi_generic", "0781", "1261")) << "another vendor";
}

}  // namespace
