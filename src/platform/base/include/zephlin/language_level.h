// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The C++ headers need C++17 (std::shared_mutex among others). Every C++
// header includes this before anything else that needs it, so that below
// C++17 this is the first error a host sees, and the one that says what to
// change. A C compiler is not stopped: the C interface's header is C99.
#if defined(__cplusplus) && __cplusplus < 201703L
#error "libzephlin's C++ headers need C++17 or later: compile with -std=c++17 (the pkg-config modules zephlin and zephlin-qt6 carry it, the CMake target zephlin::zephlin brings it)"
#endif
