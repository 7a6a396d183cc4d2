// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "devlib/DeviceTables.h"
#include "devlib/TextConvert.h"
#include "platform/BoardFilter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SimulatedBus.h"
#include "tests/support/TempFile.h"

namespace {

using sim::ExtraInterface;
using sim::Family;

// Exercises finding, connecting to, listing and watching HID boards on a simulated bus. A test
// plugs preset boards, connects through the library and checks the status, the device type, the
// interfaces that joined and sometimes the log. Boards are numbered from 1 in plugging order, and
// a path such as sim:2/1 means interface 1 of board 2, so the order of the Plug calls decides the
// paths expected. The library keeps a reference of its own to the device connected last, which is
// why reference counts and VxDisconnect matter here.
class Discovery : public SimulatedBus {
  protected:
    // Two VX441x boards, serial numbers A1 and B2, each with a further (vendor) interface.
    void PlugTwoBoardsOfOneModel() {
        // The order is relied on by the callers: A1 becomes sim:1 and B2 becomes sim:2, each with
        // interfaces 0 and 1.
        for (const char16_t* serial : {u"A1", u"B2"}) {
            sim::PresetOptions options;
            options.serialNumber = serial;
            options.extraInterfaces = {ExtraInterface::kVendor};
            Plug(Family::kVx441x, options);
        }
    }
};

TEST_F(Discovery, NothingAttached) {
    // The capture has to exist before Connect, since the expected list begins with the very first
    // line the call logs.
    LogCapture log;
    VxStatus status = VXSTATUS_OK;
    EXPECT_EQ(Connect(VXDEV_ANY, 0, 0, &status), nullptr);
    EXPECT_EQ(status, VXSTATUS_DEVICE_NOT_FOUND);
    // The whole log is compared, so both the wording and the order of the steps are fixed. With an
    // empty bus the enumeration ends at index 0 and the device list is still destroyed before the
    // failure is reported.
    const std::vector<std::string> expected = {
        "CON:  ====== Lib Version: 1.0.45.0\r\n",
        "CON:  Connect()\r\n",
        "CON:  CreateMutex()\r\n",
        "CON:  HidD_GetHidGuid()\r\n",
        "CON:  SetupDiGetClassDevs()\r\n",
        "CON:  ------- Device # : 0x0 (0)\r\n",
        "CON:  SetupDiEnumDeviceInterfaces()\r\n",
        "CON:  SetupDiEnumDeviceInterfaces: last device\r\n",
        "CON:  SetupDiDestroyDeviceInfoList()\r\n",
        "CON:  Requested Velisant HID Audio device is not found\r\n",
    };
    EXPECT_EQ(log.Lines(), expected);
}

// Plugs one preset at a time and checks which type the library settles on. The type can differ
// from the family plugged: a VX447x without its signature string is taken for a VX441x.
TEST_F(Discovery, EachFamilyIsFoundAsItsType) {
    struct Case {
        Family family;
        sim::PresetOptions options;
        VxDeviceType type;
        std::uint32_t flags;
    };
    sim::PresetOptions noSignature;
    noSignature.noSignature = true;
    sim::PresetOptions forced;
    // A VX3140 preset given this product ID must connect as a VX441x and carry
    // VXCONNECT_FORCED_441X in its connect flags, which tells it apart from a board recognised in
    // the ordinary way.
    forced.productId = trelvane::kForced441xIds.productId;
    const Case cases[] = {
        {Family::kVx3140, {}, VXDEV_3140, 0},
        {Family::kVx441x, {}, VXDEV_441X, 0},
        {Family::kVx447x, {}, VXDEV_447X, 0},
        {Family::kVx446x, {}, VXDEV_446X, 0},
        {Family::kVx455x, {}, VXDEV_455X, 0},
        {Family::kVx6620, {}, VXDEV_6620, 0},
        // Without string 41 only the rows that do not require it can match.
        {Family::kVx447x, noSignature, VXDEV_441X, 0},
        {Family::kVx455x, noSignature, VXDEV_441X, 0},
        {Family::kVx446x, noSignature, VXDEV_3140, 0},
        {Family::kVx3140, noSignature, VXDEV_3140, 0},
        {Family::kVx3140, forced, VXDEV_441X, VXCONNECT_FORCED_441X},
    };
    for (const Case& c : cases) {
        sim::SimHidSystem::DeviceId id = hid.Plug(sim::MakePresetDevice(c.family, c.options));
        // Starts as a failure so that the check for VXSTATUS_OK proves the call wrote the status.
        VxStatus status = VXSTATUS_DEVICE_NOT_FOUND;
        DevicePtr device = ConnectAny(VXDEV_ANY, &status);
        ASSERT_TRUE(device) << trelvane::DeviceTypeName(c.type);
        EXPECT_EQ(status, VXSTATUS_OK);
        VxHidInterfaceInfo info;
        ASSERT_EQ(device->DeviceGetHidInfo(&info), VXSTATUS_OK);
        EXPECT_EQ(info.deviceType, c.type);
        EXPECT_EQ(info.connectFlags, c.flags);
        EXPECT_EQ(dynamic_cast<VxAudioHidDevice&>(*device).DeviceType(), c.type);
        EXPECT_EQ(trelvane::Utf16ToUtf8(device->DeviceGetPath()),
                  sim::SimHidSystem::InterfacePath(id, 0));
        // The device is let go and its board unplugged before the next case; a board left on the
        // bus could be found in place of the next one.
        device.reset();
        hid.Unplug(id);
    }
}

TEST_F(Discovery, RequestsThatDoNotMatchFindNothing) {
    Plug(Family::kVx441x);
    LogCapture log;
    VxStatus status = VXSTATUS_OK;
    EXPECT_EQ(ConnectAny(VXDEV_6620, &status), nullptr);
    EXPECT_EQ(status, VXSTATUS_DEVICE_NOT_FOUND);
    // The log shows that the board was seen and turned down for its type, not missed by the
    // search.
    EXPECT_TRUE(log.Contains("CON:    DevTypeMatch: 0x0 (0)\r\n"));
    // The vendor ID is the board's own, as the successful connect below shows, so the product ID
    // alone causes the refusal.
    EXPECT_EQ(Connect(VXDEV_ANY, 0x1209, 0x7777, &status), nullptr);
    EXPECT_EQ(status, VXSTATUS_DEVICE_NOT_FOUND);
    EXPECT_TRUE(log.Contains("CON:    ProductIDMatch: 0x0 (0)\r\n"));
    IVxAudioHidDev* device = Connect(VXDEV_441X, 0x1209, 0x0002, &status);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Release(), 1);
    EXPECT_EQ(device->Release(), 0);
}

