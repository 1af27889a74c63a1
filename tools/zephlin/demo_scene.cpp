// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demo_scene.h"

#include "scene.h"

#include <algorithm>

namespace ztool {

// Taken from the scene itself, so the identifiers hosts look for cannot drift from those it plays.
const char* const DemoScene::kPhoneUdid = demo::Scene::kPhoneUdid;
const char* const DemoScene::kLockedUdid = demo::Scene::kLockedUdid;
const uint64_t DemoScene::kDfuEcid = demo::Scene::kDfuEcid;

namespace {

// Generous: a sanitizer build runs the scene many times slower.
constexpr std::chrono::seconds kStepTimeout(30);

size_t settledCount(const std::vector<HostDevice>& devices) {
  return static_cast<size_t>(
      std::count_if(devices.begin(), devices.end(), [](const HostDevice& d) { return d.settled; }));
}

// The scene's moves as steps of this host.
std::vector<DemoScene::Step> steps(const std::vector<demo::Scene::Move>& moves) {
  std::vector<DemoScene::Step> out;
  for (const demo::Scene::Move& move : moves) {
    // Copied because the returned step outlives `moves`, which arrivals() and departures() pass as
    // a temporary.
    const demo::Scene::Goal goal = move.goal;
    out.push_back({move.what, move.act, [goal](const std::vector<HostDevice>& devices) {
                     // With a count of 2, SettledAtLeast is met by three held devices of which two
                     // are settled; HeldAtMost with 0 is met only by an empty list, settled or
                     // not.
                     return goal.kind == demo::Scene::Goal::SettledAtLeast ? settledCount(devices) >= goal.count
                                                                           : devices.size() <= goal.count;
                   }});
  }
  return out;
}

}  // namespace

struct DemoScene::State {
  demo::Scene scene;
  bool installed = false;
};

DemoScene::DemoScene() : m_state(new State) {}

// Uninstalls if the caller has not, so device objects using the simulated backend must be gone
// before this object is.
DemoScene::~DemoScene() { uninstall(); }

QString DemoScene::ipodVolume() const { return m_state->scene.ipodVolume(); }

bool DemoScene::install(QString& error) {
  // A failed install leaves the flag false, and uninstall() then does nothing.
  m_state->installed = m_state->scene.install(error);
  return m_state->installed;
}

void DemoScene::uninstall() {
  if (!m_state->installed) return;
  // Cleared so that the destructor, after an explicit uninstall(), does not uninstall the scene
  // twice.
  m_state->installed = false;
  m_state->scene.uninstall();
}

std::vector<DemoScene::Step> DemoScene::arrivals() { return steps(m_state->scene.arrivals()); }

std::vector<DemoScene::Step> DemoScene::departures() { return steps(m_state->scene.departures()); }

bool DemoScene::play(Host& host, const std::vector<Step>& steps, std::chrono::milliseconds pause,
                     const std::function<bool()>& stop) {
  for (const Step& step : steps) {
    if (stop && stop()) return false;
    step.act();
    // Each move must reach its goal before the next is played; a goal missed within kStepTimeout
    // abandons the remaining steps.
    if (!host.waitFor(step.done, kStepTimeout, stop)) return false;
    // The condition is never true, so this wait lasts the whole pause unless `stop` ends it.
    if (pause.count() > 0) host.waitFor([](const std::vector<HostDevice>&) { return false; }, pause, stop);
  }
  return true;
}

}  // namespace ztool
