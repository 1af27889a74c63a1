// SPDX-License-Identifier: LGPL-2.1-or-later
// Display names of the generations, and the device object's cached name.
#include "models/model_tables.h"

#include <zephlin/generation_names.h>
#include <zephlin/ipod.h>

QString ipod_name_from_generation(int generation) {
  for (const models::GenerationNameRow* row = models::ipod_generation_name_table; !row->name.isEmpty(); ++row) {
    if (row->generation == generation) return row->name;
  }
  return QString("");
}

QString IPod::getGenerationName() {
  {
    zephlin::MutexLock lock(m_nameLock);
    if (!m_generationName.isEmpty()) return m_generationName;
  }
  // Generation 0 is also "not identified", so it gets no name and the next
  // call asks again. The name lock is not held while the generation is looked
  // up, which may take the manager's device-list lock.
  const int generation = getGeneration();
  zephlin::MutexLock lock(m_nameLock);
  if (generation != 0 && m_generationName.isEmpty()) m_generationName = ipod_name_from_generation(generation);
  return m_generationName;
}
