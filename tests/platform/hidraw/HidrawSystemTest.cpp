// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devlib/Discovery.h"
#include "platform/LastError.h"
#include "platform/hidraw/HidrawBackend.h"
#include "tests/platform/hidraw/FakeNodeSystem.h"
#include "tests/platform/hidraw/RecordedDescriptors.h"
#include "tests/platform/hidraw/TestReports.h"

// The hidraw backend on a system of fake nodes (FakeNodeSystem): everything it does on top of
// udev, the device files and libusb.
namespace {

using namespace platform;
using namespace platform::hidraw;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test_reports::Filled;

// Drives HidrawBackend through its public calls while a FakeNodeSystem beneath it plays the kernel
// and the devices. A test plugs nodes in with Add, opens their interface paths, and compares what
// the backend returns with what the fake was given; removals, refusals and lost events are
// provoked the same way. Notifications arrive on the backend's monitor thread, so those tests
// collect them in a locked list and wait for a count. The later tests also shut a busy backend
// down and run the library's own device listing on top.
Bytes Of(std::span<const std::uint8_t> bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

Bytes StringDescriptor(std::u16string_view text) {
    // The first byte is the length of the whole descriptor and 3 is the type of a string; the text
    // follows as UTF-16, low byte first. "PELO_4410-TEST" has 14 characters, so its length byte is
    // 30. With one byte for the length, text may have at most 126 characters.
    Bytes bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

// The audio device: a consumer control collection the library talks to and a vendor one.
FakeNodeSystem::Node AudioDevice() {
    FakeNodeSystem::Node node;
    node.descriptor = Of(recorded::kAudioDevice);
    // String 41 is what the library later reports as the interface's signature, so the listing
    // test depends on this index and text.
    node.strings[41] = StringDescriptor(u"PELO_4410-TEST");
    // The device answers GET_REPORT for report 5 alone; a request for another ID stalls.
    node.getReports[5] = Filled(33, 0x05, 0x42);
    return node;
}

// A device with a single collection, whose path therefore has no #col suffix. It has no serial
// number and no indexed strings, and its product ID differs from the audio device's.
FakeNodeSystem::Node Keyboard() {
    FakeNodeSystem::Node node;
    node.descriptor = Of(recorded::kBootKeyboard);
    node.vendorId = 0x1209;
    node.productId = 0x0010;
    node.product = "Keyboard";
    node.serial.clear();
    return node;
}

class HidrawSystem : public ::testing::Test {
  protected:
    // The order of the members matters: system_ is declared first, so it is set before backend_
    // wraps the same pointer in a unique_ptr. The fake is destroyed with the backend, and the
    // tests may use system_ until then.
    HidrawSystem() : system_(new FakeNodeSystem), backend_(std::unique_ptr<NodeSystem>(system_)) {}

    // Opens a path that must open. A failure is recorded but does not stop the test, so the
    // invalid handle is still returned.
    HidHandle OpenOk(const std::string& path, HidAccess access) {
        const HidHandle handle = backend_.Open(path, access, false);
        EXPECT_NE(handle, kInvalidHidHandle) << path << ": error " << GetLastError();
        return handle;
    }

    FakeNodeSystem* system_;  // owned by the backend
    HidrawBackend backend_;
};

TEST_F(HidrawSystem, OneInterfacePerCollectionInNodeOrder) {
    // Nodes are added out of order on purpose, as 3, 0, 10, 2. The expected list is in numeric
    // order, with hidraw10 last, where sorting the paths as text would put it before hidraw2.
    system_->Add(3, AudioDevice());
    system_->Add(0, Keyboard());
    FakeNodeSystem::Node broken;
    // Even a descriptor that cannot be parsed must not hide the node: it is listed as one
    // interface with a plain path.
    broken.descriptor = {0xA1, 0x01};  // a collection that never ends
    system_->Add(10, broken);
    FakeNodeSystem::Node offUsb = Keyboard();
    offUsb.usb = false;
    system_->Add(2, offUsb);
    std::vector<std::string> paths;
    ASSERT_TRUE(backend_.EnumerateInterfaces(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw2", "/dev/hidraw3#col1",
                                               "/dev/hidraw3#col2", "/dev/hidraw10"}));
    // The list still holds five paths from the successful call, so the check for an empty one
    // shows that a failure clears it. The fake's ENOMEM becomes ERROR_NOT_ENOUGH_MEMORY.
    system_->FailListing(true);
    EXPECT_FALSE(backend_.EnumerateInterfaces(paths));
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

// The board of an interface is the USB device above its node (the same for every collection
// of the node), or for a device not on USB its HID device; nothing for a path of no node.
TEST_F(HidrawSystem, EachNodeIsTheBoardOfItsCollections) {
    system_->Add(3, AudioDevice());
    // The same IDs, strings and serial number as node 3, so the boards can be told apart only by
    // where the devices sit, not by what they say about themselves.
    system_->Add(4, AudioDevice());
    FakeNodeSystem::Node offUsb = Keyboard();
    offUsb.usb = false;
    system_->Add(2, offUsb);
    const std::string board = backend_.BoardOf("/dev/hidraw3#col1");
    EXPECT_FALSE(board.empty());
    EXPECT_EQ(backend_.BoardOf("/dev/hidraw3#col2"), board);
    EXPECT_NE(backend_.BoardOf("/dev/hidraw4#col1"), board);
    EXPECT_FALSE(backend_.BoardOf("/dev/hidraw2").empty());
    EXPECT_NE(backend_.BoardOf("/dev/hidraw2"), board);
    // An absent node and a malformed path give the same empty answer.
    EXPECT_EQ(backend_.BoardOf("/dev/hidraw7"), "");
    EXPECT_EQ(backend_.BoardOf("not a path"), "");
}

TEST_F(HidrawSystem, EachPathOpensItsCollection) {
    system_->Add(3, AudioDevice());
    system_->Add(0, Keyboard());
    FakeNodeSystem::Node broken;
    broken.descriptor = {0xA1, 0x01};
    system_->Add(10, broken);
    struct Case {
        const char* path;
        bool opens;
        std::uint16_t usagePage;
        std::uint16_t inputLength;
        std::uint16_t outputLength;
        std::uint16_t productId;
    };
    // The suffix must match the number of collections exactly: it is required when a node has
    // several and refused when it has one. The lengths count the report ID byte, so the 37-byte
    // output report of #col1 is its ID and 36 bytes of data.
    const Case cases[] = {
        {"/dev/hidraw0", true, 0x0001, 9, 2, 0x0010},
        {"/dev/hidraw3#col1", true, 0x000C, 33, 37, 0x0002},
        {"/dev/hidraw3#col2", true, 0xFF00, 65, 65, 0x0002},
        {"/dev/hidraw3", false, 0, 0, 0, 0},       // the node has two collections
        {"/dev/hidraw3#col3", false, 0, 0, 0, 0},  // it has no third
        {"/dev/hidraw0#col1", false, 0, 0, 0, 0},  // a node of one collection has no #col1
        {"/dev/hidraw1", false, 0, 0, 0, 0},       // no such node
    };
    for (const Case& c : cases) {
        const HidHandle handle = backend_.Open(c.path, HidAccess::kQuery, false);
        // Stops the test on a mismatch, because the checks below would otherwise work on an
        // invalid handle.
        ASSERT_EQ(handle != kInvalidHidHandle, c.opens) << c.path;
        if (!c.opens) {
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << c.path;
            continue;
        }
        HidCaps caps;
        HidAttributes attributes;
        ASSERT_TRUE(backend_.GetCaps(handle, caps)) << c.path;
        ASSERT_TRUE(backend_.GetAttributes(handle, attributes)) << c.path;
        EXPECT_EQ(caps.usagePage, c.usagePage) << c.path;
        EXPECT_EQ(caps.inputReportLength, c.inputLength) << c.path;
        EXPECT_EQ(caps.outputReportLength, c.outputLength) << c.path;
        EXPECT_EQ(attributes.vendorId, 0x1209) << c.path;
        EXPECT_EQ(attributes.productId, c.productId) << c.path;
        EXPECT_EQ(attributes.versionNumber, 0x0100) << c.path;
        EXPECT_TRUE(backend_.Close(handle));
    }
    // A descriptor the parser refuses: the interface is there, its capabilities are not.
    const HidHandle broken10 = OpenOk("/dev/hidraw10", HidAccess::kQuery);
    HidCaps caps;
    EXPECT_FALSE(backend_.GetCaps(broken10, caps));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
}

TEST_F(HidrawSystem, StringsFromSysfsAndByIndexFromTheDevice) {
    FakeNodeSystem::Node audio = AudioDevice();
    Bytes odd = StringDescriptor(u"MORQ_4470");
    // The full descriptor is 20 bytes long for nine characters. A length of 7 leaves five bytes
    // after the two-byte header, which is two whole characters, "MO", and a stray byte that is
    // dropped.
    odd[0] = 7;  // two characters and a half
    audio.strings[42] = odd;
    audio.strings[43] = {2, 2};  // not a string descriptor
    system_->Add(3, audio);
    FakeNodeSystem::Node offUsb = Keyboard();
    offUsb.usb = false;
    system_->Add(4, offUsb);
    FakeNodeSystem::Node denied = AudioDevice();
    // Only requests to the device itself are refused. The serial number comes from sysfs, so it
    // can still be read on this node.
    denied.denyUsb = true;
    system_->Add(5, denied);
    const HidHandle handle = OpenOk("/dev/hidraw3#col1", HidAccess::kQuery);
    const HidHandle uhid = OpenOk("/dev/hidraw4", HidAccess::kQuery);
    const HidHandle closed = OpenOk("/dev/hidraw5#col1", HidAccess::kQuery);
    struct Case {
        HidHandle handle;
        HidString which;
        std::uint32_t index;
        std::size_t bufferChars;
        std::optional<std::u16string> text;
        ErrorCode error;
    };
    // Text is cut to fit with its terminator: room for five characters gives "VX44". No room at
    // all is ERROR_INSUFFICIENT_BUFFER, and index 256 is refused because a string index is one
    // byte. The node off USB knows its product name from uevent but has no manufacturer and cannot
    // be asked for a string by index.
    const Case cases[] = {
        {handle, HidString::kManufacturer, 0, 127, u"Trelvane Simulated Devices", 0},
        {handle, HidString::kProduct, 0, 127, u"VX441x USB Audio", 0},
        {handle, HidString::kProduct, 0, 5, u"VX44", 0},
        {handle, HidString::kSerialNumber, 0, 127, u"SIM0001", 0},
        {handle, HidString::kIndexed, 41, 127, u"PELO_4410-TEST", 0},
        {handle, HidString::kIndexed, 41, 6, u"PELO_", 0},
        {handle, HidString::kIndexed, 42, 127, u"MO", 0},
        {handle, HidString::kIndexed, 43, 127, std::nullopt, ERROR_GEN_FAILURE},
        {handle, HidString::kIndexed, 44, 127, std::nullopt, ERROR_GEN_FAILURE},  // stalls
        {handle, HidString::kIndexed, 256, 127, std::nullopt, ERROR_INVALID_PARAMETER},
        {handle, HidString::kIndexed, 41, 0, std::nullopt, ERROR_INSUFFICIENT_BUFFER},
        {uhid, HidString::kProduct, 0, 127, u"Keyboard", 0},
        {uhid, HidString::kManufacturer, 0, 127, std::nullopt, ERROR_GEN_FAILURE},
        {uhid, HidString::kIndexed, 41, 127, std::nullopt, ERROR_GEN_FAILURE},
        {closed, HidString::kIndexed, 41, 127, std::nullopt, ERROR_ACCESS_DENIED},
        {closed, HidString::kSerialNumber, 0, 127, u"SIM0001", 0},
    };
    for (const Case& c : cases) {
        // Filled with a visible character so that the terminator must come from the backend; with
        // a zeroed buffer a missing one would go unnoticed.
        std::vector<char16_t> buffer(c.bufferChars, u'#');
        const bool read = backend_.GetString(c.handle, c.which, c.index, buffer);
        ASSERT_EQ(read, c.text.has_value()) << c.index << ": error " << GetLastError();
        if (read) {
            EXPECT_EQ(std::u16string(buffer.data()), *c.text) << c.index;
        } else {
            EXPECT_EQ(GetLastError(), c.error) << c.index;
        }
    }
}

TEST_F(HidrawSystem, EachCollectionReadsItsOwnReportsAndWritesReachTheNode) {
    system_->Add(3, AudioDevice());
    // Every open of the node receives all input reports, so both readers get the same three below
    // and each must pick out those of its own collection.
    const HidHandle consumerIn = OpenOk("/dev/hidraw3#col1", HidAccess::kRead);
    const HidHandle vendorIn = OpenOk("/dev/hidraw3#col2", HidAccess::kRead);
    const HidHandle consumerOut = OpenOk("/dev/hidraw3#col1", HidAccess::kWrite);
    // Exactly the output report length of the first collection, with its report ID 0x04 in front.
    const Bytes request = Filled(37, 0x04, 0x11);
    std::size_t transferred = 0;
    ASSERT_EQ(backend_.StartWrite(consumerOut, request), IoStart::kPending);
    ASSERT_EQ(backend_.WaitIo(consumerOut, 1s, transferred), IoWait::kCompleted);
    EXPECT_EQ(transferred, 37u);
    // TakeOutput does not wait, so the write has to be completed first. The single entry shows
    // that the report reached the node unchanged and once.
    EXPECT_EQ(system_->TakeOutput(3), std::vector<Bytes>{request});

    // Shorter than the collection's input length of 33. The reader is expected to get it padded
    // with zeros to the full length.
    system_->SendInput(3, {0x01, 0x04});            // a button
    // Sent between the two consumer reports so that the consumer's second read has to skip it to
    // reach the answer.
    system_->SendInput(3, Filled(65, 0x10, 0x77));  // the vendor collection's
    system_->SendInput(3, Filled(33, 0x05, 0xA5));  // the answer
    // Larger than either report length and filled with 0xEE, so the zeros expected after the
    // button's two bytes can only have been written by the backend.
    Bytes buffer(80, 0xEE);
    for (const Bytes& expected : {[] {
                                      Bytes b(33, 0);
                                      b[0] = 0x01;
                                      b[1] = 0x04;
                                      return b;
                                  }(),
                                  Filled(33, 0x05, 0xA5)}) {
        ASSERT_EQ(backend_.StartRead(consumerIn, buffer), IoStart::kPending);
        ASSERT_EQ(backend_.WaitIo(consumerIn, 1s, transferred), IoWait::kCompleted);
        // Compares just the transferred part, which also checks the count: both reports must come
        // out as 33 bytes, not as the buffer's 80.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(transferred)),
                  expected);
    }
    ASSERT_EQ(backend_.StartRead(vendorIn, buffer), IoStart::kPending);
    ASSERT_EQ(backend_.WaitIo(vendorIn, 1s, transferred), IoWait::kCompleted);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 65), Filled(65, 0x10, 0x77));

