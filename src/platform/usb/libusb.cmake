# SPDX-License-Identifier: GPL-3.0-or-later
# The libusb stack for real cameras.
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/libusb_stack.cpp)
target_link_libraries(platform PRIVATE PkgConfig::LIBUSB)

# The udev rule that gives the logged-in user access to Canon still-image
# devices. udev reads rules from /usr/lib/udev/rules.d and /etc/udev/rules.d,
# not from under /usr/local: set this to an absolute path for a /usr/local
# install (or copy the file by hand, see README).
set(SNAPDECK_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule is installed")
install(FILES ${PROJECT_SOURCE_DIR}/data/udev/70-snapdeck.rules DESTINATION ${SNAPDECK_UDEV_RULES_DIR})
