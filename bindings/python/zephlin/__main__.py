# SPDX-License-Identifier: LGPL-2.1-or-later
"""python3 -m zephlin list|watch|info|lookup"""

import sys

from .cli import main

sys.exit(main())
