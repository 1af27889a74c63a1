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
    ${_zephlin_entries_dir}/disk_description.cpp
    ${_zephlin_entries_dir}/lockdown_reply.cpp
    ${_zephlin_entries_dir}/mux_messages.cpp
    ${_zephlin_entries_dir}/plain_list.cpp
    # The lockdown client's readers of replies need only libimobiledevice's
    # headers (its error values) and libplist, and the reading of usbmuxd's
    # packets only libplist, so they are compiled here and the fuzz build
    # does without the libimobiledevice backend.
    ${PROJECT_SOURCE_DIR}/src/platform/mobilebridge/imobiledevice/imd_lockdown_reply.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/mobilebridge/imobiledevice/imd_mux_protocol.cpp)
  pkg_check_modules(ZEPHLIN_ENTRIES_IMOBILEDEVICE REQUIRED libimobiledevice-1.0)
  target_include_directories(zephlin_fuzz_entries PUBLIC ${_zephlin_entries_dir})
  # Public: the regression test checks those readers too.
  target_include_directories(zephlin_fuzz_entries PUBLIC ${PROJECT_SOURCE_DIR}/src/platform/mobilebridge/imobiledevice
                             ${ZEPHLIN_ENTRIES_IMOBILEDEVICE_INCLUDE_DIRS})
  # The plain reader is held to the library's libplist reading beside it.
  target_link_libraries(zephlin_fuzz_entries PUBLIC zephlin mobilebridge mobilebridge_sim supportkit plistgate zephlin_linux
                        zephlin_plain_list Threads::Threads)
endif()
