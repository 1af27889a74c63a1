// SPDX-License-Identifier: LGPL-2.1-or-later
// A tiny host built against an installed libzephlin.
#include <zephlin/zephlin.h>

#include <cstdio>

int main() {
  Initialize_Corvane();
  if (!GetIPodMedium()) return 1;
  const QByteArray name = ipod_name_from_generation(GEN_CLASSIC_1).toUtf8();
  std::printf("%s %s\n", DLLVersion(), name.constData());
  Uninitialize_Corvane();
  return GetIPodMedium() == nullptr ? 0 : 1;
}