TEST_F(Discovery, FurtherInterfacesJoinTheDeviceUpToFour) {
    sim::PresetOptions two;
    two.extraInterfaces = {ExtraInterface::kVendor, ExtraInterface::kUnmatched};
    // The board's own interface plus two further ones makes three, and the one of kind kUnmatched
    // counts as well.
    Plug(Family::kVx441x, two);
    DevicePtr device = ConnectAny();
    ASSERT_TRUE(device);
    auto& base = Base(device.get());
    ASSERT_EQ(base.InterfaceCount(), 3);
    VxHidInterfaceInfo info;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(device->DeviceGetHidInfoByIndex(i, &info), VXSTATUS_OK);
        // Only the first interface carries the mutex; the further ones have read handles but a
        // null mutex.
        EXPECT_EQ(info.mutex != nullptr, i == 0) << i;
        EXPECT_NE(info.readHandle, platform::kInvalidHidHandle);
    }
    // Clears the bus for the second half. The first board plugged has number 1, and while present
    // it would be found before the VX3140.
    device.reset();
    hid.Unplug(1);

    sim::PresetOptions four;
    // Four further interfaces and the board's own make five, one more than a device holds.
    four.extraInterfaces.assign(4, ExtraInterface::kVendor);
    Plug(Family::kVx3140, four);
    VxStatus status = VXSTATUS_OK;
    device = ConnectAny(VXDEV_ANY, &status);
    ASSERT_TRUE(device);
    // Running out of room is not a failed connection: the caller gets a usable device with four
    // interfaces together with VXSTATUS_NO_MEMORY. Code that treats a status other than
    // VXSTATUS_OK as "no device" would leak the reference.
    EXPECT_EQ(status, VXSTATUS_NO_MEMORY);
    EXPECT_EQ(Base(device.get()).InterfaceCount(), 4);
}

