# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: `make package` (cpack -G DEB in the build folder).
# Its dependencies come from the libraries the programs link
# (dpkg-shlibdeps); the maintainer scripts apply the udev rule.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME snapdeck)
set(CPACK_PACKAGE_VENDOR "The Snapdeck developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SNAPDECK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote control for Canon cameras on a USB cable")
set(CPACK_PACKAGE_DESCRIPTION
    "Snapdeck takes pictures with a Canon digital camera attached by USB, from the\n\
computer or on the camera's own shutter button, and saves them into files. It\n\
shows the live viewfinder and records it as video, lists and changes the\n\
camera's settings, keeps a log, and takes pictures on command from scripts\n\
(snapdeck-cmd). A built-in virtual camera lets you try it without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(NOT SNAPDECK_HOMEPAGE STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SNAPDECK_HOMEPAGE}")
endif()
# F1 and the last picture open through xdg-open; live view to another
# program wants a player.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg | mpv")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
