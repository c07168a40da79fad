#pragma once
#include <memory>
#include <string>

#include "platform/usb/usb_stack.h"

namespace platform::usb {

// The stack for real cameras, over libusb-1.0. Only a still-image interface
// (class 6) that is the first interface of the first configuration is ever
// claimed; a kernel driver bound to it is detached and re-attached at close.
std::unique_ptr<UsbStack> CreateLibusbStack();

// A plain-words reason for the last failure of a libusb stack (who holds
// the camera, which node lacks permission, why an interface is refused),
// or an empty string: for other stacks, after a success, or when the
// failure has nothing to add to UsbErrorText(lastError()). Set by
// deviceAttrs() (strings unreadable for lack of permission), createPort()
// and allocPipe(). Does not block.
std::string UsbLastErrorReason(const UsbStack& stack);

// Maps a libusb error code (LIBUSB_ERROR_*, 0 for success) to the stack's
// error number.
long UsbErrorFromLibusb(int libusb_error);

}  // namespace platform::usb
