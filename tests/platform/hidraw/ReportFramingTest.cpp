// SPDX-License-Identifier: MIT
#include "platform/hidraw/ReportFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hidraw/InterfacePath.h"
#include "tests/platform/hidraw/RecordedDescriptors.h"
#include "tests/platform/hidraw/TestReports.h"

namespace {

using namespace platform;
using namespace platform::hidraw;
using Bytes = std::vector<std::uint8_t>;
using test_reports::Filled;
using test_reports::Parse;

// Checks how raw hidraw bytes are matched to the collections of a HID device and reshaped to fixed
// report lengths. Recorded descriptors go through Parse and then ReportsOf, which yields the
// report IDs and lengths of one collection. That CollectionReports value is the only state the
// checks need: BelongsTo filters incoming reports by it, DeliverInput pads or cuts them, and
// CheckOutput and CheckGetInput accept or refuse a caller's buffer. The keyboard stands for
// devices without report IDs, the audio device for numbered reports spread over two collections.
TEST(ReportFraming, RecordedDescriptorsGiveTheirCollectionsAndReportIds) {
    const hid::ParsedDescriptor keyboard = Parse(recorded::kBootKeyboard);
    ASSERT_EQ(keyboard.collections.size(), 1u);
    // With a single collection the path is the bare node name, here for node number 2, with
    // nothing added to tell collections apart.
    EXPECT_EQ(InterfacePaths(2, keyboard.collections.size()),
              std::vector<std::string>{"/dev/hidraw2"});
    const CollectionReports keys = ReportsOf(keyboard, 0);
    EXPECT_FALSE(keys.inputNumbered);
    EXPECT_EQ(keys.inputIds, Bytes{0});
    EXPECT_EQ(keys.outputIds, Bytes{0});
    // Both lengths count the ID byte even though this keyboard has no report IDs: 9 is a 0 byte
    // plus 8 data bytes, and 2 is a 0 byte plus 1 data byte.
    EXPECT_EQ(keys.inputLength, 9);
    EXPECT_EQ(keys.outputLength, 2);

    const hid::ParsedDescriptor audio = Parse(recorded::kAudioDevice);
    ASSERT_EQ(audio.collections.size(), 2u);
    EXPECT_EQ(audio.collections[0].caps.usagePage, 0x000C);
    EXPECT_EQ(audio.collections[0].caps.usage, 0x0001);
    EXPECT_EQ(audio.collections[1].caps.usagePage, 0xFF00);
    const CollectionReports consumer = ReportsOf(audio, 0);
    EXPECT_TRUE(consumer.inputNumbered);
    EXPECT_EQ(consumer.inputIds, (Bytes{1, 2, 5, 7}));
    EXPECT_EQ(consumer.outputIds, (Bytes{4, 6}));
    // One length serves all input IDs of a collection, so the short button report 1 is also
    // delivered as 33 bytes.
    EXPECT_EQ(consumer.inputLength, 33);
    EXPECT_EQ(consumer.outputLength, 37);
    const CollectionReports vendor = ReportsOf(audio, 1);
    EXPECT_TRUE(vendor.inputNumbered);
    EXPECT_EQ(vendor.inputIds, Bytes{0x10});
    EXPECT_EQ(vendor.inputLength, 65);
    EXPECT_EQ(vendor.outputLength, 65);
}

TEST(ReportFraming, EachCollectionSeesOnlyItsOwnInputReports) {
    const hid::ParsedDescriptor audio = Parse(recorded::kAudioDevice);
    const CollectionReports consumer = ReportsOf(audio, 0);
    const CollectionReports vendor = ReportsOf(audio, 1);
    struct Case {
        Bytes raw;
        bool toConsumer;
        bool toVendor;
    };
    // Membership follows the ID in the first byte and the collection's input IDs. ID 4 is in the
    // consumer collection, but as an output ID, so neither side takes it. ID 0 is refused because
    // both collections are numbered.
    const Case cases[] = {
        {{0x01, 0x04}, true, false},            // mute button
        {{0x02, 0x80}, true, false},            // another button
        {Filled(33, 0x05, 0xAA), true, false},  // a memory answer
        {Filled(33, 0x07, 0xAA), true, false},  // an I2C answer
        {Filled(65, 0x10, 0x55), false, true},
        {{0x04, 0x00}, false, false},  // an output report ID never comes in
        {{0x00, 0x01}, false, false},
        {{}, false, false},
    };
    for (const Case& c : cases) {
        // An int keeps the ID readable as a number in a failure message, and -1 stands for the
        // empty report, which has no first byte to read.
        const int first = c.raw.empty() ? -1 : c.raw[0];
        EXPECT_EQ(BelongsTo(consumer, c.raw), c.toConsumer) << first;
        EXPECT_EQ(BelongsTo(vendor, c.raw), c.toVendor) << first;
    }
}

TEST(ReportFraming, InputReportsReachTheLibraryWithTheirIdByteAtTheCollectionsLength) {
    // The parsed descriptor is a temporary that ends with this statement, so the result must not
    // point into it.
    const CollectionReports keys = ReportsOf(Parse(recorded::kBootKeyboard), 0);
    const CollectionReports consumer = ReportsOf(Parse(recorded::kAudioDevice), 0);
    struct Case {
        const char* what;
        const CollectionReports& reports;
        Bytes raw;
        Bytes expected;
    };
    // Without IDs, a 0 goes in front and eight data bytes follow: one byte read becomes 0, that
    // byte and seven zeros, and of 20 bytes the first eight survive. With IDs, the first byte
    // already is the ID, so nothing is added: two bytes gain 31 zeros, and 40 bytes are cut to 33.
    const Case cases[] = {
        {"unnumbered: a 0 ID byte in front",
         keys,
         {0x02, 0, 0x04, 0, 0, 0, 0, 0},
         {0x00, 0x02, 0, 0x04, 0, 0, 0, 0, 0}},
        {"unnumbered and short: padded", keys, {0x02}, {0x00, 0x02, 0, 0, 0, 0, 0, 0, 0}},
        {"unnumbered and long: cut",
         keys,
         Filled(20, 0x07, 0x09),
         {0x00, 0x07, 9, 9, 9, 9, 9, 9, 9}},
        {"numbered button report: padded",
         consumer,
         {0x01, 0x04},
         [] {
             Bytes b(33, 0);
             b[0] = 0x01;
             b[1] = 0x04;
             return b;
         }()},
        {"numbered answer: as read", consumer, Filled(33, 0x05, 0xAB), Filled(33, 0x05, 0xAB)},
        {"numbered and long: cut", consumer, Filled(40, 0x05, 0xAB), Filled(33, 0x05, 0xAB)},
    };
    for (const Case& c : cases) {
        // The buffer is larger than both lengths, 9 and 33, and its filler is not 0, so zero
        // padding can be told from bytes that were left alone.
        Bytes buffer(64, 0xEE);
        const std::size_t delivered = DeliverInput(c.reports, c.raw, buffer);
        // This has to stop the test on a mismatch, because the next checks use the count as an
        // index into the buffer.
        ASSERT_EQ(delivered, c.expected.size()) << c.what;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(delivered)),
                  c.expected)
            << c.what;
        EXPECT_EQ(buffer[delivered], 0xEE) << c.what << ": past the report";
    }
}

