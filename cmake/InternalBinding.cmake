# SPDX-License-Identifier: LGPL-2.1-or-later
# zephlin_bind_internally(TARGET [CALLS_LOG]): the shared library TARGET's
# calls to the functions it defines itself bind to its own definitions
# (-Bsymbolic-functions), so that a host program's function of the same name
# never takes them over. With CALLS_LOG, its calls to libsupportkit's Log
# bind to libsupportkit's definition too (src/platform/supportkit/bound_log.cpp).
function(zephlin_bind_internally target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CALLS_LOG" "" "")
  target_link_options(${target} PRIVATE "LINKER:-Bsymbolic-functions")
  if(arg_CALLS_LOG)
    target_link_options(${target} PRIVATE "LINKER:--wrap=_Z3LogPKciS0_z")
    target_link_libraries(${target} PRIVATE supportkit_bound)
  endif()
endfunction()
