// SPDX-License-Identifier: MIT
// The Windows HID backend on a stand-in for the system's SetupAPI, HID.DLL and overlapped
// transfers: what the backend asks the system, and what it makes of the answers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devlib/Discovery.h"
#include "platform/LastError.h"
#include "platform/winhid/WinHidApi.h"  // windows.h: after the project's other headers
#include "platform/winhid/WinHidBackend.h"

namespace {

using platform::HidAccess;
using platform::HidString;
using platform::IoStart;
using platform::IoWait;
using platform::winhid::ApiWait;
using platform::winhid::WinHidApi;

// One HID interface as the system would show it.
struct FakeInterface {
    std::wstring path;
    // Interfaces of one board carry the same text here, and that is how the tests tell which
    // belong together.
    std::wstring board;
    USHORT vendorId = 0x1209;
    USHORT productId = 0x0002;
    HIDP_CAPS caps{};
    // String index to text. An index that is not here is a string the device lacks, and GetString
    // fails for it.
    std::map<ULONG, std::wstring> indexed;
    std::wstring serial;
    std::deque<std::vector<std::uint8_t>> inputs;  // what reads will bring
    // Filled when a write is started, not when it is waited for.
    std::vector<std::vector<std::uint8_t>> written;
    // Only Wait looks at this, so a transfer on an unplugged interface still starts and fails
    // later.
    DWORD failure = ERROR_SUCCESS;  // once set (1167: unplugged), every transfer ends with it
};

// The system's answers, from a table of interfaces; each call it receives is noted.
class FakeApi final : public WinHidApi {
  public:
    // Guards interfaces and calls between the test and the backend's callers on other threads. A
    // test that changes interfaces while notifications are registered has to hold it.
    std::mutex mutex;
    std::vector<FakeInterface> interfaces;
    // Holds what Open, GetString, GetInputReport and Cancel note, in order. The other calls leave
    // no entry, so the tests can compare the whole list or its last entry.
    std::vector<std::string> calls;
    // Goes up in Open and down in Close; 0 at the end of a test shows that the backend closed all
    // it opened.
    int open = 0;

    // Takes no lock itself, because BoardInstance calls it with the mutex held and std::mutex
    // cannot be locked twice by one thread. The reference holds only until the interfaces vector
    // changes.
    FakeInterface& At(const std::wstring& path) {
        for (FakeInterface& i : interfaces) {
            if (i.path == path) {
                return i;
            }
        }
        throw std::out_of_range("no such interface");
    }

    bool EnumerateInterfaces(std::vector<std::wstring>& paths) override {
        std::lock_guard lock(mutex);
        paths.clear();
        for (const FakeInterface& i : interfaces) {
            paths.push_back(i.path);
        }
        return true;
    }

    std::wstring BoardInstance(const std::wstring& path) override {
        std::lock_guard lock(mutex);
        return At(path).board;
    }

    // Hands out a new Transfer as the opaque interface, so each opening has its own pending state
    // even on the same path. The Transfer points into the interfaces vector, which must therefore
    // not change while it is used. Access is noted as a decimal number.
    Interface Open(const std::wstring& path, DWORD access) override {
        std::lock_guard lock(mutex);
        calls.push_back("open " + std::to_string(access));
        for (FakeInterface& i : interfaces) {
            if (i.path == path) {
                ++open;
                return new Transfer{&i};
            }
        }
        error_ = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }

    // Frees the Transfer without noting anything or ending a pending transfer; cancelling first is
    // the backend's part, and a test checks for it.
    void Close(Interface item) override {
        std::lock_guard lock(mutex);
        --open;
        delete Of(item);
    }

    bool GetAttributes(Interface item, HIDD_ATTRIBUTES& attributes) override {
        attributes.VendorID = Of(item)->device->vendorId;
        attributes.ProductID = Of(item)->device->productId;
        attributes.VersionNumber = 0x0100;
        return true;
    }

    bool GetCaps(Interface item, HIDP_CAPS& caps) override {
        caps = Of(item)->device->caps;
        return true;
    }