TEST(ReportFraming, OutputReportsMustBeWholeAndOfTheCollection) {
    const CollectionReports keys = ReportsOf(Parse(recorded::kBootKeyboard), 0);
    const CollectionReports consumer = ReportsOf(Parse(recorded::kAudioDevice), 0);
    const CollectionReports vendor = ReportsOf(Parse(recorded::kAudioDevice), 1);
    struct Case {
        const char* what;
        const CollectionReports& reports;
        Bytes report;
        ErrorCode expected;
    };
    // Output is stricter than input: nothing is padded or cut, so for the consumer collection 37
    // bytes pass while 36 and 38 fail. The first byte must also be an output ID of this very
    // collection, 4 or 6 here.
    const Case cases[] = {
        {"unnumbered with its 0 byte", keys, {0x00, 0x01}, ERROR_SUCCESS},
        {"unnumbered with an ID", keys, {0x01, 0x01}, ERROR_INVALID_PARAMETER},
        {"unnumbered too short", keys, {0x00}, ERROR_INVALID_PARAMETER},
        {"memory request", consumer, Filled(37, 0x04, 0), ERROR_SUCCESS},
        {"I2C request", consumer, Filled(37, 0x06, 0), ERROR_SUCCESS},
        {"an input report's ID", consumer, Filled(37, 0x05, 0), ERROR_INVALID_PARAMETER},
        {"another collection's ID", consumer, Filled(37, 0x10, 0), ERROR_INVALID_PARAMETER},
        {"one byte short", consumer, Filled(36, 0x04, 0), ERROR_INVALID_PARAMETER},
        {"one byte long", consumer, Filled(38, 0x04, 0), ERROR_INVALID_PARAMETER},
        {"empty", consumer, {}, ERROR_INVALID_PARAMETER},
        {"vendor report", vendor, Filled(65, 0x10, 0), ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckOutput(c.reports, c.report), c.expected) << c.what;
    }
}

TEST(ReportFraming, GetReportAsksForAnInputReportOfTheCollection) {
    const CollectionReports keys = ReportsOf(Parse(recorded::kBootKeyboard), 0);
    const CollectionReports consumer = ReportsOf(Parse(recorded::kAudioDevice), 0);
    // A keyboard buffer is 9 bytes with a 0 in front, since its reports have no ID; a 1 there is
    // refused.
    EXPECT_EQ(CheckGetInput(keys, Bytes(9, 0)), ERROR_SUCCESS);
    EXPECT_EQ(CheckGetInput(keys, Filled(9, 1, 0)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CheckGetInput(consumer, Filled(33, 5, 0)), ERROR_SUCCESS);
    // The length is right, but 4 is an output ID, and only input reports can be fetched this way.
    EXPECT_EQ(CheckGetInput(consumer, Filled(33, 4, 0)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CheckGetInput(consumer, Bytes{}), ERROR_INVALID_PARAMETER);
}

TEST(ReportFraming, ACollectionWithoutReportsOfAKindTakesNone) {
    hid::ParsedDescriptor parsed;
    parsed.collections.emplace_back();  // no reports at all
    const CollectionReports none = ReportsOf(parsed, 0);
    EXPECT_FALSE(BelongsTo(none, Bytes{0x00, 0x01}));
    EXPECT_EQ(CheckOutput(none, Bytes{0x00}), ERROR_INVALID_PARAMETER);
    Bytes buffer(4, 0xEE);
    // Nothing is delivered and the buffer stays as it was, so a return of 0 means there is no
    // report to look at, not an empty one.
    EXPECT_EQ(DeliverInput(none, Bytes{0x01}, buffer), 0u);
    EXPECT_EQ(buffer[0], 0xEE);
}

}  // namespace
