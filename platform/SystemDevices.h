// SPDX-License-Identifier: MIT
#pragma once

// The system's own HID devices for as long as a SystemDevices object lives: the hidraw backend
// on Linux, the HID stack's on Windows, installed as the process's HID backend.
#ifdef _WIN32
#include "platform/winhid/WinHidBackend.h"
namespace platform {
using SystemDevices = winhid::SystemDevices;
}
#else
#include "platform/hidraw/HidrawBackend.h"
namespace platform {
using SystemDevices = hidraw::SystemDevices;
}
#endif
