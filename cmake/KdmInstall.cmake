# What `cmake --install` puts under the prefix, and the Debian package that scripts/package makes
# of it with CPack.
#
# The file share/kdm/installed marks an installed program: beside it the program keeps kdm.ini,
# db/ and log.txt in the per-user data folder instead of its own folder (src/shell/programpaths).

set(KDM_APP_ID example.rd_terminal.kdm)
# Debian's place for a package's documentation: named after the package, not the project.
set(KDM_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/kdm)

# A portable program (the build folder) finds the guide in guide/ beside itself.
add_custom_target(kdm_guide ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/docs/guide
          ${PROJECT_BINARY_DIR}/guide
  COMMENT "Operator's guide beside the program")

if(WIN32)
  # Windows: one folder (Program Files\KDM, or an unpacked zip) with the program, its guide in
  # guide\ and, made by scripts/windows-package, the DLLs and plugins. The installer adds the
  # marker "installed" beside the program (src/shell/CMakeLists.txt); the zip has none.
  install(TARGETS kdm kdm-collector RUNTIME DESTINATION .)
  install(DIRECTORY docs/guide/ DESTINATION guide)
  # kdm-web with its style sheet in web\ and the example configuration the installer copies to
  # %ProgramData%\KDM\web when the service is chosen.
  if(TARGET kdm-web)
    install(TARGETS kdm-web RUNTIME DESTINATION .)
    install(DIRECTORY src/web/static/ DESTINATION web)
    install(FILES packaging/windows/web.ini DESTINATION web RENAME web.ini.example)
  endif()
  return()
endif()

install(TARGETS kdm kdm-collector RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/kdm.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/icons/kdm.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES packaging/kdm.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME ${KDM_APP_ID}.metainfo.xml)
install(FILES packaging/installed DESTINATION ${CMAKE_INSTALL_DATADIR}/kdm)
install(DIRECTORY docs/guide/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kdm/guide)
# For the administrator of a central database who makes its tables by hand.
install(FILES docs/central-schema.sql DESTINATION ${KDM_DOCDIR})

if(TARGET kdm-terminal-sim)
  install(TARGETS kdm-terminal-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(PROGRAMS tools/terminal-sim/sim-pair DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME kdm-sim-pair)
  install(FILES packaging/terminal-sim-README
          DESTINATION ${KDM_DOCDIR}/terminal-sim RENAME README)
endif()

# The collector service: one instance per line (systemctl enable --now kdm-collector@line1), run
# by the system user kdm that the package's postinst makes from the sysusers.d file. Under the
# prefix's lib/, which systemd reads for /usr and /usr/local alike.
install(FILES packaging/systemd/kdm-collector@.service DESTINATION lib/systemd/system)
install(FILES packaging/systemd/kdm.conf DESTINATION lib/sysusers.d)

# kdm-web: the program, its style sheet, its service (disabled; postinst makes its user and
# /etc/kdm-web from the example configuration) and its maintainers' page.
if(TARGET kdm-web)
  install(TARGETS kdm-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY src/web/static/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kdm/web)
  install(FILES packaging/web.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/kdm)
  install(FILES packaging/systemd/kdm-web.service DESTINATION lib/systemd/system)
  install(FILES packaging/systemd/kdm-web.conf DESTINATION lib/sysusers.d)
  install(FILES docs/web.md docs/central.md DESTINATION ${KDM_DOCDIR})
endif()

# Manual pages (name.section), compressed as Debian wants them.
set(kdm_man_pages kdm.1 kdm-collector.8)
if(TARGET kdm-web)
  list(APPEND kdm_man_pages kdm-web.8)
endif()
if(TARGET kdm-terminal-sim)
  list(APPEND kdm_man_pages kdm-terminal-sim.1 kdm-sim-pair.1)
endif()
foreach(page IN LISTS kdm_man_pages)
  string(REGEX REPLACE "^.*\\." "" section ${page})
  execute_process(
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/man/${page}
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/${page}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/packaging/man/${page})
endforeach()

# Debian's documentation of the package itself.
install(FILES packaging/copyright DESTINATION ${KDM_DOCDIR})
execute_process(
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${KDM_DOCDIR})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/packaging/changelog)