// An interface whose handles, attributes or capabilities cannot be had is skipped and the
// search goes on: the next device is found; a further interface of the failed one never
// stands in for it; with nothing left the device is not found.
TEST_F(Discovery, AFailingInterfaceIsSkippedAndTheSearchGoesOn) {
    using sim::QueryFault;
    const QueryFault steps[] = {QueryFault::kOpenQuery, QueryFault::kAttributes, QueryFault::kCaps,
                                QueryFault::kOpenWrite, QueryFault::kOpenRead};
    for (QueryFault step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        sim::PresetOptions withFurther;
        withFurther.extraInterfaces = {ExtraInterface::kVendor};
        auto failing = sim::MakePresetDevice(Family::kVx441x, withFurther);
        // The fault is set on interface 0 alone, so the vendor interface stays healthy and could
        // wrongly be picked up by the search.
        failing->FailQuery(step, 0);
        // The failing board goes in first so that the search meets it before the good one.
        const auto failingId = hid.Plug(failing);
        const auto nextId = hid.Plug(sim::MakePresetDevice(Family::kVx3140));

        VxStatus status = VXSTATUS_DEVICE_NOT_FOUND;
        DevicePtr device = ConnectAny(VXDEV_ANY, &status);
        ASSERT_TRUE(device);
        EXPECT_EQ(status, VXSTATUS_OK);
        EXPECT_EQ(Base(device.get()).DeviceType(), VXDEV_3140);
        // The VX3140 has a single interface; a count of 2 would mean that the failed board's
        // vendor interface had joined it.
        EXPECT_EQ(Base(device.get()).InterfaceCount(), 1);
        EXPECT_EQ(trelvane::Utf16ToUtf8(device->DeviceGetPath()),
                  sim::SimHidSystem::InterfacePath(nextId, 0));
        device.reset();

        // With the good board gone only the failing one is left, so the search has to run to its
        // end and report that nothing was found.
        hid.Unplug(nextId);
        LogCapture log;
        EXPECT_EQ(ConnectAny(VXDEV_ANY, &status), nullptr);
        EXPECT_EQ(status, VXSTATUS_DEVICE_NOT_FOUND);
        EXPECT_TRUE(log.Contains("CON:  Requested Velisant HID Audio device is not found\r\n"));
        hid.Unplug(failingId);
    }
}

// Follows the count through two connects. After the first it is 2, and AddRef and Release take it
// to 3 and back. The second connect drops the library's share, leaving 1, so the next AddRef gives
// 2 and the last Release gives 0.
TEST_F(Discovery, DeviceLivesWhileTheCallerHoldsItsReference) {
    Plug(Family::kVx441x);
    VxStatus status = VXSTATUS_OK;
    IVxAudioHidDev* first = VxConnectFirst(&status);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->AddRef(), 3);  // the library's, the caller's and this one
    first->Release();
    IVxAudioHidDev* second = VxConnectFirst(&status);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->AddRef(), 2);  // the second connect dropped the library's reference
    first->Release();
    std::uint8_t value = 0;
    // The first device must still do real work after the library has moved on to the second,
    // because the caller's reference keeps it alive.
    EXPECT_EQ(first->RegisterReadByte(0x10, &value), VXSTATUS_OK);
    EXPECT_EQ(first->Release(), 0);
    // Drops the library's reference to the second device, so the caller's Release below is the
    // last one and returns 0.
    EXPECT_EQ(VxDisconnect(), VXSTATUS_OK);
    EXPECT_EQ(second->Release(), 0);
    // Disconnecting again with no device held is not an error.
    EXPECT_EQ(VxDisconnect(), VXSTATUS_OK);
}