    bool GetString(Interface item, HidString which, ULONG index, void* buffer,
                   ULONG bytes) override {
        std::lock_guard lock(mutex);
        FakeInterface& device = *Of(item)->device;
        calls.push_back("string " + std::to_string(static_cast<int>(which)) + " " +
                        std::to_string(index) + " " + std::to_string(bytes));
        // The serial number ignores the index, and an indexed string is looked up below. Any other
        // kind, like an empty text, ends in ERROR_GEN_FAILURE.
        const std::wstring* text = which == HidString::kSerialNumber ? &device.serial : nullptr;
        if (which == HidString::kIndexed && device.indexed.contains(index)) {
            text = &device.indexed.at(index);
        }
        if (text == nullptr || text->empty()) {
            error_ = ERROR_GEN_FAILURE;
            return false;
        }
        // Copies the terminator along if there is room and otherwise cuts the text at bytes,
        // leaving it unterminated.
        std::memcpy(buffer, text->c_str(),
                    std::min<std::size_t>(bytes, (text->size() + 1) * sizeof(wchar_t)));
        return true;
    }

    bool GetInputReport(Interface item, std::uint8_t* buffer, ULONG bytes) override {
        std::lock_guard lock(mutex);
        FakeInterface& device = *Of(item)->device;
        // Noted before the copy below, which overwrites the report ID the caller put in buffer[0].
        calls.push_back("get-report " + std::to_string(buffer[0]) + " " + std::to_string(bytes));
        if (device.inputs.empty()) {
            error_ = ERROR_GEN_FAILURE;
            return false;
        }
        // Takes the next queued input whatever its ID, from the same queue that reads use. The
        // smaller of the two sizes keeps the copy inside both buffers.
        std::memcpy(buffer, device.inputs.front().data(),
                    std::min<std::size_t>(bytes, device.inputs.front().size()));
        device.inputs.pop_front();
        return true;
    }

    bool StartWrite(Interface item, const std::uint8_t* report, DWORD bytes) override {
        std::lock_guard lock(mutex);
        Transfer& t = *Of(item);
        t.device->written.emplace_back(report, report + bytes);
        t.pending = Transfer::kWrite;
        t.bytes = bytes;
        return true;
    }

    // Only remembers where the report is to go. Wait fills the buffer, so it has to stay valid
    // until the read completes or is cancelled.
    bool StartRead(Interface item, std::uint8_t* buffer, DWORD bytes) override {
        std::lock_guard lock(mutex);
        Transfer& t = *Of(item);
        t.pending = Transfer::kRead;
        t.buffer = buffer;
        t.bytes = bytes;
        return true;
    }

    // Decides how the transfer ends without ever sleeping. A set failure comes first, even when
    // input is queued; then a read with an empty queue times out and stays pending, while a write
    // completes with all its bytes.
    ApiWait Wait(Interface item, DWORD /*milliseconds*/, DWORD& moved) override {
        std::lock_guard lock(mutex);
        Transfer& t = *Of(item);
        moved = 0;
        if (t.device->failure != ERROR_SUCCESS) {
            error_ = t.device->failure;
            return ApiWait::kFailed;
        }
        if (t.pending == Transfer::kRead) {
            if (t.device->inputs.empty()) {
                return ApiWait::kTimedOut;
            }
            // Copied out because pop_front destroys the queued report.
            const std::vector<std::uint8_t> report = t.device->inputs.front();
            t.device->inputs.pop_front();
            // A queued report of 2 bytes read into a 33-byte buffer moves 2; a longer one is cut
            // to what was asked for.
            moved = static_cast<DWORD>(std::min<std::size_t>(report.size(), t.bytes));
            std::memcpy(t.buffer, report.data(), moved);
        } else {
            moved = t.bytes;
        }
        t.pending = Transfer::kNone;
        return ApiWait::kCompleted;
    }

    void Cancel(Interface item) override {
        std::lock_guard lock(mutex);
        calls.push_back("cancel");
        Of(item)->pending = Transfer::kNone;
    }

    void WaitForChange(DWORD milliseconds) override {
        // Waits on a mutex of its own, so the other calls can go on meanwhile.
        std::unique_lock lock(changeMutex_);
        // The flag keeps a Wake that came before the wait: the predicate is then true at once. It
        // is cleared afterwards so that one Wake ends one wait.
        changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return woken_; });
        woken_ = false;
    }

    void Wake() override {
        std::lock_guard lock(changeMutex_);
        woken_ = true;
        changed_.notify_all();
    }

    // Successful calls do not reset the error, so it means something only right after a failed
    // one.
    DWORD LastError() override { return error_; }

  private:
    // What one opened interface is busy with. There is room for a single transfer; starting
    // another would overwrite it, which is why the backend must refuse the second.
    struct Transfer {
        FakeInterface* device;
        enum { kNone, kRead, kWrite } pending = kNone;
        std::uint8_t* buffer = nullptr;
        DWORD bytes = 0;
    };
    static Transfer* Of(Interface item) { return static_cast<Transfer*>(item); }

    DWORD error_ = ERROR_SUCCESS;
    std::mutex changeMutex_;
    std::condition_variable changed_;
    bool woken_ = false;
};

