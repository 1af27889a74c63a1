# SPDX-License-Identifier: LGPL-2.1-or-later
# Debian packages built by CPack (scripts/package-deb runs it for both Qt
# variants): one package per shared library, named for its soname, one for
# each variant's developer files, and those that are one thing for both
# variants, which the Qt 5 build makes:
#
#   libzephlin1 / libzephlin-qt6-1            libzephlin.so.1 / libzephlin-qt6.so.1
#   libmobilebridge1 / libmobilebridge-qt6-1  the mobile-device bridge of each variant
#   libzephlin-dev / libzephlin-qt6-dev       headers, .so links, CMake package, pkg-config,
#                                             the host guide, architecture page and examples
#   libsupportkit1, libsupportkit-dev         the log (no Qt in it): library; header and link
#   libzephlin-common                         the udev rule for disk-mode iPods
#   libzephlin-doc                            the API reference (HTML)
#   zephlin                                   the zephlin tool, its manual page and bash completion,
#                                             and the demo scene's module (lib/zephlin/libzephlin-demo.so)
#   python3-zephlin                           the Python package zephlin (over the C interface)
#
# Symbols files for the libraries are kept in packaging/debian/ (written by
# scripts/debian-symbols) and travel in the library packages.
set(ZEPHLIN_DEB_MAINTAINER "libzephlin developers <maintainers@users.noreply.c-seed-b81acb61.example>")
set(ZEPHLIN_DEB_HOMEPAGE "https://c-seed-b81acb61.example/libzephlin")
# A Debian revision makes these non-native packages of the upstream release.
# Revision 2 moved the log's developer files into libsupportkit-dev and the
# udev rule into libzephlin-common.
set(ZEPHLIN_DEB_RELEASE 2)
set(ZEPHLIN_DEB_VERSION ${PROJECT_VERSION}-${ZEPHLIN_DEB_RELEASE})
set(suffix ${ZEPHLIN_VARIANT_SUFFIX})
set(ZEPHLIN_DEB_NAME_libzephlin libzephlin${suffix}1)
set(ZEPHLIN_DEB_NAME_libmobilebridge libmobilebridge${suffix}1)
if(suffix)
  # A soname that ends in a digit gets a hyphen before its version.
  set(ZEPHLIN_DEB_NAME_libzephlin libzephlin${suffix}-1)
  set(ZEPHLIN_DEB_NAME_libmobilebridge libmobilebridge${suffix}-1)
endif()
set(ZEPHLIN_DEB_NAME_dev libzephlin${suffix}-dev)
set(ZEPHLIN_DEB_NAME_libsupportkit libsupportkit1)
set(ZEPHLIN_DEB_NAME_supportkit_dev libsupportkit-dev)
set(ZEPHLIN_DEB_NAME_common libzephlin-common)
set(ZEPHLIN_DEB_NAME_doc libzephlin-doc)
set(ZEPHLIN_DEB_NAME_tool zephlin)
set(ZEPHLIN_DEB_NAME_python python3-zephlin)
set(ZEPHLIN_DEB_LIBRARIES libzephlin libmobilebridge)
set(ZEPHLIN_DEB_PACKAGES libzephlin libmobilebridge dev)
if(ZEPHLIN_QT STREQUAL "5")
  list(APPEND ZEPHLIN_DEB_LIBRARIES libsupportkit)
  list(APPEND ZEPHLIN_DEB_PACKAGES libsupportkit supportkit_dev common)
  if(ZEPHLIN_API_DOCS)
    list(APPEND ZEPHLIN_DEB_PACKAGES doc)
  endif()
endif()
if(ZEPHLIN_INSTALL_TOOLS)
  list(APPEND ZEPHLIN_DEB_PACKAGES tool python)
endif()

