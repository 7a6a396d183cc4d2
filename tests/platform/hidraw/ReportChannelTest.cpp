// SPDX-License-Identifier: MIT
#include "platform/hidraw/ReportChannel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/hidraw/RecordedDescriptors.h"
#include "tests/platform/hidraw/TestReports.h"

// A hidraw node hands over one report per read and takes one per write; a sequenced-packet
// socket pair does the same, so the channel is tested here against a node stand-in whose far
// end plays the device.
namespace {

using namespace platform;
using namespace platform::hidraw;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test_reports::Filled;
using test_reports::Parse;

// The channel on one end of a socket pair; the test is the device on the other.
class FakeNode {
  public:
    FakeNode(const CollectionReports& reports, bool nonBlocking) {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        // Only the channel's end is changed. The tests that read pass true and the tests that
        // write pass false, so a full socket holds a write in the kernel.
        if (nonBlocking) {
            ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        }
        device_ = fds[1];
        // The channel gets fds[0], and this class closes only fds[1]. The callback holds this, so
        // a FakeNode must stay where it was built, which is why copying is deleted.
        channel_ =
            std::make_unique<ReportChannel>(fds[0], reports, [this] { return gone_.load(); });
    }
    ~FakeNode() {
        // The channel goes first, while the device end is still open and gone_ is still false, so
        // its teardown does not run into an unplugged device.
        channel_.reset();
        Unplug();
    }
    FakeNode(const FakeNode&) = delete;
    FakeNode& operator=(const FakeNode&) = delete;

    ReportChannel& Channel() { return *channel_; }

