// SPDX-License-Identifier: LGPL-2.1-or-later
// libzephlin-demo.so: the demo scene as a module that the C interface loads
// (zephlin_demo_open), so that the simulated platform stays out of the
// library a host ships. Entry points for the C interface only.
#include "scene.h"

#include <cstring>
#include <string>
#include <vector>

#define ZEPHLIN_DEMO_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

struct Module {
  demo::Scene scene;
  std::vector<demo::Scene::Move> moves[2];  // arrivals, departures
  std::vector<std::string> texts[2];
  std::string volume;
};

const demo::Scene::Move* moveAt(void* module, int departures, size_t index, const std::string** text = nullptr) {
  auto* m = static_cast<Module*>(module);
  const int phase = departures ? 1 : 0;
  if (!m || index >= m->moves[phase].size()) return nullptr;
  if (text) *text = &m->texts[phase][index];
  return &m->moves[phase][index];
}

}  // namespace

// Installs the scene's platform; null, with the reason in `error`, when it
// cannot be written.
ZEPHLIN_DEMO_ENTRY void* zephlin_demo_module_open(char* error, size_t size) {
  auto* m = new Module;
  QString why;
  if (!m->scene.install(why)) {
    if (error && size > 0) {
      std::strncpy(error, why.toUtf8().constData(), size - 1);
      error[size - 1] = '\0';
    }
    delete m;
    return nullptr;
  }
  m->moves[0] = m->scene.arrivals();
  m->moves[1] = m->scene.departures();
  for (int phase = 0; phase < 2; ++phase)
    for (const demo::Scene::Move& move : m->moves[phase]) m->texts[phase].push_back(move.what.toStdString());
  m->volume = m->scene.ipodVolume().toStdString();
  return m;
}

ZEPHLIN_DEMO_ENTRY void zephlin_demo_module_close(void* module) {
  auto* m = static_cast<Module*>(module);
  if (!m) return;
  m->scene.uninstall();
  delete m;
}

ZEPHLIN_DEMO_ENTRY size_t zephlin_demo_module_moves(void* module, int departures) {
  auto* m = static_cast<Module*>(module);
  return m ? m->moves[departures ? 1 : 0].size() : 0;
}

// The move's text (owned by the module), its goal: `*settled` 1 for "at
// least `*count` devices settled", 0 for "at most `*count` held".
ZEPHLIN_DEMO_ENTRY const char* zephlin_demo_module_move(void* module, int departures, size_t index, int* settled,
                                                      size_t* count) {
  const std::string* text = nullptr;
  const demo::Scene::Move* move = moveAt(module, departures, index, &text);
  if (!move) return nullptr;
  *settled = move->goal.kind == demo::Scene::Goal::SettledAtLeast ? 1 : 0;
  *count = move->goal.count;
  return text->c_str();
}

ZEPHLIN_DEMO_ENTRY void zephlin_demo_module_act(void* module, int departures, size_t index) {
  if (const demo::Scene::Move* move = moveAt(module, departures, index)) move->act();
}

ZEPHLIN_DEMO_ENTRY const char* zephlin_demo_module_volume(void* module) {
  auto* m = static_cast<Module*>(module);
  return m ? m->volume.c_str() : "";
}