// A VX441x-like interface of the simulator's kind: consumer page, 33-byte input and 37-byte
// output reports, its signature at string index 41.
FakeInterface Vx441xInterface(const std::wstring& path, const std::wstring& board) {
    FakeInterface i;
    i.path = path;
    i.board = board;
    i.caps.UsagePage = 0x000C;
    i.caps.Usage = 0x0001;
    i.caps.InputReportByteLength = 33;
    i.caps.OutputReportByteLength = 37;
    i.caps.NumberLinkCollectionNodes = 1;
    i.indexed[41] = L"PELO_4410-SIM";
    i.serial = L"SN\u00DC1";
    return i;
}

// A backend over three interfaces on two boards: the first two share A1, the third is on B2. The
// backend owns the FakeApi, and api is a plain pointer for the tests to look into it.
struct Fixture {
    FakeApi* api;
    platform::winhid::WinHidBackend backend;

    Fixture() : Fixture(std::make_unique<FakeApi>()) {}
    // Members are initialised in the order they are declared, so api has to stay before backend:
    // it takes the address before the move empties fake.
    explicit Fixture(std::unique_ptr<FakeApi> fake) : api(fake.get()), backend(std::move(fake)) {
        api->interfaces.push_back(Vx441xInterface(L"\\\\?\\hid#vid_1209&pid_0002&mi_00#7&1&0#{hid}",
                                                  L"USB\\VID_1209&PID_0002\\A1"));
        api->interfaces.push_back(Vx441xInterface(L"\\\\?\\hid#vid_1209&pid_0002&mi_01#7&2&0#{hid}",
                                                  L"USB\\VID_1209&PID_0002\\A1"));
        api->interfaces.push_back(Vx441xInterface(L"\\\\?\\hid#vid_1209&pid_0002&mi_00#8&1&0#{hid}",
                                                  L"USB\\VID_1209&PID_0002\\B2"));
    }
};

