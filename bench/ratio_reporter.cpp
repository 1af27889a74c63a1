// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ratio_reporter.h"

#include <cstdio>

namespace bench {

namespace {

const std::string kBaselineSuffix = "_baseline";

// The map is built on the first call, so declareTarget works from static initialisers in other
// source files, whatever order those run in.
std::map<std::string, double>& targets() {
  static std::map<std::string, double> t;
  return t;
}

// Picks the unit by size: 1500 gives "1.50 us". Milliseconds are the largest unit, so two seconds
// reads "2000.00 ms".
std::string formatTime(double ns) {
  char text[32];
  if (ns < 1e3) std::snprintf(text, sizeof text, "%.1f ns", ns);
  else if (ns < 1e6) std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
  else std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  return text;
}

}  // namespace

bool declareTarget(const char* name, double ratio) {
  targets()[name] = ratio;
  return true;
}

void RatioReporter::ReportRuns(const std::vector<Run>& reports) {
  ConsoleReporter::ReportRuns(reports);
  for (const Run& run : reports) {
    if (run.error_occurred) continue;
    // With repetitions, the median stands for the benchmark.
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
    const std::string name = run.run_name.str();
    // The adjusted time is in the run's own unit; dividing by units per second gives seconds. For
    // 2.5 us: 2.5 / 1e6 * 1e9 = 2500 ns.
    const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    // Must come before the store below, which adds the name. A repeated name keeps its first place
    // in the table while its time is overwritten, so a median replaces the repetitions reported
    // before it.
    if (!m_nanoseconds.count(name)) m_order.push_back(name);
    m_nanoseconds[name] = ns;
    // Figures a benchmark reports beside its time: counters named "report: ...".
    for (const auto& counter : run.counters)
      if (counter.first.compare(0, 8, "report: ") == 0) m_reports[name + ": " + counter.first.substr(8)] = counter.second;
  }
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::FILE* out = stdout;
  std::fprintf(out, "\n%-40s %12s %12s %8s %10s\n", "operation", "time", "baseline", "ratio", "target");
  std::fprintf(out, "%s\n", std::string(86, '-').c_str());
  for (const std::string& name : m_order) {
    // The size test keeps the subtraction from wrapping round on short names.
    if (name.size() > kBaselineSuffix.size() &&
        name.compare(name.size() - kBaselineSuffix.size(), kBaselineSuffix.size(), kBaselineSuffix) == 0)
      continue;
    const double ns = m_nanoseconds[name];
    const auto base = m_nanoseconds.find(name + kBaselineSuffix);
    const auto target = targets().find(name);
    std::string baseline = "-", ratio = "-", goal = "-";
    char text[32];
    // Without a usable baseline the row keeps its dashes and a declared target goes unchecked,
    // leaving m_missed alone.
    if (base != m_nanoseconds.end() && base->second > 0) {
      baseline = formatTime(base->second);
      std::snprintf(text, sizeof text, "%.2fx", ns / base->second);
      ratio = text;
      if (target != targets().end()) {
        // Reaching the target exactly still counts as met: 400 ns against 100 ns with target 4
        // prints "4.00x" and "ok 4.0x".
        const bool met = ns / base->second <= target->second;
        if (!met) m_missed = true;
        std::snprintf(text, sizeof text, "%s%.1fx", met ? "ok " : "MISS ", target->second);
        goal = text;
      }
    }
    std::fprintf(out, "%-40s %12s %12s %8s %10s\n", name.c_str(), formatTime(ns).c_str(), baseline.c_str(), ratio.c_str(),
                 goal.c_str());
  }
  for (const auto& report : m_reports) std::fprintf(out, "%-72s %12.1f\n", report.first.c_str(), report.second.value);
  std::fflush(out);
}

}  // namespace bench
