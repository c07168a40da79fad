# SPDX-License-Identifier: GPL-3.0-or-later
# Run at install time: fills the manual pages in for the install prefix and
# installs them compressed, as man and Debian expect.
if(IS_ABSOLUTE "${SNAPDECK_UDEV_RULES_DIR}")
  set(SNAPDECK_UDEV_RULE "${SNAPDECK_UDEV_RULES_DIR}/70-snapdeck.rules")
else()
  set(SNAPDECK_UDEV_RULE "${CMAKE_INSTALL_PREFIX}/${SNAPDECK_UDEV_RULES_DIR}/70-snapdeck.rules")
endif()
set(SNAPDECK_DATADIR "${CMAKE_INSTALL_PREFIX}/${SNAPDECK_DATADIR_REL}")
set(SNAPDECK_DOCDIR "${CMAKE_INSTALL_PREFIX}/${SNAPDECK_DOCDIR_REL}")
set(SNAPDECK_COMPLETIONDIR "${CMAKE_INSTALL_PREFIX}/${SNAPDECK_COMPLETIONDIR_REL}")
set(SNAPDECK_LIBEXECDIR "${CMAKE_INSTALL_PREFIX}/${SNAPDECK_LIBEXECDIR_REL}")
set(SNAPDECK_USER_UNITDIR "${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
# A folder of this install's own: installs may run side by side.
string(RANDOM LENGTH 12 run)
set(SNAPDECK_MAN_WORK "${SNAPDECK_MAN_WORK}/${run}")
file(MAKE_DIRECTORY "${SNAPDECK_MAN_WORK}")
foreach(page snapdeck.1 snapdeck-cmd.1)
  configure_file("${SNAPDECK_MAN_SOURCE}/${page}" "${SNAPDECK_MAN_WORK}/${page}" @ONLY)
  execute_process(COMMAND "${GZIP}" -9nf "${SNAPDECK_MAN_WORK}/${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Cannot compress the manual page ${page}")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${SNAPDECK_MANDIR}/man1" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${SNAPDECK_MAN_WORK}/${page}.gz")
endforeach()
file(REMOVE_RECURSE "${SNAPDECK_MAN_WORK}")