    void Send(const Bytes& report) {
        // One send is one packet and so one report. A failed assertion here leaves only Send, not
        // the calling test, and MSG_NOSIGNAL turns a closed peer into an error instead of a
        // SIGPIPE.
        ASSERT_EQ(::send(device_, report.data(), report.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(report.size()));
    }

    // The next report the host wrote, or nothing within a second.
    Bytes Receive() {
        pollfd entry{device_, POLLIN, 0};
        if (::poll(&entry, 1, 1000) != 1) {
            return {};
        }
        // Larger than the reports used here; a packet socket discards what does not fit the
        // buffer, so a short one would lose the tail.
        Bytes report(4096);
        const ssize_t n = ::recv(device_, report.data(), report.size(), 0);
        report.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return report;
    }

    void Unplug() {
        // Set before the close, because the close can wake a waiting channel, which must then
        // already see the device as gone. Resetting device_ lets the destructor call this again
        // after a test did.
        gone_ = true;
        if (device_ >= 0) {
            ::close(device_);
            device_ = -1;
        }
    }

    // Sets how many bytes the device end buffers, so that writes start to block.
    void ShrinkBuffers() {
        // The kernel raises so small a value to its own minimum, so several reports may still fit
        // before a write blocks.
        const int small = 1;
        ::setsockopt(device_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::setsockopt(channel_->Fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }

  private:
    int device_ = -1;
    std::atomic<bool> gone_{false};
    std::unique_ptr<ReportChannel> channel_;
};

class ReportChannelTest : public ::testing::Test {
  protected:
    // The parsed descriptors stand before the report sets because members are initialised in order
    // and the sets are made from them.
    const hid::ParsedDescriptor audio_ = Parse(recorded::kAudioDevice);
    const hid::ParsedDescriptor keyboard_ = Parse(recorded::kBootKeyboard);
    const CollectionReports consumer_ = ReportsOf(audio_, 0);
    const CollectionReports vendor_ = ReportsOf(audio_, 1);
    const CollectionReports keys_ = ReportsOf(keyboard_, 0);
};

TEST_F(ReportChannelTest, ReadsTheCollectionsReportsAndDropsTheOthers) {
    FakeNode node(consumer_, true);
    // The foreign report comes first, so the read has to pass over it and go on to the next one
    // within the same wait.
    node.Send(Filled(65, 0x10, 0x55));  // the vendor collection's
    node.Send({0x01, 0x04});            // a button
    node.Send(Filled(33, 0x05, 0xAB));  // an answer
    Bytes buffer(64, 0xEE);
    std::size_t transferred = 0;
    ASSERT_EQ(node.Channel().StartRead(buffer), IoStart::kPending);
    ASSERT_EQ(node.Channel().WaitIo(100ms, transferred), IoWait::kCompleted);
    // The count is the collection's input length, not the two bytes the node delivered.
    EXPECT_EQ(transferred, 33u);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0x04);
    EXPECT_EQ(buffer[2], 0x00) << "padded to the input length";
    EXPECT_EQ(buffer[33], 0xEE) << "nothing past the input length";
    ASSERT_EQ(node.Channel().StartRead(buffer), IoStart::kPending);
    ASSERT_EQ(node.Channel().WaitIo(100ms, transferred), IoWait::kCompleted);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 33), Filled(33, 0x05, 0xAB));
}

TEST_F(ReportChannelTest, UnnumberedReportsGetTheirZeroIdByte) {
    FakeNode node(keys_, true);
    node.Send({0x02, 0x00, 0x04, 0, 0, 0, 0, 0});
    Bytes buffer(9, 0xEE);
    std::size_t transferred = 0;
    ASSERT_EQ(node.Channel().StartRead(buffer), IoStart::kPending);
    ASSERT_EQ(node.Channel().WaitIo(100ms, transferred), IoWait::kCompleted);
    // Eight bytes from the node plus the leading zero make nine.
    EXPECT_EQ(transferred, 9u);
    EXPECT_EQ(buffer, (Bytes{0x00, 0x02, 0x00, 0x04, 0, 0, 0, 0, 0}));
}

TEST_F(ReportChannelTest, AReadTimesOutAndStaysPendingUntilCancelled) {
    FakeNode node(consumer_, true);
    node.Send(Filled(65, 0x10, 0x55));  // not this collection's: still no answer
    Bytes buffer(33);
    // Starts at a nonzero value, so the 0 expected after the timeout must have been written by the
    // wait.
    std::size_t transferred = 7;
    ASSERT_EQ(node.Channel().StartRead(buffer), IoStart::kPending);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(node.Channel().WaitIo(50ms, transferred), IoWait::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(transferred, 0u);
    // A timeout ends the wait but not the read, so a second start is refused until CancelIo clears
    // the first.
    EXPECT_EQ(node.Channel().StartRead(buffer), IoStart::kFailed) << "still pending";
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    node.Channel().CancelIo();
    ASSERT_EQ(node.Channel().StartRead(buffer), IoStart::kPending);
    EXPECT_EQ(node.Channel().WaitIo(0ms, transferred), IoWait::kTimedOut) << "a zero wait";
    EXPECT_EQ(node.Channel().WaitIo(-5s, transferred), IoWait::kTimedOut) << "a negative wait";
    node.Send(Filled(33, 0x05, 0xAB));
    // Adding this duration to the current time would overflow, so the wait has to cope with it.
    // The report is already queued, which lets the call return promptly.
    EXPECT_EQ(node.Channel().WaitIo(ReportChannel::Duration::max(), transferred),
              IoWait::kCompleted)
        << "the longest wait";
    node.Channel().CancelIo();
}

TEST_F(ReportChannelTest, AReadAfterTheDeviceLeftFailsAsNotConnected) {
    FakeNode node(consumer_, true);
    node.Send(Filled(33, 0x05, 0xAB));  // queued before the removal: dropped
    node.Unplug();
    Bytes buffer(33);
    std::size_t transferred = 0;
    // Starting still succeeds on a node that has left; the failure is reported by the wait.
    ASSERT_EQ(node.Channel().StartRead(buffer), IoStart::kPending);
    EXPECT_EQ(node.Channel().WaitIo(1s, transferred), IoWait::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // Unlike a timeout, a failed wait ends the read, so a new one starts without a cancel.
    ASSERT_EQ(node.Channel().StartRead(buffer), IoStart::kPending) << "no longer pending";
    EXPECT_EQ(node.Channel().WaitIo(1s, transferred), IoWait::kFailed);
}

TEST_F(ReportChannelTest, StartingAReadChecksTheBuffer) {
    FakeNode node(consumer_, true);
    // One byte less than the 33 this collection's input reports need.
    Bytes shortBuffer(32);
    EXPECT_EQ(node.Channel().StartRead(shortBuffer), IoStart::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::size_t transferred = 0;
    EXPECT_EQ(node.Channel().WaitIo(0ms, transferred), IoWait::kFailed) << "nothing pending";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A collection without any reports has nothing to read, so even a 64-byte buffer is refused,
    // and with a different error than a short buffer gets.
    hid::ParsedDescriptor outputOnly;
    outputOnly.collections.emplace_back();
    FakeNode none(ReportsOf(outputOnly, 0), true);
    Bytes buffer(64);
    EXPECT_EQ(none.Channel().StartRead(buffer), IoStart::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ReportChannelTest, WritesReachTheNodeAsTheLibraryFramedThem) {
    FakeNode node(consumer_, false);
    std::size_t transferred = 0;
    const Bytes request = Filled(37, 0x04, 0x31);
    ASSERT_EQ(node.Channel().StartWrite(request), IoStart::kPending);
    ASSERT_EQ(node.Channel().WaitIo(1s, transferred), IoWait::kCompleted);
    EXPECT_EQ(transferred, 37u);
    EXPECT_EQ(node.Receive(), request);

    // Without report IDs the 0 byte goes to the node too: the kernel drops it.
    FakeNode keyboard(keys_, false);
    // The temporary is destroyed before WaitIo runs, so the channel must have taken the bytes by
    // the time StartWrite returns.
    ASSERT_EQ(keyboard.Channel().StartWrite(Bytes{0x00, 0x02}), IoStart::kPending);
    ASSERT_EQ(keyboard.Channel().WaitIo(1s, transferred), IoWait::kCompleted);
    EXPECT_EQ(keyboard.Receive(), (Bytes{0x00, 0x02}));
}

TEST_F(ReportChannelTest, WritesThatDoNotFitTheCollectionAreRefused) {
    FakeNode node(consumer_, false);
    struct Case {
        const char* what;
        Bytes report;
    };
    // The collection's output reports are 37 bytes with ID 0x04. Each row breaks this differently:
    // one byte missing, the right length under another ID, and no ID byte at all.
    const Case cases[] = {
        {"short", Filled(36, 0x04, 0)},
        {"an input report ID", Filled(37, 0x05, 0)},
        {"empty", Bytes{}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node.Channel().StartWrite(c.report), IoStart::kFailed) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
    }
}

TEST_F(ReportChannelTest, AWriteTheDeviceDoesNotTakeTimesOutAndCanBeSentAgain) {
    FakeNode node(vendor_, false);
    node.ShrinkBuffers();
    const Bytes report = Filled(65, 0x10, 0x77);
    std::size_t transferred = 0;
    // Fill the device's buffer until a write stays in the kernel.
    IoWait wait = IoWait::kCompleted;
    int written = 0;
    // The limit keeps a socket that never fills from looping forever. The write that times out is
    // counted in written as well.
    while (wait == IoWait::kCompleted && written < 1000) {
        ASSERT_EQ(node.Channel().StartWrite(report), IoStart::kPending);
        wait = node.Channel().WaitIo(50ms, transferred);
        ++written;
    }
    ASSERT_EQ(wait, IoWait::kTimedOut) << "the socket never filled up";
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(node.Channel().StartWrite(report), IoStart::kFailed) << "still pending";
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    node.Channel().CancelIo();
    // The device takes its reports; the cancelled write ends in the kernel, then the next one
    // goes out.
    std::thread device([&] {
        // Cancelling does not take back the write held in the kernel, so it still arrives. If
        // three writes completed and the fourth timed out, written is 4 and the device has five
        // reports to take, the last being the new one. An empty result ends the loop after a
        // second without reports.
        for (int i = 0; i < written + 1; ++i) {
            if (node.Receive().empty()) {
                break;
            }
        }
    });
    // Accepted although the cancelled write may still be in progress; the new report can only go
    // out after it, which the draining thread makes possible.
    ASSERT_EQ(node.Channel().StartWrite(report), IoStart::kPending);
    EXPECT_EQ(node.Channel().WaitIo(2s, transferred), IoWait::kCompleted);
    EXPECT_EQ(transferred, 65u);
    device.join();
}

TEST_F(ReportChannelTest, AFailingWriteIsAGeneralFailureOrNotConnectedOnceTheNodeLeft) {
    // /dev/full refuses every write as a device's failing transfer would.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    // Declared before the channel, so it outlives the callback that refers to it.
    std::atomic<bool> gone{false};
    ReportChannel channel(fd, vendor_, [&] { return gone.load(); });
    const Bytes report = Filled(65, 0x10, 0);
    std::size_t transferred = 9;
    // The start succeeds and the refusal by the file shows up only in the wait.
    ASSERT_EQ(channel.StartWrite(report), IoStart::kPending);
    EXPECT_EQ(channel.WaitIo(1s, transferred), IoWait::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(transferred, 0u);
    // The same write fails again, and only the callback's answer changes the error from a general
    // failure to not connected.
    gone = true;
    ASSERT_EQ(channel.StartWrite(report), IoStart::kPending);
    EXPECT_EQ(channel.WaitIo(1s, transferred), IoWait::kFailed);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(ReportChannelTest, ClosingWithAWritePendingEndsOnceTheKernelIsDone) {
    auto node = std::make_unique<FakeNode>(vendor_, false);
    ASSERT_EQ(node->Channel().StartWrite(Filled(65, 0x10, 0)), IoStart::kPending);
    node.reset();  // no wait, no cancel: the destructor takes care of the writer
    // Getting here is the result: a destructor that hung or crashed on the unfinished write would
    // not let the test reach this line.
    SUCCEED();
}

}  // namespace
