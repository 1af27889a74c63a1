#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs a test in a mount namespace of its own, whose mounts propagate nowhere,
# where this user can make one; else as it is (its mounts then go through
# fusermount3 and stay in the test's own directory).
if unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private "$@"
fi
exec "$@"
