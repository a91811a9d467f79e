# Installation as a Linux program: the programs live in one private folder
# beside the resource file and bitmaps they open by plain name, with links in
# bin; a desktop entry and an icon; a Debian package through CPack.
include(GNUInstallDirs)

# The documentation folder follows the package's name, not the CMake project's.
set(KLD_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kld7q)
set(KLD_PROGRAMS T-VEN-KLD-7Q-VurudA200 kld7q kld7q-sim)

install(TARGETS ${KLD_PROGRAMS} RUNTIME DESTINATION ${KLD_INSTALL_PROGRAM_DIR})
foreach(r ${KLD_RESOURCES})
  install(FILES ${CMAKE_SOURCE_DIR}/resources/${r} DESTINATION ${KLD_INSTALL_PROGRAM_DIR})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/kld7q.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/kld7q.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/resources/comports.map.example ${CMAKE_SOURCE_DIR}/README.md
              ${CMAKE_SOURCE_DIR}/resources/copyright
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

set(CPACK_PACKAGE_NAME kld7q)
set(CPACK_PACKAGE_VERSION 2.0.0)
set(CPACK_PACKAGE_VENDOR "KLD-7Q tools")
set(CPACK_PACKAGE_CONTACT "KLD-7Q tools <kld7q@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Configuration tool, command-line tool and simulator for KLD-7Q laser trigger sensors")
set(CPACK_PACKAGING_INSTALL_PREFIX ${KLD_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6core6, libqt6gui6, libqt6widgets6, libqt6network6, libqt6serialport6, libqt6charts6, libqt6opengl6, libqt6openglwidgets6, libmosquitto1")
include(CPack)

# kld7q monitor as a systemd service template (kld7q-monitor@<instance>.service).
set(KLD_MONITOR_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/kld7q)
configure_file(${CMAKE_SOURCE_DIR}/resources/kld7q-monitor@.service.in
               ${CMAKE_BINARY_DIR}/kld7q-monitor@.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kld7q-monitor@.service DESTINATION lib/systemd/system)