// Records notifications in the order they come. The callback is static because the library takes a
// plain function and a context pointer, and it copies the path into a string so that nothing
// depends on how long the pointer stays valid.
struct Changes {
    std::vector<std::pair<trelvane::DeviceChange, std::u16string>> seen;
    static void Callback(void* context, trelvane::DeviceChange change, const char16_t* path) {
        static_cast<Changes*>(context)->seen.emplace_back(change, path);
    }
};

TEST_F(Discovery, ArrivalAndRemovalNotifications) {
    // A null callback is refused, while unregistering when nothing is registered succeeds.
    EXPECT_EQ(VxRegisterDeviceNotification(nullptr, nullptr), VXSTATUS_INVALID_HANDLE);
    EXPECT_EQ(VxUnregisterDeviceNotification(), VXSTATUS_OK);
    Changes changes;
    ASSERT_EQ(VxRegisterDeviceNotification(&changes, &Changes::Callback), VXSTATUS_OK);
    Plug(Family::kVx441x);
    hid.Unplug(1);
    // Unregistering comes before the second Plug, so that arrival must not be recorded; it would
    // show up as a third entry. It also ends the library's use of the local changes object before
    // that goes out of scope.
    ASSERT_EQ(VxUnregisterDeviceNotification(), VXSTATUS_OK);
    Plug(Family::kVx441x);
    const std::vector<std::pair<trelvane::DeviceChange, std::u16string>> expected = {
        {trelvane::DeviceChange::kArrival, u"sim:1/0"},
        {trelvane::DeviceChange::kRemoval, u"sim:1/0"}};
    EXPECT_EQ(changes.seen, expected);
}

// Each board is a device of its own in the listing: the interface a connection would find it
// on, and its further interfaces, which join their own board only.
TEST_F(Discovery, ListingShowsEachBoardAsADevice) {
    Plug(Family::kVx6620, {});
    sim::PresetOptions extra;
    extra.extraInterfaces = {ExtraInterface::kVendor};
    Plug(Family::kVx441x, extra);
    std::vector<trelvane::InterfaceSummary> interfaces;
    ASSERT_EQ(trelvane::ListInterfaces(interfaces), VXSTATUS_OK);
    ASSERT_EQ(interfaces.size(), 3u);
    EXPECT_EQ(interfaces[0].matchedType, VXDEV_6620);
    EXPECT_EQ(interfaces[0].role, trelvane::InterfaceRole::kDevice);
    EXPECT_EQ(interfaces[1].matchedType, VXDEV_441X);
    EXPECT_EQ(interfaces[1].role, trelvane::InterfaceRole::kDevice);
    // The vendor interface matches no device type by itself; it is listed as a further interface
    // because it sits on the same board as the VX441x.
    EXPECT_EQ(interfaces[2].matchedType, VXDEV_ANY);
    EXPECT_EQ(interfaces[2].role, trelvane::InterfaceRole::kFurther);  // the VX441x's
    EXPECT_EQ(interfaces[2].board, interfaces[1].board);
    EXPECT_NE(interfaces[0].board, interfaces[1].board);
}

// Two boards of one model (same vendor and product ID) are two devices: a connection holds the
// interfaces of its own board only, never the other board's, and the listing shows both.
TEST_F(Discovery, TwoBoardsOfOneModelAreTwoDevices) {
    PlugTwoBoardsOfOneModel();
    DevicePtr device = ConnectAny();
    ASSERT_TRUE(device);
    // Four interfaces are on the bus, but the connection may hold only the two of the board it
    // found.
    EXPECT_EQ(Base(device.get()).InterfaceCount(), 2);
    std::vector<trelvane::InterfaceSummary> interfaces;
    ASSERT_EQ(trelvane::ListInterfaces(interfaces), VXSTATUS_OK);
    ASSERT_EQ(interfaces.size(), 4u);
    const trelvane::InterfaceRole expected[] = {
        trelvane::InterfaceRole::kDevice, trelvane::InterfaceRole::kFurther,
        trelvane::InterfaceRole::kDevice, trelvane::InterfaceRole::kFurther};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(interfaces[i].role, expected[i]) << i;
        // The first two entries belong to A1 and the last two to B2; further interfaces report
        // their board's serial number too.
        EXPECT_EQ(interfaces[i].serialNumber, i < 2 ? u"A1" : u"B2") << i;
    }
}

