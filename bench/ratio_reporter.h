// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Console output of the benchmarks, followed by a table that sets each
// operation beside its baseline: a benchmark "X_baseline" is the baseline of
// "X", and a target, where one is declared, is the ratio X may reach. Counters
// named "report: ..." are printed after the table.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace bench {

// Declares the ratio to its baseline that `name` should stay within. Meant
// for static initialisers: gives true.
bool declareTarget(const char* name, double ratio);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override;
  void Finalize() override;
  // Whether an operation with a target went past it.
  bool missed() const { return m_missed; }

 private:
  std::map<std::string, double> m_nanoseconds;  // wall time per iteration
  std::vector<std::string> m_order;
  bool m_missed = false;
  std::map<std::string, benchmark::Counter> m_reports;
};

}  // namespace bench
