// SPDX-License-Identifier: LGPL-2.1-or-later
// zephlin lookup: a generation from a model number, serial number or
// product type, offline, from the library's tables.
#include "commands.h"
#include "output.h"
#include "text_format.h"

#include <zephlin/zephlin.h>

#include <QJsonObject>

namespace ztool {

namespace {

// The model-number lookup answers 0 both for a miss and for a first-
// generation iPod. The exported table tells them apart: the lookup skips
// one leading letter and compares the rest, ignoring case, with each row.
bool isFirstGenerationModel(const QString& text) {
  QString rest = text;
  if (!rest.isEmpty() && rest.at(0).unicode() < 128 && rest.at(0).isLetter()) rest.remove(0, 1);
  const IpodModelNumberRow* row = info_get_ipod_number_generation_table();
  for (; row && !row->modelNumber.isNull(); ++row)
    if (!row->modelNumber.isEmpty() && row->modelNumber.compare(rest, Qt::CaseInsensitive) == 0)
      return row->generation == GEN_REGULAR_1;
  return false;
}

}  // namespace

int runLookup(const Options& options) {
  const QByteArray text = options.lookupText.toUtf8();
  int generation = 0;
  bool identified = false;
  QString label;
  if (options.lookupKind == "model") {
    label = "model number";
    generation = ipod_generation_from_model_number(text.constData());
    identified = generation != 0 || isFirstGenerationModel(options.lookupText);
  } else if (options.lookupKind == "serial") {
    label = "serial number";
    generation = ipod_generation_from_serial(text.constData());
    identified = generation != 0;
  } else {
    label = "product type";
    generation = ipod_generation_from_product_type(text.constData());
    identified = generation != 0;
  }
  const QString name = identified ? ipod_name_from_generation(generation) : QString();

  if (options.json) {
    QJsonObject o;
    o["type"] = "lookup";
    o["query"] = options.lookupKind;
    o["text"] = options.lookupText;
    o["identified"] = identified;
    o["generation"] = generation;
    o["generationName"] = name;
    printJson(o);
  } else {
    TextTable table;
    table.addRow({label, options.lookupText});
    table.addRow({"generation", identified ? QString("%1  %2").arg(generation).arg(name) : QString("not identified")});
    printLines(table.render());
  }
  if (identified) return 0;
  QString message = QString("no generation is known for %1 '%2'").arg(label, options.lookupText);
  if (options.lookupKind == "serial")
    message += " (the serial table answers the same for an unknown suffix and for a first-generation iPod; "
               "try its model number)";
  printError(message);
  return 1;
}

}  // namespace ztool
