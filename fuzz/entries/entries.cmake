# SPDX-License-Identifier: LGPL-2.1-or-later
# The entry functions of the fuzz targets, shared with the regression test
# that replays kept inputs. Included by fuzz/ and by tests/regressions/.
if(NOT TARGET zephlin_fuzz_entries)
  set(_zephlin_entries_dir ${CMAKE_CURRENT_LIST_DIR})
  add_library(zephlin_fuzz_entries STATIC
    ${_zephlin_entries_dir}/common.cpp
    ${_zephlin_entries_dir}/parsers.cpp
    ${_zephlin_entries_dir}/binary_list_oracle.cpp
    ${_zephlin_entries_dir}/artwork.cpp
    ${_zephlin_entries_dir}/lockdown.cpp
    ${_zephlin_entries_dir}/scsi.cpp
    ${_zephlin_entries_dir}/file_helpers.cpp
    ${_zephlin_entries_dir}/channel.cpp
    ${_zephlin_entries_dir}/disk_description.cpp)
  target_include_directories(zephlin_fuzz_entries PUBLIC ${_zephlin_entries_dir})
  target_link_libraries(zephlin_fuzz_entries PUBLIC zephlin mobilebridge mobilebridge_sim supportkit plistgate zephlin_linux Threads::Threads)
endif()
