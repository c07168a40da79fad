# SPDX-License-Identifier: GPL-3.0-or-later
# The program on the libusb stack. Against a camera it needs vcam-umockdev,
# which is built where umockdev is; elsewhere that case reports a skip (77).
snapdeck_process_test(libusb_program_test SOURCES libusb_program_test.cpp LIBS vcam OWN_RUN)
if(TARGET vcam-umockdev)
  target_compile_definitions(libusb_program_test PRIVATE VCAM_UMOCKDEV_BIN="$<TARGET_FILE:vcam-umockdev>"
    PTP_CLIENT_BIN="$<TARGET_FILE:ptp-client>")
  add_dependencies(libusb_program_test vcam-umockdev ptp-client)
else()
  add_test(NAME LibusbProgram.OnTheEmulatedBus
           COMMAND sh -c "echo 'umockdev (libumockdev-dev) is not installed'; exit 77")
  set_tests_properties(LibusbProgram.OnTheEmulatedBus PROPERTIES LABELS process SKIP_RETURN_CODE 77)
endif()
gtest_discover_tests(libusb_program_test
  PROPERTIES LABELS process TIMEOUT 180
  DISCOVERY_TIMEOUT 60
  DISCOVERY_MODE PRE_TEST)
