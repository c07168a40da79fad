# SPDX-License-Identifier: GPL-3.0-or-later
# snapdeck-cmd, the command port's client. No Qt.
add_executable(snapdeck-cmd ${CMAKE_CURRENT_LIST_DIR}/snapdeck_cmd.cpp ${CMAKE_CURRENT_LIST_DIR}/cmd_plain.cpp)
target_link_libraries(snapdeck-cmd PRIVATE platform)
snapdeck_layer(snapdeck-cmd main)
install(TARGETS snapdeck-cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
