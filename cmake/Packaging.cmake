# SPDX-License-Identifier: LGPL-2.1-or-later
# Debian packages built by CPack (scripts/package-deb runs it): one package
# per shared library, named for its soname, one for developers and one for
# the tool.
#
#   libzephlin1       libzephlin.so.1 and the udev rule for disk-mode iPods
#   libsupportkit1    libsupportkit.so.1 (the log)
#   libmobilebridge1  libmobilebridge.so.1 (the mobile-device bridge)
#   libzephlin-dev    headers, the .so links, the CMake package, pkg-config
#   zephlin           the zephlin tool, its manual page and bash completion,
#                     and the demo scene's module (lib/zephlin/libzephlin-demo.so)
#   python3-zephlin   the Python package zephlin (over the C interface)
set(ZEPHLIN_DEB_MAINTAINER "libzephlin developers <maintainers@users.noreply.c-seed-b81acb61.example>")
# A Debian revision makes these non-native packages of the upstream release.
set(ZEPHLIN_DEB_RELEASE 1)
set(ZEPHLIN_DEB_VERSION ${PROJECT_VERSION}-${ZEPHLIN_DEB_RELEASE})
set(ZEPHLIN_DEB_PACKAGES libzephlin libsupportkit libmobilebridge dev tool python)
set(ZEPHLIN_DEB_NAME_libzephlin libzephlin1)
set(ZEPHLIN_DEB_NAME_libsupportkit libsupportkit1)
set(ZEPHLIN_DEB_NAME_libmobilebridge libmobilebridge1)
set(ZEPHLIN_DEB_NAME_dev libzephlin-dev)
set(ZEPHLIN_DEB_NAME_tool zephlin)
set(ZEPHLIN_DEB_NAME_python python3-zephlin)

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
  file(WRITE ${docs}/libzephlin-dev.overrides
    "libzephlin-dev: pkg-config-bad-directive -fPIC [usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig/zephlin.pc]\n")
  install(FILES ${docs}/libzephlin-dev.overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME libzephlin-dev COMPONENT dev)
  # The library packages run ldconfig through dpkg's trigger. CPack also
  # writes postinst and postrm scripts that call it; scripts/package-deb
  # takes those out again.
  file(WRITE ${docs}/triggers "activate-noawait ldconfig\n")
  foreach(component libzephlin libsupportkit libmobilebridge)
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${docs}/triggers)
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

set(exact "(= ${ZEPHLIN_DEB_VERSION})")
foreach(component ${ZEPHLIN_DEB_PACKAGES})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${ZEPHLIN_DEB_NAME_${component}})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION libs)
endforeach()
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Python code only: it loads the library of libzephlin1 through ctypes.
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libzephlin1 ${exact}, python3")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "zephlin")
# Shared-library dependencies on system packages come from dpkg-shlibdeps;
# those among the packages here are stated.
set(CPACK_DEBIAN_LIBZEPHLIN_PACKAGE_DEPENDS "libsupportkit1 ${exact}, libmobilebridge1 ${exact}")
set(CPACK_DEBIAN_LIBMOBILEBRIDGE_PACKAGE_DEPENDS "libsupportkit1 ${exact}")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "libzephlin1 ${exact}, libsupportkit1 ${exact}, libmobilebridge1 ${exact}, qtbase5-dev, libplist-dev")
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libzephlin1 ${exact}, libsupportkit1 ${exact}, libmobilebridge1 ${exact}")
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "usbmuxd")

set(CPACK_COMPONENT_LIBZEPHLIN_DESCRIPTION "finds, identifies and describes connected Apple portable devices
libzephlin lets a media application find classic iPods, nanos and shuffles
in disk mode, iPhones, iPads and iPod touches through usbmuxd, and devices
in recovery or DFU mode, and tells what each device is and what it takes.
This package holds the shared library and the udev rule that lets the
seated user query disk-mode iPods over SCSI.")
set(CPACK_COMPONENT_LIBSUPPORTKIT_DESCRIPTION "diagnostic log of libzephlin
libsupportkit carries the log of libzephlin and its mobile-device bridge:
a thread-safe, printf-style log with a level threshold and a sink that the
host application installs.")
set(CPACK_COMPONENT_LIBMOBILEBRIDGE_DESCRIPTION "mobile-device bridge of libzephlin
libmobilebridge gives libzephlin the operations of the mobile-device
framework (device notifications, pairing, sessions, lockdown values,
services, the file service, recovery and DFU devices) over libimobiledevice,
libusbmuxd and libirecovery.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "development files of libzephlin
Headers, the unversioned shared-library links, the CMake package zephlin
(target zephlin::zephlin) and the pkg-config module zephlin, for building
host applications against libzephlin.")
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
