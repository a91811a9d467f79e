# Installation as a Linux program: the programs live in one private folder
# beside the resource file and bitmaps they open by plain name, with links in
# bin; a desktop entry and an icon; a Debian package through CPack.
include(GNUInstallDirs)

# The documentation folder follows the package's name, not the CMake project's.
set(KLD_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kld7q)
set(KLD_PROGRAMS T-VEN-KLD-7Q-VurudA200 kld7q kld7q-sim)

# The package's version is the changelog's latest entry: "kld7q (VERSION) ...".
file(STRINGS ${CMAKE_SOURCE_DIR}/resources/changelog KLD_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT KLD_CHANGELOG_TOP MATCHES "^kld7q \\(([0-9][^)]*)\\) ")
  message(FATAL_ERROR "resources/changelog: the first line names no version of kld7q")
endif()
set(KLD_PACKAGE_VERSION ${CMAKE_MATCH_1})
# The programs' --version reads the project's version: the two must agree.
if(NOT KLD_PACKAGE_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "resources/changelog names ${KLD_PACKAGE_VERSION}, the project ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/changelog)

install(TARGETS ${KLD_PROGRAMS} RUNTIME DESTINATION ${KLD_INSTALL_PROGRAM_DIR})
foreach(r ${KLD_RESOURCES})
  install(FILES ${CMAKE_SOURCE_DIR}/resources/${r} DESTINATION ${KLD_INSTALL_PROGRAM_DIR})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/kld7q.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/kld7q.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/resources/comports.map.example ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${KLD_INSTALL_DOC_DIR})

# Relative links, so the tree works wherever it is unpacked; the programs find
# their folder through the link.
foreach(program ${KLD_PROGRAMS})
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(REMOVE \"\${bin}/${program}\")
    file(CREATE_LINK \"../${KLD_INSTALL_PROGRAM_DIR}/${program}\" \"\${bin}/${program}\" SYMBOLIC)
    message(STATUS \"Installing link: \${bin}/${program}\")")
endforeach()

# The package's maintainer, also the upstream contact in the copyright file; an
# organisation that ships the package sets its own address.
set(KLD_PACKAGE_MAINTAINER "KLD-7Q tool developers <kld7q-dev@example.com>"
    CACHE STRING "Maintainer of the Debian package: Name <address>")
configure_file(${CMAKE_SOURCE_DIR}/resources/copyright ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)

# Debian installs a native package's changelog compressed, as its manual pages.
find_program(KLD_GZIP gzip REQUIRED)
set(KLD_CHANGELOG ${CMAKE_SOURCE_DIR}/resources/changelog)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${KLD_CHANGELOG} ${CMAKE_BINARY_DIR}/doc/changelog
  COMMAND ${KLD_GZIP} -9nf ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${KLD_CHANGELOG}
  VERBATIM)
set(KLD_DOC_OUTPUTS ${CMAKE_BINARY_DIR}/doc/changelog.gz)

# Manual pages from each program's --help (help2man); kld7q's page carries the
# monitor's help too. scripts/package asks for them with ON; AUTO makes them when
# help2man is there, except in sanitizer builds (a report at exit would fail --help).
set(KLD_MAN_PAGES AUTO CACHE STRING "Manual pages from --help with help2man: ON, OFF or AUTO")
find_program(KLD_HELP2MAN help2man)
if(KLD_MAN_PAGES STREQUAL "ON" AND NOT KLD_HELP2MAN)
  message(FATAL_ERROR "KLD_MAN_PAGES=ON needs help2man (scripts/install-deps --package)")
endif()
if(KLD_MAN_PAGES STREQUAL "ON" OR (KLD_MAN_PAGES STREQUAL "AUTO" AND KLD_HELP2MAN AND NOT KLD_SANITIZE))
  set(KLD_MAN_NAME_T-VEN-KLD-7Q-VurudA200 "configuration window for KLD-7Q laser trigger sensors")
  set(KLD_MAN_NAME_kld7q "configure, read and monitor KLD-7Q laser trigger sensors")
  set(KLD_MAN_NAME_kld7q-sim "simulated KLD-7Q laser trigger sensor for tests and demonstrations")
  foreach(program ${KLD_PROGRAMS})
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    set(monitor OFF)
    if(program STREQUAL "kld7q")
      set(monitor ON)
    endif()
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${KLD_HELP2MAN} -DGZIP=${KLD_GZIP}
              -DPROGRAM=$<TARGET_FILE:${program}> -DVERSION=${KLD_PACKAGE_VERSION}
              "-DNAME_LINE=${KLD_MAN_NAME_${program}}" -DOUTPUT=${page} -DMONITOR=${monitor}
              -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
      DEPENDS ${program} ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
      VERBATIM)
    list(APPEND KLD_DOC_OUTPUTS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endif()
add_custom_target(kld_docs ALL DEPENDS ${KLD_DOC_OUTPUTS})
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz ${CMAKE_BINARY_DIR}/doc/copyright
        DESTINATION ${KLD_INSTALL_DOC_DIR})

set(CPACK_PACKAGE_NAME kld7q)
set(CPACK_PACKAGE_VERSION ${KLD_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "KLD-7Q tool developers")
set(CPACK_PACKAGE_CONTACT ${KLD_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KLD_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "configuration tool, command line and simulator for KLD-7Q sensors")
set(CPACK_PACKAGE_DESCRIPTION
    "KLD-7Q laser trigger sensors have three channels and speak over RS-232 or TCP.
This package holds the configuration window for one sensor (parameters, live
measurement values, trigger curves, recording), kld7q for scripts and many
sensors at once (identify, back up, restore, clone, stream, curves), kld7q
monitor, which watches lines of sensors and publishes their values to an MQTT
broker or CSV files, with a systemd unit template to run it as a service, and
kld7q-sim, a simulated sensor for tests and demonstrations.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${KLD_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The dependencies are those of the built programs, with versions (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# kld7q monitor as a systemd service template (kld7q-monitor@<instance>.service).
set(KLD_MONITOR_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/kld7q)
configure_file(${CMAKE_SOURCE_DIR}/resources/kld7q-monitor@.service.in
               ${CMAKE_BINARY_DIR}/kld7q-monitor@.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kld7q-monitor@.service DESTINATION lib/systemd/system)