TEST(WinHidBackend, InterfacesNameTheirBoardAndAnswerWithTheirIdentity) {
    Fixture f;
    std::vector<std::string> paths;
    ASSERT_TRUE(f.backend.EnumerateInterfaces(paths));
    ASSERT_EQ(paths.size(), 3U);
    EXPECT_EQ(paths[0], "\\\\?\\hid#vid_1209&pid_0002&mi_00#7&1&0#{hid}");
    // mi_00 and mi_01 of A1 count as one board; the third interface has the same vendor and
    // product IDs but another board, so the IDs alone must not decide.
    EXPECT_EQ(f.backend.BoardOf(paths[0]), f.backend.BoardOf(paths[1]));
    EXPECT_NE(f.backend.BoardOf(paths[0]), f.backend.BoardOf(paths[2]));

    const platform::HidHandle query = f.backend.Open(paths[0], HidAccess::kQuery, true);
    ASSERT_NE(query, platform::kInvalidHidHandle);
    platform::HidAttributes attributes;
    ASSERT_TRUE(f.backend.GetAttributes(query, attributes));
    EXPECT_EQ(attributes.vendorId, 0x1209);
    EXPECT_EQ(attributes.productId, 0x0002);
    platform::HidCaps caps;
    ASSERT_TRUE(f.backend.GetCaps(query, caps));
    EXPECT_EQ(caps.usagePage, 0x000C);
    EXPECT_EQ(caps.inputReportLength, 33);
    EXPECT_EQ(caps.outputReportLength, 37);

    // The signature at index 41, in a buffer the system may fill but for its last element; a
    // buffer larger than HID.DLL takes is offered as 4093 bytes.
    std::vector<char16_t> small(20, u'x');
    // Twenty elements are 40 bytes; without the last one 38 are offered, as the call list below
    // shows. The signature needs 14 elements with its terminator, and the x's around it would show
    // if that were missing.
    ASSERT_TRUE(f.backend.GetString(query, HidString::kIndexed, 41, small));
    EXPECT_EQ(std::u16string(small.data()), u"PELO_4410-SIM");
    std::vector<char16_t> large(4000);
    ASSERT_TRUE(f.backend.GetString(query, HidString::kSerialNumber, 0, large));
    EXPECT_EQ(std::u16string(large.data()), u"SN\u00DC1");
    // Query access is passed on as 0. A string entry gives the kind, the index and the bytes
    // offered; the 8000-byte buffer appears as 4093.
    EXPECT_EQ(f.api->calls,
              (std::vector<std::string>{"open 0", "string 3 41 38", "string 2 0 4093"}));

    // A string the device does not have fails with the system's error.
    EXPECT_FALSE(f.backend.GetString(query, HidString::kIndexed, 7, small));
    EXPECT_EQ(platform::GetLastError(), ERROR_GEN_FAILURE);

    EXPECT_TRUE(f.backend.Close(query));
    EXPECT_EQ(f.api->open, 0);
    // FakeApi::GetCaps cannot fail, so this refusal is the backend's own check of the closed
    // handle.
    EXPECT_FALSE(f.backend.GetCaps(query, caps));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);

    EXPECT_EQ(f.backend.Open("\\\\?\\hid#gone", HidAccess::kRead, true),
              platform::kInvalidHidHandle);
    EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinHidBackend, TransfersOneAtATimeWithTheSystemsErrors) {
    Fixture f;
    const std::string path = "\\\\?\\hid#vid_1209&pid_0002&mi_00#7&1&0#{hid}";
    const platform::HidHandle writer = f.backend.Open(path, HidAccess::kWrite, true);
    const platform::HidHandle reader = f.backend.Open(path, HidAccess::kRead, true);
    ASSERT_NE(writer, platform::kInvalidHidHandle);
    // These are GENERIC_WRITE (0x40000000) and GENERIC_READ (0x80000000) in decimal, one opening
    // for each direction.
    EXPECT_EQ(f.api->calls, (std::vector<std::string>{"open 1073741824", "open 2147483648"}));

    // A write is pending until it is waited for; a second one meanwhile is refused as busy.
    const std::vector<std::uint8_t> report{0x01, 0xAA, 0xBB};
    ASSERT_EQ(f.backend.StartWrite(writer, report), IoStart::kPending);
    // FakeApi would accept a second write, so the refusal must come from the backend.
    EXPECT_EQ(f.backend.StartWrite(writer, report), IoStart::kFailed);
    EXPECT_EQ(platform::GetLastError(), ERROR_BUSY);
    std::size_t moved = 0;
    EXPECT_EQ(f.backend.WaitIo(writer, std::chrono::milliseconds(10), moved), IoWait::kCompleted);
    EXPECT_EQ(moved, 3U);
    EXPECT_EQ(f.api->At(L"\\\\?\\hid#vid_1209&pid_0002&mi_00#7&1&0#{hid}").written.back(), report);

    // A read with nothing to bring times out as the library expects (121) and stays pending
    // until it is cancelled.
    std::vector<std::uint8_t> buffer(33);
    ASSERT_EQ(f.backend.StartRead(reader, buffer), IoStart::kPending);
    EXPECT_EQ(f.backend.WaitIo(reader, std::chrono::milliseconds(10), moved), IoWait::kTimedOut);
    EXPECT_EQ(platform::GetLastError(), ERROR_SEM_TIMEOUT);
    // The timeout did not end the first read, so the handle is still taken.
    EXPECT_EQ(f.backend.StartRead(reader, buffer), IoStart::kFailed);
    f.backend.CancelIo(reader);
    // Queued after the cancel, so that the report goes to the new read started below.
    f.api->At(L"\\\\?\\hid#vid_1209&pid_0002&mi_00#7&1&0#{hid}").inputs.push_back({0x02, 0x55});
    ASSERT_EQ(f.backend.StartRead(reader, buffer), IoStart::kPending);
    EXPECT_EQ(f.backend.WaitIo(reader, std::chrono::milliseconds(10), moved), IoWait::kCompleted);
    EXPECT_EQ(moved, 2U);
    EXPECT_EQ(buffer[1], 0x55);

    // GET_REPORT through HidD_GetInputReport, with the report ID the caller put first.
    f.api->At(L"\\\\?\\hid#vid_1209&pid_0002&mi_00#7&1&0#{hid}").inputs.push_back({0x03, 0x66});
    // The whole 33-byte buffer goes to the system with this ID in front, which the noted call
    // "get-report 3 33" confirms.
    buffer[0] = 0x03;
    ASSERT_TRUE(f.backend.GetInputReport(reader, buffer));
    EXPECT_EQ(buffer[1], 0x66);
    EXPECT_EQ(f.api->calls.back(), "get-report 3 33");

    // A board pulled out: the transfer ends with the system's own error, 1167.
    f.api->At(L"\\\\?\\hid#vid_1209&pid_0002&mi_00#7&1&0#{hid}").failure =
        ERROR_DEVICE_NOT_CONNECTED;
    // Starting still works on the unplugged board; the error appears only when the transfer is
    // waited for.
    ASSERT_EQ(f.backend.StartWrite(writer, report), IoStart::kPending);
    EXPECT_EQ(f.backend.WaitIo(writer, std::chrono::milliseconds(10), moved), IoWait::kFailed);
    EXPECT_EQ(platform::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);

    // A pending read is cancelled before its interface is closed.
    ASSERT_EQ(f.backend.StartRead(reader, buffer), IoStart::kPending);
    EXPECT_TRUE(f.backend.Close(reader));
    // The last entry before this was the GET_REPORT, so this cancel can only come from the Close.
    EXPECT_EQ(f.api->calls.back(), "cancel");
    EXPECT_TRUE(f.backend.Close(writer));
    EXPECT_EQ(f.api->open, 0);
}

