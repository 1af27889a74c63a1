// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Clang's thread-safety attributes, under names of this library so they meet
// no host's own macros. A field marked ZEPHLIN_GUARDED_BY(m) is read or
// written only while `m` is held; a function marked ZEPHLIN_REQUIRES(m) is
// called with `m` held, one marked ZEPHLIN_EXCLUDES(m) without it. Clang
// checks them with -Wthread-safety; other compilers see nothing. The locks
// they name are the capabilities of <zephlin/annotated_mutex.h>.
#if defined(__clang__)
#define ZEPHLIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZEPHLIN_THREAD_ANNOTATION(x)
#endif

#define ZEPHLIN_CAPABILITY(name) ZEPHLIN_THREAD_ANNOTATION(capability(name))
#define ZEPHLIN_SCOPED_CAPABILITY ZEPHLIN_THREAD_ANNOTATION(scoped_lockable)
#define ZEPHLIN_GUARDED_BY(m) ZEPHLIN_THREAD_ANNOTATION(guarded_by(m))
#define ZEPHLIN_PT_GUARDED_BY(m) ZEPHLIN_THREAD_ANNOTATION(pt_guarded_by(m))
#define ZEPHLIN_REQUIRES(...) ZEPHLIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZEPHLIN_REQUIRES_SHARED(...) ZEPHLIN_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ZEPHLIN_EXCLUDES(...) ZEPHLIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZEPHLIN_ACQUIRE(...) ZEPHLIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZEPHLIN_ACQUIRE_SHARED(...) ZEPHLIN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define ZEPHLIN_RELEASE(...) ZEPHLIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZEPHLIN_RELEASE_SHARED(...) ZEPHLIN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define ZEPHLIN_TRY_ACQUIRE(...) ZEPHLIN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The declared lock order: a lock marked ZEPHLIN_ACQUIRED_AFTER(m) is taken
// only while `m` is held or with `m` free, never `m` while it is held (and
// ZEPHLIN_ACQUIRED_BEFORE the other way round). The locks named may be
// fields of other classes (Class::field). Clang checks the order with
// -Wthread-safety-beta.
#define ZEPHLIN_ACQUIRED_AFTER(...) ZEPHLIN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ZEPHLIN_ACQUIRED_BEFORE(...) ZEPHLIN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// For the few functions whose locking the analysis cannot follow; each use
// says why.
#define ZEPHLIN_NO_THREAD_SAFETY_ANALYSIS ZEPHLIN_THREAD_ANNOTATION(no_thread_safety_analysis)