if(ZEPHLIN_DEBIAN_DOCS)
  # Every package carries the copyright file and its changelog, as Debian
  # wants them (the changelog compressed with gzip -9n).
  set(docs ${CMAKE_BINARY_DIR}/debian)
  file(MAKE_DIRECTORY ${docs})
  file(WRITE ${docs}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: libzephlin

Files: *
Copyright: 2026 The libzephlin developers
License: LGPL-2.1+

License: LGPL-2.1+
 This library is free software; you can redistribute it and/or
 modify it under the terms of the GNU Lesser General Public
 License as published by the Free Software Foundation; either
 version 2.1 of the License, or (at your option) any later version.
 .
 This library is distributed in the hope that it will be useful,
 but WITHOUT ANY WARRANTY; without even the implied warranty of
 MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the GNU
 Lesser General Public License for more details.
 .
 On Debian systems, the complete text of the GNU Lesser General Public
 License version 2.1 can be found in \"/usr/share/common-licenses/LGPL-2.1\".
")
  file(WRITE ${docs}/changelog
"libzephlin (${ZEPHLIN_DEB_VERSION}) unstable; urgency=medium

  * Local build of libzephlin ${PROJECT_VERSION}.

 -- ${ZEPHLIN_DEB_MAINTAINER}  Wed, 23 Dec 2026 12:00:00 +0000
")
  execute_process(COMMAND gzip -9n -c ${docs}/changelog OUTPUT_FILE ${docs}/changelog.Debian.gz)
  foreach(component ${ZEPHLIN_DEB_PACKAGES})
    set(name ${ZEPHLIN_DEB_NAME_${component}})
    install(FILES ${docs}/copyright ${docs}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
  endforeach()
  # The .pc file carries -fPIC on purpose: Qt 5 refuses code built without
  # it, and Qt5Core.pc does not say so; a host built from `pkg-config
  # --cflags --libs zephlin` alone must compile.
  file(WRITE ${docs}/${ZEPHLIN_DEB_NAME_dev}.overrides
    "${ZEPHLIN_DEB_NAME_dev}: pkg-config-bad-directive -fPIC [usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig/${ZEPHLIN_PACKAGE}.pc]\n")
  install(FILES ${docs}/${ZEPHLIN_DEB_NAME_dev}.overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME ${ZEPHLIN_DEB_NAME_dev} COMPONENT dev)
  # The API reference is registered with doc-base.
  if(ZEPHLIN_API_DOCS)
    file(WRITE ${docs}/libzephlin-doc.doc-base
"Document: libzephlin-doc
Title: libzephlin API reference
Author: The libzephlin developers
Abstract: The reference of every exported header of libzephlin, the library
 that finds, identifies and describes connected Apple portable devices.
Section: Programming/C++

Format: HTML
Index: /usr/share/doc/libzephlin-doc/html/index.html
Files: /usr/share/doc/libzephlin-doc/html/*.html
")
    install(FILES ${docs}/libzephlin-doc.doc-base DESTINATION ${CMAKE_INSTALL_DATADIR}/doc-base
      RENAME libzephlin-doc COMPONENT doc)
  endif()
  # The library packages run ldconfig through dpkg's trigger. CPack also
  # writes postinst and postrm scripts that call it; scripts/package-deb
  # takes those out again.
  # Each library package carries its symbols file, named "symbols" in the
  # package's control area.
  file(WRITE ${docs}/triggers "activate-noawait ldconfig\n")
  foreach(component ${ZEPHLIN_DEB_LIBRARIES})
    string(TOUPPER ${component} upper)
    set(name ${ZEPHLIN_DEB_NAME_${component}})
    file(MAKE_DIRECTORY ${docs}/${name})
    set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${docs}/triggers)
    if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/debian/${name}.symbols)
      configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${name}.symbols ${docs}/${name}/symbols COPYONLY)
      list(APPEND CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${docs}/${name}/symbols)
    endif()
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libzephlin)
set(CPACK_PACKAGE_VENDOR "libzephlin developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZEPHLIN_DEB_RELEASE})
set(CPACK_PACKAGE_CONTACT ${ZEPHLIN_DEB_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ZEPHLIN_DEB_PACKAGES})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the libraries of these packages in the build tree; the
# dependencies on them are stated below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/src/platform/supportkit ${CMAKE_BINARY_DIR}/src/platform/mobilebridge)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZEPHLIN_DEB_HOMEPAGE})

set(exact "(= ${ZEPHLIN_DEB_VERSION})")
foreach(component ${ZEPHLIN_DEB_PACKAGES})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${ZEPHLIN_DEB_NAME_${component}})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION libs)
endforeach()
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_SUPPORTKIT_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Python code only: it loads the library of libzephlin1 through ctypes.
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${ZEPHLIN_DEB_NAME_libzephlin} ${exact}, python3")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "zephlin")
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
# Shared-library dependencies on system packages come from dpkg-shlibdeps;
# those among the packages here are stated.
set(lib ${ZEPHLIN_DEB_NAME_libzephlin})
set(bridge ${ZEPHLIN_DEB_NAME_libmobilebridge})
set(CPACK_DEBIAN_LIBZEPHLIN_PACKAGE_DEPENDS "libsupportkit1 ${exact}, ${bridge} ${exact}, libzephlin-common ${exact}")
set(CPACK_DEBIAN_LIBMOBILEBRIDGE_PACKAGE_DEPENDS "libsupportkit1 ${exact}")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "${lib} ${exact}, ${bridge} ${exact}, libsupportkit-dev ${exact}, qt${ZEPHLIN_QT}-base-dev, libplist-dev")
if(ZEPHLIN_QT STREQUAL "5")
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${lib} ${exact}, ${bridge} ${exact}, libsupportkit-dev ${exact}, qtbase5-dev, libplist-dev")
endif()
set(CPACK_DEBIAN_SUPPORTKIT_DEV_PACKAGE_DEPENDS "libsupportkit1 ${exact}")
# Files that moved out of the packages of revision 1.
set(CPACK_DEBIAN_SUPPORTKIT_DEV_PACKAGE_BREAKS "libzephlin-dev (<< ${PROJECT_VERSION}-2)")
set(CPACK_DEBIAN_SUPPORTKIT_DEV_PACKAGE_REPLACES "libzephlin-dev (<< ${PROJECT_VERSION}-2)")
set(CPACK_DEBIAN_COMMON_PACKAGE_BREAKS "libzephlin1 (<< ${PROJECT_VERSION}-2)")
set(CPACK_DEBIAN_COMMON_PACKAGE_REPLACES "libzephlin1 (<< ${PROJECT_VERSION}-2)")
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${lib} ${exact}, libsupportkit1 ${exact}, ${bridge} ${exact}")
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "usbmuxd")
# The two variants' packages say which Qt they are built for.
set(qt "Qt ${ZEPHLIN_QT}")
set(CPACK_COMPONENT_LIBZEPHLIN_DESCRIPTION "finds and describes connected Apple portable devices (${qt})
libzephlin lets a media application find classic iPods, nanos and shuffles
in disk mode, iPhones, iPads and iPod touches through usbmuxd, and devices
in recovery or DFU mode, and tells what each device is and what it takes.
This package holds the shared library built for ${qt}.")
set(CPACK_COMPONENT_LIBSUPPORTKIT_DESCRIPTION "diagnostic log of libzephlin
libsupportkit carries the log of libzephlin and its mobile-device bridge:
a thread-safe, printf-style log with a level threshold and a sink that the
host application installs. It uses no Qt and serves both the Qt 5 and the
Qt 6 build of libzephlin.")
set(CPACK_COMPONENT_LIBMOBILEBRIDGE_DESCRIPTION "mobile-device bridge of libzephlin (${qt})
libmobilebridge gives libzephlin the operations of the mobile-device
framework (device notifications, pairing, sessions, lockdown values,
services, the file service, recovery and DFU devices) over libimobiledevice,
libusbmuxd and libirecovery. This package holds the bridge built for ${qt}.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "development files of libzephlin (${qt})
Headers, the unversioned shared-library links, the CMake package
${ZEPHLIN_PACKAGE} (target zephlin::zephlin) and the pkg-config module
${ZEPHLIN_PACKAGE}, for building ${qt} host applications against libzephlin,
with the host guide, the architecture page and example hosts.")
set(CPACK_COMPONENT_SUPPORTKIT_DEV_DESCRIPTION "development files of libsupportkit
The header <supportkit/log.h> and the unversioned shared-library link of
libsupportkit, the log a host of libzephlin redirects with
supportkit::setLogSink.")
set(CPACK_COMPONENT_COMMON_DESCRIPTION "udev rule of libzephlin for disk-mode iPods
This package holds the udev rule that lets the seated user query disk-mode
iPods over SCSI, for both the Qt 5 and the Qt 6 build of libzephlin.")
set(CPACK_COMPONENT_DOC_DESCRIPTION "API reference of libzephlin
The reference of every exported header of libzephlin, in HTML, with the
host guide as its first page.")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "watch, list and describe connected iPods, iPhones and iPads
zephlin is a command-line host of libzephlin: it prints device events as
they happen, lists the devices present, describes one device in full, and
identifies generations from model numbers, serial numbers and product
types, as text or JSON.")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python package of libzephlin
The Python package zephlin finds, identifies and describes connected iPods,
iPhones and iPads through libzephlin's C interface (ctypes, no compiled
module): devices as objects, events delivered into the host's thread, and
python3 -m zephlin list|watch|info|lookup.")

include(CPack)