// Changes the table of interfaces and wakes the backend, which must report each difference once
// through the callback.
TEST(WinHidBackend, ArrivalsAndRemovalsReachEveryCallback) {
    Fixture f;
    std::mutex mutex;
    std::condition_variable seen;
    std::vector<std::string> changes;
    const platform::HidNotificationId id =
        f.backend.RegisterNotifications([&](platform::HidChange change, const std::string& path) {
            // The callback runs on another thread than the test, so changes has its own lock.
            std::lock_guard lock(mutex);
            changes.push_back((change == platform::HidChange::kArrival ? "+" : "-") + path);
            seen.notify_all();
        });
    // Returns false after ten seconds without enough changes, so a lost notification fails the
    // test instead of hanging it. Because the count is checked first, a callback that came earlier
    // is not missed.
    const auto waitFor = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return seen.wait_for(lock, std::chrono::seconds(10),
                             [&] { return changes.size() >= count; });
    };

    {
        // The lock is let go before Wake, since the backend needs it to list the interfaces again.
        std::lock_guard lock(f.api->mutex);
        f.api->interfaces.push_back(Vx441xInterface(L"\\\\?\\hid#new", L"USB\\C3"));
    }
    f.api->Wake();
    // The arrival has to be seen before the removal is made; otherwise one listing could find both
    // and their order would not be certain.
    ASSERT_TRUE(waitFor(1));
    {
        std::lock_guard lock(f.api->mutex);
        f.api->interfaces.erase(f.api->interfaces.begin());
    }
    f.api->Wake();
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(changes, (std::vector<std::string>{
                           "+\\\\?\\hid#new", "-\\\\?\\hid#vid_1209&pid_0002&mi_00#7&1&0#{hid}"}));
    EXPECT_TRUE(f.backend.UnregisterNotifications(id));
    // The ID is used up by the first call.
    EXPECT_FALSE(f.backend.UnregisterNotifications(id));
}

// The library's own listing runs on the backend as on hidraw: the interfaces, their board, and
// the signature that names the family.
TEST(WinHidBackend, TheLibraryListsTheBoardsItFinds) {
    Fixture f;
    platform::SetHidBackend(&f.backend);
    std::vector<trelvane::InterfaceSummary> interfaces;
    const VxStatus status = trelvane::ListInterfaces(interfaces);
    // Reset before the first assertion: a failing ASSERT leaves the test at once, and the global
    // pointer must not outlive the fixture.
    platform::SetHidBackend(nullptr);
    ASSERT_EQ(status, VXSTATUS_OK);
    ASSERT_EQ(interfaces.size(), 3U);
    EXPECT_EQ(interfaces[0].vendorId, 0x1209);
    EXPECT_EQ(interfaces[0].board, "USB\\VID_1209&PID_0002\\A1");
    EXPECT_EQ(interfaces[0].serialNumber, u"SN\u00DC1");
    EXPECT_EQ(interfaces[0].matchedType, VXDEV_441X);
    EXPECT_EQ(interfaces[0].role, trelvane::InterfaceRole::kDevice);
    // On each board one interface is the device and any other is a further one, so A1 gives the
    // first two roles and B2 starts anew with kDevice.
    EXPECT_EQ(interfaces[1].role, trelvane::InterfaceRole::kFurther);
    EXPECT_EQ(interfaces[2].role, trelvane::InterfaceRole::kDevice);
    EXPECT_EQ(f.api->open, 0);
}

}  // namespace
