// Byte-order helpers of the binary files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "files/byte_order.h"
#include "kestrine.h"

namespace {

// Clears any error left pending by earlier tests, so each test's error checks see only the calls
// it makes itself.
class ByteOrder : public ::testing::Test {
protected:
    void SetUp() override { KsGetAndClearError(); }
};

TEST_F(ByteOrder, SwapTable) {
    struct Case { int32_t count, size; std::vector<uint8_t> expected; };
    // Each case swaps the first count bytes of the buffer in items of size bytes; a trailing part
    // shorter than one item stays as it was, so 5 bytes in 2-byte items reverse 1,2 and 3,4 but
    // leave 5, and 3 bytes cannot fill one 4-byte item.
    const Case cases[] = {
        {6, 4, {4, 3, 2, 1, 5, 6}},        // whole items only
        {6, 2, {2, 1, 4, 3, 6, 5}},
        {5, 2, {2, 1, 4, 3, 5, 6}},
        {6, 1, {1, 2, 3, 4, 5, 6}},
        {3, 4, {1, 2, 3, 4, 5, 6}},        // less than one item
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
        KsSwapByteOrder(bytes.data(), c.count, c.size);
        EXPECT_EQ(bytes, c.expected) << c.count << " bytes, items of " << c.size;
    }
    EXPECT_EQ(KsGetError(), 0);
}

TEST_F(ByteOrder, OtherItemSizesAreRefused) {
    // For each listed size the buffer must come back untouched with the raw error
    // KS_E_BAD_ITEM_SIZE; the error is cleared at the top of each pass so every size is judged on
    // its own.
    for (int32_t size : {0, 3, 8, -2}) {
        KsGetAndClearError();
        std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
        KsSwapByteOrder(bytes.data(), 6, size);
        EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(KsGetRawError(), KS_E_BAD_ITEM_SIZE);
    }
}

TEST_F(ByteOrder, ReadBigEndianGivesHostValues) {
    // The stream holds big-endian data: FF FE 00 01 read as one word is 0xFFFE0001, which as a
    // signed 32-bit value is -0x1FFFF, and read as halves gives FF FE = -2 and 00 01 = 1. The
    // return value counts bytes, not items.
    uint8_t file[] = {0x41, 0x42, 0x52, 0x48, 0xFF, 0xFE, 0x00, 0x01};
    FILE* in = fmemopen(file, sizeof file, "rb");
    int32_t words[2] = {};
    EXPECT_EQ(KsReadBigEndian(in, words, 8, 4), 8);
    EXPECT_EQ(words[0], 0x41425248);
    EXPECT_EQ(words[1], -0x1FFFF);
    std::fclose(in);

    FILE* in16 = fmemopen(file, sizeof file, "rb");
    int16_t halves[4] = {};
    EXPECT_EQ(KsReadBigEndian(in16, halves, 8, 2), 8);
    EXPECT_EQ(halves[0], 0x4142);
    EXPECT_EQ(halves[2], -2);
    EXPECT_EQ(halves[3], 1);
    std::fclose(in16);
    EXPECT_EQ(KsGetError(), 0);
}

TEST_F(ByteOrder, ShortAndEmptyReads) {
    uint8_t file[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    FILE* in = fmemopen(file, sizeof file, "rb");
    // Filled with -1 so the test can tell that the bytes past the end of the stream are written as
    // zero rather than left alone.
    int32_t words[2] = {-1, -1};
    EXPECT_EQ(KsReadBigEndian(in, words, 8, 4), 5);   // a short read is the caller's to judge
    EXPECT_EQ(words[0], 0x12345678);
    EXPECT_EQ(words[1], static_cast<int32_t>(0x9A000000u));   // the missing bytes are zero
    EXPECT_EQ(KsGetError(), 0);
    // The stream is now at its end: nothing is read, 0 is returned, and only this empty read
    // raises KS_E_READ_FAILED.
    EXPECT_EQ(KsReadBigEndian(in, words, 8, 4), 0);
    EXPECT_EQ(KsGetError(), KS_E_READ_FAILED);
    std::fclose(in);
}

TEST_F(ByteOrder, WriteBigEndianLeavesTheCallersData) {
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // -2 must reach the file as FF FF FF FE, and both arrays must hold their host-order values
    // after the writes, so any swapping does not leave the caller's buffers changed.
    int32_t words[2] = {0x41425248, -2};
    int16_t half = 0x0102;
    EXPECT_EQ(KsWriteBigEndian(out, words, 8, 4), 8);
    EXPECT_EQ(KsWriteBigEndian(out, &half, 2, 2), 2);
    EXPECT_EQ(words[0], 0x41425248);
    EXPECT_EQ(words[1], -2);
    EXPECT_EQ(half, 0x0102);
    std::rewind(out);
    uint8_t bytes[10] = {};
    ASSERT_EQ(std::fread(bytes, 1, 10, out), 10u);
    const uint8_t expected[10] = {0x41, 0x42, 0x52, 0x48, 0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x02};
    EXPECT_EQ(std::memcmp(bytes, expected, 10), 0);
    std::fclose(out);
}

TEST_F(ByteOrder, FailedWriteIsRaised) {
    uint8_t file[4] = {};
    // A stream opened for reading only refuses the write, which gives 0 bytes written and the raw
    // error KS_E_WRITE_FAILED, and the caller's word is still unchanged afterwards.
    FILE* readOnly = fmemopen(file, sizeof file, "r");
    int32_t word = 0x01020304;
    EXPECT_EQ(KsWriteBigEndian(readOnly, &word, 4, 4), 0);
    EXPECT_EQ(KsGetRawError(), KS_E_WRITE_FAILED);
    EXPECT_EQ(word, 0x01020304);
    std::fclose(readOnly);
}

}  // namespace