# ---- The Debian package --------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kdm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KDM developers")
set(CPACK_PACKAGE_CONTACT "KDM developers <kdm@rd-terminal.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "weighings and component totals of the RD-718/24K terminal")
set(CPACK_PACKAGE_DESCRIPTION
  "KDM watches one weighing and dosing terminal RD-718/24K over its RS-232
line as the Modbus RTU master. It shows the current weight and the last
weighing, stores every new weighing in a table on disk exactly once, shows
the weighings of one date and component with their count and sum, shows the
16 component totals and starts the terminal's inputs from toolbar buttons,
by hand or by alarm.
.
The collector service kdm-collector@.service collects from boot with no
window, one instance per line; the window attaches to it.
.
kdm-web.service (disabled until set up) serves read-only pages of the
central database for a browser.
.
The package also holds the terminal simulator kdm-terminal-sim, for
demonstration and training without a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the programs link: dpkg-shlibdeps names their packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# kdm-sim-pair puts the simulator on a pty pair made by socat; Qt's translations give its own
# buttons and dialogs Russian texts.
# Qt's PostgreSQL driver: needed only by a station that forwards to a central database.
# The collector service's user and unit: postinst makes the user (systemd-sysusers, or adduser
# where there is none) and tells a running systemd; prerm stops the collectors on removal; postrm
# leaves the weighings in /var/lib/kdm, which are the plant's.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "socat, qt6-translations-l10n, libqt6sql6-psql")

# Qt loads these plugins at run time (the table's SQLite driver, the X11 platform, the SVG icons);
# nothing links them, so dpkg-shlibdeps cannot see them. dpkg names the packages that ship them.
# (Debian's Qt does not load the plugins' CMake packages by itself: they are looked up here.)
set(kdm_runtime_plugins Sql:QSQLiteDriverPlugin Gui:QXcbIntegrationPlugin Gui:QSvgPlugin
    Gui:QSvgIconPlugin)
# The Qt modules that the program links, directly or through its libraries (Qt6::<name> in the
# link closure of kdm): dpkg-shlibdeps names their packages, with their versions.
function(kdm_linked_qt_modules target out)
  set(seen)
  set(pending ${target})
  set(modules)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    if(current MATCHES "^Qt6::(.+)$" AND NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND modules ${CMAKE_MATCH_1}) # a library file, not only usage requirements
    endif()
    get_target_property(imported ${current} IMPORTED)
    get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    if(NOT imported)
      get_target_property(own ${current} LINK_LIBRARIES)
      list(APPEND links ${own})
    endif()
    foreach(link IN LISTS links)
      # $<LINK_ONLY:x> is how a static library passes on what it links privately.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1" link "${link}")
      if(link AND NOT link MATCHES "NOTFOUND$" AND NOT link MATCHES "^\\$<")
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES modules)
  set(${out} ${modules} PARENT_SCOPE)
endfunction()
# Every program of the package: kdm-web links Qt SVG, whose plugin would else be named twice.
set(kdm_linked_qt)
foreach(program IN ITEMS kdm kdm-collector kdm-web)
  if(TARGET ${program})
    kdm_linked_qt_modules(${program} linked)
    list(APPEND kdm_linked_qt ${linked})
  endif()
endforeach()
list(REMOVE_DUPLICATES kdm_linked_qt)
find_program(KDM_DPKG dpkg)
if(NOT KDM_DPKG)
  # not a Debian machine: no package to build
  set(kdm_runtime_plugins)
  set(kdm_linked_qt)
endif()

# The Debian package that ships the file of the imported target Qt6::<name>, in <out>.
function(kdm_debian_package_of name out)
  set(${out} "" PARENT_SCOPE)
  get_target_property(location Qt6::${name} IMPORTED_LOCATION_NONE)
  if(NOT location)
    get_target_property(location Qt6::${name} LOCATION)
  endif()
  execute_process(COMMAND ${KDM_DPKG} -S ${location} OUTPUT_VARIABLE owner
                  RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(WARNING "No installed package ships ${location}")
    return()
  endif()
  string(REGEX REPLACE "[:,].*" "" owner "${owner}")
  set(${out} ${owner} PARENT_SCOPE)
endfunction()

set(kdm_linked_packages)
foreach(library IN LISTS kdm_linked_qt)
  kdm_debian_package_of(${library} owner)
  list(APPEND kdm_linked_packages ${owner})
endforeach()

set(kdm_plugin_packages)
foreach(entry IN LISTS kdm_runtime_plugins)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 module)
  list(GET entry 1 plugin)
  find_package(Qt6${plugin} CONFIG QUIET PATHS "${Qt6${module}_DIR}" NO_DEFAULT_PATH)
  if(NOT TARGET Qt6::${plugin})
    message(WARNING "The package cannot name what ships the Qt plugin ${plugin}")
    continue()
  endif()
  kdm_debian_package_of(${plugin} owner)
  list(APPEND kdm_plugin_packages ${owner})
endforeach()
list(REMOVE_DUPLICATES kdm_plugin_packages)
# A plugin shipped with a linked library (the X11 platform in libqt6gui6) would name its package
# twice in Depends, once without the version dpkg-shlibdeps gives it.
if(kdm_linked_packages)
  list(REMOVE_ITEM kdm_plugin_packages ${kdm_linked_packages})
endif()
# adduser: postinst's way to make the user kdm where systemd-sysusers is missing.
list(APPEND kdm_plugin_packages adduser)
list(JOIN kdm_plugin_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

include(CPack)
