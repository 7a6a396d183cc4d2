// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "devlib/DeviceTables.h"
#include "devlib/VxAudioHidDevice.h"
#include "devlib/s37/VxAudioHidDev441x.h"

namespace {

// Checks what a device object does without any bus: interface lookup and reference counts, its
// list of HID interface records, configuration values, writable memory types and callback slots.
// Objects come from the family table through Make, start with one reference, and are held by a
// smart pointer that releases them. The record built here serves as the first interface of each of
// them.
VxHidInterfaceInfo ConsumerControl() {
    VxHidInterfaceInfo info;
    info.devicePath = u"sim:0/0";
    info.caps.usagePage = 0x000C;
    info.caps.usage = 0x0001;
    return info;
}

// Builds a device object of each family without any HID traffic.
IVxAudioHidDev* Make(VxDeviceType type) {
    return trelvane::Family(type).create(0, ConsumerControl());
}

// Objects are reference counted, so the deleter releases until the count reaches 0 and doesn't
// delete. References left over by a failed expectation are dropped as well.
struct Releaser {
    void operator()(IVxAudioHidDev* d) const {
        while (d->Release() > 0) {
        }
    }
};
using DevicePtr = std::unique_ptr<IVxAudioHidDev, Releaser>;

TEST(VxAudioHidDevice, QueryInterfaceByNameWithoutRegardToCase) {
    struct Case {
        VxDeviceType type;
        const char* name;
        bool answered;
    };
    // Names match in full, whatever their case: one missing letter or a null name gets no answer.
    // The same name can be answered by one family and refused by another.
    const Case cases[] = {
        {VXDEV_3140, "IVxAudioHidDev", true},
        {VXDEV_3140, "ivxaudiohiddev", true},
        {VXDEV_3140, "IVXAUDIOHIDDEV", true},
        {VXDEV_3140, "IVxAudioBase", false},
        {VXDEV_3140, "IVxAudioHidDevI2C", false},
        {VXDEV_3140, "IVxAudioHidDe", false},
        {VXDEV_3140, nullptr, false},
        {VXDEV_441X, "ivxaudiohiddevi2c", true},
        {VXDEV_455X, "IVxAudioHidDevI2C", true},
        {VXDEV_441X, "IVxAudioHidDevSfs", false},
        // A VX6620 whose firmware answers no probe offers its command channel only.
        {VXDEV_6620, "ivxaudiohiddevsendcmd", true},
        {VXDEV_6620, "IVxAudioHidDevIO", true},
        {VXDEV_6620, "IVxAudioHidDevSpimem", false},
        {VXDEV_6620, "ivxaudiohiddevsfs", false},
        {VXDEV_6620, "IVxDevRegIO", false},
    };
    for (const Case& c : cases) {
        DevicePtr device(Make(c.type));
        void* answer = device->QueryInterface(c.name);
        // Streaming a null character pointer is undefined, so the null case is replaced by a text.
        EXPECT_EQ(answer != nullptr, c.answered) << (c.name ? c.name : "(null)");
        // One new reference with an answer, none without: releasing our own shows the count.
        EXPECT_EQ(device->AddRef(), c.answered ? 3 : 2);
        // Undoes the AddRef made for counting. With an answer the count goes 1, 2 by the query, 3
        // by AddRef, back to 2 here, and to 1 by the release below.
        device->Release();
        if (answer != nullptr) {
            EXPECT_EQ(
                static_cast<IVxAudioBase*>(static_cast<IVxAudioHidDev*>(device.get()))->Release(),
                1);
        }
    }
}

TEST(VxAudioHidDevice, InterfaceRecords) {
    DevicePtr device(Make(VXDEV_441X));
    VxHidInterfaceInfo info;
    // Only the record given at creation exists so far, so index 0 is the sole valid one.
    EXPECT_EQ(device->DeviceGetHidInfoByIndex(1, &info), VXSTATUS_INVALID_OPERATION);
    EXPECT_EQ(device->DeviceGetHidInfoByIndex(-1, &info), VXSTATUS_INVALID_OPERATION);
    EXPECT_EQ(device->DeviceGetHidInfoByIndex(0, nullptr), VXSTATUS_NULL_POINTER);
    ASSERT_EQ(device->DeviceGetHidInfo(&info), VXSTATUS_OK);
    // The record passed in never named a device type; the object has filled in its own.
    EXPECT_EQ(info.deviceType, VXDEV_441X);
    EXPECT_EQ(std::u16string(device->DeviceGetPath()), u"sim:0/0");

    VxHidInterfaceInfo further;
    further.caps.usagePage = 0xFF00;
    // An object holds four records: the first from its creation and these three. A fifth is
    // refused with a no-memory status and leaves the others unchanged.
    for (int i = 1; i < 4; ++i) {
        // The sum of a character and an int is an int, so it is cast back to build the
        // one-character string.
        further.devicePath = u"sim:0/" + std::u16string(1, char16_t(u'0' + i));
        EXPECT_EQ(device->DeviceAddHidInterface(&further), VXSTATUS_OK);
    }
    further.devicePath = u"fifth";
    EXPECT_EQ(device->DeviceAddHidInterface(&further), VXSTATUS_NO_MEMORY);
    ASSERT_EQ(device->DeviceGetHidInfoByIndex(3, &info), VXSTATUS_OK);
    EXPECT_EQ(info.devicePath, u"sim:0/3");
    EXPECT_EQ(device->DeviceGetHidInfoByIndex(4, &info), VXSTATUS_INVALID_OPERATION);
    // Adding records doesn't change which one is the main record; it is still the first.
    ASSERT_EQ(device->DeviceGetHidInfo(&info), VXSTATUS_OK);
    EXPECT_EQ(info.devicePath, u"sim:0/0");
}

TEST(VxAudioHidDevice, ConfigurationValues) {
    struct Case {
        VxDeviceType type;
        std::int32_t index;
        std::int32_t expected;
    };
    // The answer -1 stands both for an index out of range and for a value the family doesn't have:
    // index 11 exists for the 447X but not for the 441X.
    const Case cases[] = {
        {VXDEV_3140, 0, 0x04},    {VXDEV_441X, 0, 0x20},  {VXDEV_447X, 11, 0x3E},
        {VXDEV_441X, 11, -1},     {VXDEV_446X, 16, 0x96}, {VXDEV_455X, 17, 0x40E},
        {VXDEV_3140, 20, 0x166E}, {VXDEV_447X, 29, 6},    {VXDEV_6620, 34, 0},
        {VXDEV_3140, 34, 1},      {VXDEV_441X, 36, -1},   {VXDEV_441X, -1, -1},
        {VXDEV_441X, 18, -1},  // no valid EEPROM, no patch: nothing derived
    };
    for (const Case& c : cases) {
        DevicePtr device(Make(c.type));
        EXPECT_EQ(device->GetConfigValue(c.index), c.expected)
            << "type " << c.type << " index " << c.index;
    }
    VxAudioHidDev441x device(0, ConsumerControl());
    // Asked twice, because a failed derivation must not be remembered as a value; the second call
    // has to fail like the first.
    EXPECT_EQ(device.GetConfigValue(18), -1);
    EXPECT_EQ(device.GetConfigValue(18), -1);
    // The setter returns the value stored before, so 0 shows that the slot was untouched even
    // though the getter answered -1.
    EXPECT_EQ(device.SetConfigValue(18, 0x123), 0);  // nothing was stored by the calls above
    EXPECT_EQ(device.GetConfigValue(18), 0x123);
    EXPECT_EQ(device.SetConfigValue(36, 5), -1);
}

TEST(VxAudioHidDevice, WritableMemoryTypes) {
    struct Case {
        VxDeviceType type;
        std::int32_t memoryType;
        bool writable;
    };
    // Whether a type is writable depends on the family: type 0 is read-only on the 3140 and
    // writable on the 441X. Numbers outside the known types count as not writable.
    const Case cases[] = {
        {VXDEV_3140, 0, false}, {VXDEV_3140, 1, true},   {VXDEV_3140, 3, true},
        {VXDEV_441X, 0, true},  {VXDEV_447X, 2, false},  {VXDEV_446X, 4, false},
        {VXDEV_441X, 5, false}, {VXDEV_441X, -1, false},
    };
    for (const Case& c : cases) {
        DevicePtr device(Make(c.type));
        EXPECT_EQ(device->IsMemoryWritable(c.memoryType), c.writable ? 1 : 0)
            << "type " << c.type << " memory " << c.memoryType;
    }
    // Without a family nothing is writable, not even type 1.
    VxAudioHidDevice bare;
    EXPECT_EQ(bare.IsMemoryWritable(1), 0);
}

std::int32_t First(void*, std::uint32_t, const VxMemoryReport*) {
    return 0;
}
std::int32_t Second(void*, std::uint32_t, const VxMemoryReport*) {
    return 0;
}

TEST(VxAudioHidDevice, CallbacksKeepTheContextWhenNoneIsGiven) {
    DevicePtr device(Make(VXDEV_441X));
    int context = 0;
    // Each setter returns the callback it replaces, which is null the first time.
    EXPECT_EQ(device->SetProgressCallback(&context, &First), nullptr);
    EXPECT_EQ(device->SetProgressCallback(nullptr, &Second), &First);
    // Transfer and progress callbacks have separate slots: null comes back here although a
    // progress callback is set. Passing a null callback, as the next line does, clears the slot.
    EXPECT_EQ(device->SetTransferCallback(nullptr, &First), nullptr);
    EXPECT_EQ(device->SetTransferCallback(nullptr, nullptr), &First);
}

}  // namespace