// A board filter narrows the search to one board, by its USB serial number, by the path of
// any of its interfaces, or by both; the board keeps all its interfaces. Ended, it puts the
// whole system back.
TEST_F(Discovery, ABoardFilterFindsTheBoardAskedFor) {
    PlugTwoBoardsOfOneModel();
    struct Case {
        const char* serial;
        const char* path;
        const char16_t* found;  // nullptr: no device
    };
    // An empty string leaves that criterion out. The path sim:2/1 names a vendor interface and
    // still selects the whole of B2. Serial A1 with path sim:2/0 finds nothing, because the two
    // belong to different boards and both must match.
    const Case cases[] = {
        {"B2", "", u"B2"},        {"", "sim:2/1", u"B2"},     {"", "sim:1/0", u"A1"},
        {"B2", "sim:2/0", u"B2"}, {"A1", "sim:2/0", nullptr}, {"C3", "", nullptr},
        {"", "sim:9/0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " " + c.path);
        // The filter lasts for one pass of the loop, so each case starts unfiltered and the
        // listing after the loop sees the whole bus again.
        platform::BoardFilter filter(c.serial, c.path);
        VxStatus status = VXSTATUS_OK;
        DevicePtr device = ConnectAny(VXDEV_ANY, &status);
        if (c.found == nullptr) {
            EXPECT_FALSE(device);
            EXPECT_EQ(status, VXSTATUS_DEVICE_NOT_FOUND);
            continue;
        }
        ASSERT_TRUE(device);
        EXPECT_EQ(Base(device.get()).InterfaceCount(), 2);
        std::array<char16_t, 32> serial{};
        // The size is given in bytes, not characters: 32 char16_t elements make 64.
        ASSERT_EQ(device->DeviceGetSerialNumberString(serial.data(), sizeof serial), VXSTATUS_OK);
        EXPECT_EQ(std::u16string(serial.data()), c.found);
    }
    // No filter is alive here, so both boards with their two interfaces each must be back.
    std::vector<trelvane::InterfaceSummary> interfaces;
    ASSERT_EQ(trelvane::ListInterfaces(interfaces), VXSTATUS_OK);
    EXPECT_EQ(interfaces.size(), 4u);
}

// Checks that a board whose handles cannot be opened stays in the listing with its type, marked as
// denied, instead of vanishing as it does from a connection's search.
TEST_F(Discovery, ListingMarksADeviceThatMayNotBeOpened) {
    struct Case {
        const char* what;
        std::optional<sim::QueryFault> fault;
        std::optional<std::size_t> faultyInterface;
        std::vector<bool> denied;  // per interface: the device's, then its vendor collection
    };
    const Case cases[] = {
        {"open to all", std::nullopt, std::nullopt, {false, false}},
        {"no writing", sim::QueryFault::kOpenWrite, std::nullopt, {true, false}},
        {"no reading", sim::QueryFault::kOpenRead, std::nullopt, {true, false}},
        // Only interfaces the library could talk to are looked at: the vendor collection's
        // capabilities match no device type.
        {"vendor collection closed", sim::QueryFault::kOpenWrite, 1, {false, false}},
    };
    for (const Case& c : cases) {
        sim::PresetOptions options;
        options.extraInterfaces = {ExtraInterface::kVendor};
        auto device = sim::MakePresetDevice(Family::kVx441x, options);
        // The fault has to be in place before the board is plugged and listed; the first case sets
        // none and serves as the baseline.
        if (c.fault) {
            device->FailQuery(*c.fault, c.faultyInterface);
        }
        const auto id = hid.Plug(device);
        std::vector<trelvane::InterfaceSummary> interfaces;
        ASSERT_EQ(trelvane::ListInterfaces(interfaces), VXSTATUS_OK);
        ASSERT_EQ(interfaces.size(), c.denied.size()) << c.what;
        for (std::size_t i = 0; i < interfaces.size(); ++i) {
            EXPECT_EQ(interfaces[i].accessDenied, c.denied[i]) << c.what << ", interface " << i;
        }
        EXPECT_EQ(interfaces[0].matchedType, VXDEV_441X) << c.what << ": still recognised";
        // Denied access changes the role, not the recognition: the type still matches, but the
        // role becomes kNone because a connection would pass the interface over.
        EXPECT_EQ(interfaces[0].role,
                  c.denied[0] ? trelvane::InterfaceRole::kNone : trelvane::InterfaceRole::kDevice)
            << c.what << ": a connection skips what it cannot open";
        hid.Unplug(id);
    }
}

// A connection to the device on one interface, whatever else is present: the device on that
// interface with its further interfaces, the devices listed before it passed over,
// and none for an interface that is not a device's or is gone.
TEST_F(Discovery, ConnectAtPathTakesTheDeviceOnThatInterface) {
    sim::PresetOptions withFurther;
    withFurther.extraInterfaces = {ExtraInterface::kVendor};
    Plug(Family::kVx441x, withFurther);
    Plug(Family::kVx3140);

    struct Case {
        std::string path;
        VxStatus status;
        VxDeviceType type;
        int interfaces;
    };
    // Board 1 is the VX441x with two interfaces and board 2 the VX3140 with one. Asking for
    // sim:2/0 must pass over board 1, though it comes first. sim:1/1 exists but is a further
    // interface, so it is refused just like the absent sim:9/0. An interface count of 0 means that
    // no device is expected.
    const Case kCases[] = {
        {sim::SimHidSystem::InterfacePath(2, 0), VXSTATUS_OK, VXDEV_3140, 1},
        {sim::SimHidSystem::InterfacePath(1, 0), VXSTATUS_OK, VXDEV_441X, 2},
        {sim::SimHidSystem::InterfacePath(1, 1), VXSTATUS_DEVICE_NOT_FOUND, VXDEV_ANY, 0},
        {"sim:9/0", VXSTATUS_DEVICE_NOT_FOUND, VXDEV_ANY, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        VxStatus status = VXSTATUS_OK;
        DevicePtr device(trelvane::ConnectAtPath(c.path, &status));
        // Gives up the library's reference at once, whether or not the connect succeeded. The
        // queries below then run on a device that only the caller's reference keeps alive.
        VxDisconnect();
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(device != nullptr, c.interfaces != 0);
        if (device) {
            VxHidInterfaceInfo info;
            ASSERT_EQ(device->DeviceGetHidInfo(&info), VXSTATUS_OK);
            EXPECT_EQ(info.deviceType, c.type);
            EXPECT_EQ(Base(device.get()).InterfaceCount(), c.interfaces);
        }
    }
}

// A result of 0 covers a missing file, a null path and a directory alike, so a caller cannot tell
// these apart by the size.
TEST(FileSize, OfAFileAndOfNone) {
    TempFile file(std::string(1234, 'x'));
    std::u16string path = file.Path().u16string();
    EXPECT_EQ(VxGetFileSize(path.c_str()), 1234u);
    EXPECT_EQ(VxGetFileSize(u"/nonexistent/file"), 0u);
    EXPECT_EQ(VxGetFileSize(nullptr), 0u);
    EXPECT_EQ(VxGetFileSize(std::filesystem::temp_directory_path().u16string().c_str()), 0u);
}

TEST(LibraryName, IsTheLockName) {
    EXPECT_EQ(std::u16string(VxGetLibraryName()), u"VxAudioHidLib");
}

}  // namespace
