# SPDX-License-Identifier: LGPL-2.1-or-later
# zephlin_version_script(TARGET MAP): links the shared library TARGET with
# the linker version script MAP (symbol versions and the exported set), and
# relinks it when MAP changes.
function(zephlin_version_script target map)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