    // Nothing more for the consumer collection: the read times out and is cancelled.
    ASSERT_EQ(backend_.StartRead(consumerIn, buffer), IoStart::kPending);
    // A timeout does not end the read. It stays pending, which is why it is cancelled explicitly
    // afterwards.
    EXPECT_EQ(backend_.WaitIo(consumerIn, 20ms, transferred), IoWait::kTimedOut);
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    backend_.CancelIo(consumerIn);
}

TEST_F(HidrawSystem, HandlesDoOnlyWhatTheyWereOpenedFor) {
    system_->Add(3, AudioDevice());
    const HidHandle query = OpenOk("/dev/hidraw3#col1", HidAccess::kQuery);
    const HidHandle reader = OpenOk("/dev/hidraw3#col1", HidAccess::kRead);
    const HidHandle writer = OpenOk("/dev/hidraw3#col1", HidAccess::kWrite);
    Bytes buffer(64);
    const Bytes request = Filled(37, 0x04, 0);
    std::size_t transferred = 0;
    EXPECT_EQ(backend_.StartWrite(reader, request), IoStart::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(backend_.StartRead(writer, buffer), IoStart::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(backend_.StartWrite(query, request), IoStart::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The handle is valid but no transfer was started on it, so the wait fails with
    // ERROR_INVALID_PARAMETER; ERROR_INVALID_HANDLE is kept for handles that are not open, as
    // after the Close below.
    EXPECT_EQ(backend_.WaitIo(query, 0ms, transferred), IoWait::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Cancelling with nothing pending must leave the handle usable, which the successful Close
    // confirms.
    backend_.CancelIo(query);
    EXPECT_TRUE(backend_.Close(query));
    EXPECT_FALSE(backend_.Close(query));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(HidrawSystem, GetReportGoesThroughTheQueryHandle) {
    system_->Add(3, AudioDevice());
    FakeNodeSystem::Node closed = AudioDevice();
    closed.denyOpen = true;
    system_->Add(4, closed);
    const HidHandle query = OpenOk("/dev/hidraw3#col1", HidAccess::kQuery);
    // Opening for query succeeds even though the device file may not be opened. The refusal shows
    // up only in the report request, which needs the file.
    const HidHandle closedQuery = OpenOk("/dev/hidraw4#col1", HidAccess::kQuery);
    struct Case {
        const char* what;
        HidHandle handle;
        Bytes buffer;
        bool ok;
        ErrorCode error;
        Bytes expected;
    };
    Bytes longer = Filled(40, 0x05, 0);
    Bytes expectedLonger = Filled(33, 0x05, 0x42);
    // The device's answer is 33 bytes, so a 40-byte buffer is expected to end in seven zeros.
    expectedLonger.resize(40, 0);
    // The two unusable report IDs fail differently: 0x07 is passed on to the device, which stalls
    // it, giving ERROR_GEN_FAILURE, while 0x04 is the collection's output report and is refused as
    // an invalid parameter.
    const Case cases[] = {
        {"the answer", query, Filled(33, 0x05, 0), true, 0, Filled(33, 0x05, 0x42)},
        {"a longer buffer: zeros after the answer", query, longer, true, 0, expectedLonger},
        {"a report the device does not answer",
         query,
         Filled(33, 0x07, 0),
         false,
         ERROR_GEN_FAILURE,
         {}},
        {"not an input report of the collection",
         query,
         Filled(33, 0x04, 0),
         false,
         ERROR_INVALID_PARAMETER,
         {}},
        {"no buffer", query, Bytes{}, false, ERROR_INVALID_PARAMETER, {}},
        {"a node this user may not open",
         closedQuery,
         Filled(33, 0x05, 0),
         false,
         ERROR_ACCESS_DENIED,
         {}},
    };
    for (const Case& c : cases) {
        // Works on a copy, since the call writes into the buffer and the table is const.
        Bytes buffer = c.buffer;
        ASSERT_EQ(backend_.GetInputReport(c.handle, buffer), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(buffer, c.expected) << c.what;
        } else {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
    }
}

TEST_F(HidrawSystem, ANodeTheUserMayNotOpenCanStillBeQueried) {
    FakeNodeSystem::Node closed = AudioDevice();
    closed.denyOpen = true;
    system_->Add(3, closed);
    // Reading and writing need the device file, so here the refusal already comes from Open.
    for (HidAccess access : {HidAccess::kWrite, HidAccess::kRead}) {
        EXPECT_EQ(backend_.Open("/dev/hidraw3#col1", access, true), kInvalidHidHandle);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // The capabilities come from the descriptor in sysfs, so they can be had without permission
    // for the device file.
    const HidHandle query = OpenOk("/dev/hidraw3#col1", HidAccess::kQuery);
    HidCaps caps;
    EXPECT_TRUE(backend_.GetCaps(query, caps));
}

TEST_F(HidrawSystem, AfterARemovalEveryCallOnItsHandlesFailsAsNotConnected) {
    system_->Add(3, AudioDevice());
    const HidHandle query = OpenOk("/dev/hidraw3#col1", HidAccess::kQuery);
    const HidHandle reader = OpenOk("/dev/hidraw3#col1", HidAccess::kRead);
    const HidHandle writer = OpenOk("/dev/hidraw3#col1", HidAccess::kWrite);
    Bytes buffer(64);
    std::size_t transferred = 0;
    // Started before the removal, so that the device leaves with a read under way. The hang-up
    // must end the wait with an error well within its second, not let it time out.
    ASSERT_EQ(backend_.StartRead(reader, buffer), IoStart::kPending);
    system_->Remove(3);
    EXPECT_EQ(backend_.WaitIo(reader, 1s, transferred), IoWait::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // The device comes back under the same node: old handles stay dead, new ones work.
    system_->Add(3, AudioDevice());
    HidAttributes attributes;
    HidCaps caps;
    std::array<char16_t, 8> text{};
    // The node number is in use again, so a check by number alone would take these handles for
    // live ones. The fake gives the new device other folders, which is a way to tell the two
    // apart.
    EXPECT_FALSE(backend_.GetAttributes(query, attributes));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(backend_.GetCaps(query, caps));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(backend_.GetString(query, HidString::kProduct, 0, text));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(backend_.GetInputReport(query, buffer));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(backend_.StartRead(reader, buffer), IoStart::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(backend_.StartWrite(writer, Filled(37, 0x04, 0)), IoStart::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // Only the old handles are dead: the same path opens anew and reaches the new device.
    const HidHandle again = OpenOk("/dev/hidraw3#col1", HidAccess::kQuery);
    EXPECT_TRUE(backend_.GetAttributes(again, attributes));
}

// Collects notifications from the monitor thread.
class Notifications {
  public:
    HidChangeCallback Callback() {
        return [this](HidChange change, const std::string& path) {
            // Runs on the monitor thread while the test may be looking at the list in WaitFor,
            // hence the lock.
            std::lock_guard lock(mutex_);
            seen_.push_back({change, path});
            arrived_.notify_all();
        };
    }
    // Waits until `count` notifications came (or a few seconds passed).
    std::vector<PathChange> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The count is the total since the start, not the number of new ones. On a timeout
        // whatever has come is returned, so a missing notification shows as a failed comparison
        // and not as a hang.
        arrived_.wait_for(lock, 5s, [&] { return seen_.size() >= count; });
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<PathChange> seen_;
};

constexpr HidChange kIn = HidChange::kArrival;
constexpr HidChange kOut = HidChange::kRemoval;

TEST_F(HidrawSystem, ArrivalsAndRemovalsCarryTheInterfacePaths) {
    system_->Add(0, Keyboard());  // present before: no notification
    Notifications seen;
    ASSERT_NE(backend_.RegisterNotifications(seen.Callback()), 0u);
    system_->Add(3, AudioDevice());
    // Waits for both arrivals before unplugging; otherwise the folders could be gone before the
    // monitor has looked at the arrival, and it might never be reported.
    ASSERT_EQ(seen.WaitFor(2).size(), 2u);
    system_->Remove(3);  // its folders are gone by the time the removal is looked at
    system_->Remove(0);
    // The removal of hidraw0 is expected although its arrival was never announced, so the backend
    // must already know the nodes that were present when the registration was made.
    const std::vector<PathChange> expected = {
        {kIn, "/dev/hidraw3#col1"},  {kIn, "/dev/hidraw3#col2"}, {kOut, "/dev/hidraw3#col1"},
        {kOut, "/dev/hidraw3#col2"}, {kOut, "/dev/hidraw0"},
    };
    EXPECT_EQ(seen.WaitFor(expected.size()), expected);
}

TEST_F(HidrawSystem, LostEventsAreMadeUpForFromTheNodesPresent) {
    system_->Add(0, Keyboard());
    Notifications seen;
    ASSERT_NE(backend_.RegisterNotifications(seen.Callback()), 0u);
    // The events of a removal and then an arrival are lost. The monitor may look at the nodes
    // present between the two (a wake-up left from before can come at any time), so the
    // removal comes first: in every case it is reported before the arrival.
    system_->DropEvents(true);
    system_->Remove(0);
    system_->Add(3, AudioDevice());
    // This wakes the monitor and makes the fake report a loss instead of the two events, so the
    // notifications below can only come from comparing the nodes present with those known before.
    system_->DropEvents(false);
    const std::vector<PathChange> expected = {
        {kOut, "/dev/hidraw0"}, {kIn, "/dev/hidraw3#col1"}, {kIn, "/dev/hidraw3#col2"}};
    EXPECT_EQ(seen.WaitFor(expected.size()), expected);
}

TEST_F(HidrawSystem, NoCallAfterUnregisteringAndACallbackMayUnregisterItself) {
    Notifications kept;
    ASSERT_NE(backend_.RegisterNotifications(kept.Callback()), 0u);
    HidNotificationId self = 0;
    int selfCalls = 0;
    // The callback reads self by reference. That works because nothing is plugged in until the
    // assignment is done.
    self = backend_.RegisterNotifications([&](HidChange, const std::string&) {
        ++selfCalls;
        // Called from within the notification itself, so unregistering must not wait for the
        // running callback to return: it would wait for itself.
        EXPECT_TRUE(backend_.UnregisterNotifications(self));
    });
    ASSERT_NE(self, 0u);
    std::atomic<int> goneCalls{0};
    const HidNotificationId gone =
        backend_.RegisterNotifications([&](HidChange, const std::string&) { ++goneCalls; });
    ASSERT_TRUE(backend_.UnregisterNotifications(gone));
    system_->Add(3, AudioDevice());
    system_->Add(4, Keyboard());
    // Two collections of node 3 and the keyboard make three. Waiting for the last of them ensures
    // that the other callbacks had their chance to be called wrongly.
    EXPECT_EQ(kept.WaitFor(3).size(), 3u);
    // Node 3 alone causes two notifications, so a single call shows that the removal took effect
    // before the second one.
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(goneCalls, 0);
}

TEST_F(HidrawSystem, AMonitorThatCannotStartIsReported) {
    system_->FailWatching(true);
    EXPECT_EQ(backend_.RegisterNotifications([](HidChange, const std::string&) {}), 0u);
    EXPECT_EQ(GetLastError(), ErrorFromErrno(EMFILE));
    system_->FailWatching(false);
    // A failed start must not stick: the next registration tries again and succeeds.
    EXPECT_NE(backend_.RegisterNotifications([](HidChange, const std::string&) {}), 0u);
}

TEST_F(HidrawSystem, AStormOfEventsEndsWithoutHangingOnShutdown) {
    // Uses a system and a backend of its own, since the test has to destroy the backend while it
    // is busy. The backend owns the system, so this pointer is dead after the reset below.
    auto* system = new FakeNodeSystem;
    auto backend = std::make_unique<HidrawBackend>(std::unique_ptr<NodeSystem>(system));
    std::atomic<std::size_t> calls{0};
    ASSERT_NE(backend->RegisterNotifications([&](HidChange, const std::string&) {
        ++calls;
        // At 10 microseconds or more for each call, delivering all 100000 events would take at
        // least a second, which leaves time for the shutdown to come in the middle.
        std::this_thread::sleep_for(10us);  // a slow receiver
    }),
              0u);
    system->QueueStorm(50000);
    // Waits for the first call so that the shutdown meets a monitor in full delivery and not one
    // that has yet to start.
    while (calls.load() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    const auto start = std::chrono::steady_clock::now();
    backend.reset();  // most events still queued
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The 50000 pairs are 100000 events. Fewer calls than that show that the rest were abandoned
    // at shutdown and not delivered first.
    EXPECT_LT(calls.load(), 100000u);
}

TEST_F(HidrawSystem, TheLibraryListsTheDeviceThroughTheBackend) {
    system_->Add(3, AudioDevice());
    FakeNodeSystem::Node closed = AudioDevice();
    closed.productId = 0x0003;
    // The library must still list this device, recognised by what can be read without opening it,
    // and mark it as denied.
    closed.denyOpen = true;
    system_->Add(1, closed);
    system_->Add(0, Keyboard());
    SetHidBackend(&backend_);
    std::vector<trelvane::InterfaceSummary> interfaces;
    const VxStatus status = trelvane::ListInterfaces(interfaces);
    // Taken back before the first assertion that can leave the test; otherwise a failure would
    // leave the global backend pointing into a destroyed fixture.
    SetHidBackend(nullptr);
    ASSERT_EQ(status, VXSTATUS_OK);
    // One interface of the keyboard and two of each audio device. The loop below indexes rows by
    // this size, so a different count has to stop the test here.
    ASSERT_EQ(interfaces.size(), 5u);
    struct Row {
        const char* path;
        VxDeviceType type;
        trelvane::InterfaceRole role;
        bool denied;
    };
    // The denied device keeps its matched type but gets no role, and accessDenied is set only on
    // the collection that matched. On the accessible device the matching collection is the device
    // itself and its vendor collection a further interface.
    const Row rows[] = {
        {"/dev/hidraw0", VXDEV_ANY, trelvane::InterfaceRole::kNone, false},
        {"/dev/hidraw1#col1", VXDEV_441X, trelvane::InterfaceRole::kNone, true},
        {"/dev/hidraw1#col2", VXDEV_ANY, trelvane::InterfaceRole::kNone, false},
        {"/dev/hidraw3#col1", VXDEV_441X, trelvane::InterfaceRole::kDevice, false},
        {"/dev/hidraw3#col2", VXDEV_ANY, trelvane::InterfaceRole::kFurther, false},
    };
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        EXPECT_EQ(interfaces[i].path, rows[i].path);
        EXPECT_TRUE(interfaces[i].readable) << rows[i].path;
        EXPECT_EQ(interfaces[i].matchedType, rows[i].type) << rows[i].path;
        EXPECT_EQ(interfaces[i].role, rows[i].role) << rows[i].path;
        EXPECT_EQ(interfaces[i].accessDenied, rows[i].denied) << rows[i].path;
    }
    // Row 3 is /dev/hidraw3#col1, and the text is string 41 of the fake device, so the listing
    // really did ask the device for it.
    EXPECT_EQ(interfaces[3].signature, u"PELO_4410-TEST");
}

TEST_F(HidrawSystem, EveryCollectionHandsOutTheNodesWholeDescriptor) {
    system_->Add(3, AudioDevice());
    system_->Add(0, Keyboard());
    struct Case {
        const char* path;
        Bytes descriptor;
    };
    // Both collections of node 3 expect the same bytes: the descriptor is not cut down to the part
    // that belongs to the opened collection.
    const Case cases[] = {
        {"/dev/hidraw0", Of(recorded::kBootKeyboard)},
        {"/dev/hidraw3#col1", Of(recorded::kAudioDevice)},
        {"/dev/hidraw3#col2", Of(recorded::kAudioDevice)},
    };
    for (const Case& c : cases) {
        const HidHandle handle = OpenOk(c.path, HidAccess::kQuery);
        Bytes descriptor;
        EXPECT_TRUE(backend_.GetReportDescriptor(handle, descriptor)) << c.path;
        EXPECT_EQ(descriptor, c.descriptor) << c.path;
    }
    // Opened before the removal, so the failure below concerns a handle that was good and whose
    // device has left, not a path that could not be opened.
    const HidHandle gone = OpenOk("/dev/hidraw0", HidAccess::kQuery);
    system_->Remove(0);
    Bytes descriptor;
    EXPECT_FALSE(backend_.GetReportDescriptor(gone, descriptor));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

}  // namespace
