// Images: row layout, duplication, ownership guard and accessors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "kestrine.h"

namespace {

// Fixture for the image tests; each test starts with no error pending.
class Images : public ::testing::Test {
protected:
    // Clearing here means each later KsGetAndClearError check sees only a code raised inside the
    // same test.
    void SetUp() override { KsGetAndClearError(); }
};

// Stride is width × depth bits, rounded up to whole bytes and then to a multiple of four: 3×8 = 3
// bytes → 4, 3×16 = 6 → 8, 5×1 = 1 byte → 4, 33×1 = 5 bytes → 8, 9×4 = 36 bits = 5 bytes → 8,
// while 128×24 = 384 and 320×8 = 320 need no padding.
TEST_F(Images, StrideIsRoundedUpToFourBytes) {
    struct Case { int32_t w, h, d, stride; };
    const Case cases[] = {
        {3, 2, 8, 4}, {3, 2, 16, 8}, {5, 1, 1, 4}, {128, 128, 24, 384},
        {33, 1, 1, 8}, {9, 3, 4, 8}, {320, 200, 8, 320},
    };
    for (const auto& c : cases) {
        KsImage* image = KsCreateImage(c.w, c.h, c.d);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(KsGetImageStride(image), c.stride) << c.w << "x" << c.d;
        EXPECT_NE(image->pixels, nullptr);
        std::memset(image->pixels, 0x5A, size_t(c.stride) * c.h);   // the block is that large
        // In these tests a destroyed image yields -1; 0 is what a refused or null destroy yields.
        EXPECT_EQ(KsDestroyImage(image), -1);
    }
    // A zero width still yields an image, but with stride 0 and no pixel block.
    KsImage* empty = KsCreateImage(0, 10, 8);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->stride, 0);
    EXPECT_EQ(empty->pixels, nullptr);
    KsDestroyImage(empty);
}

// Negative sizes are refused, as are sizes whose byte count overflows: 0x7FFFFFFF bytes rounded up
// to a multiple of four passes the int32 range, and 0x10000 × 0x10000 × 4 bytes is 2^34. Each
// refusal reports KS_E_OUT_OF_MEMORY.
TEST_F(Images, SizesFromHeadersThatCannotBeRepresentedAreRefused) {
    struct Case { int32_t w, h, d; };
    const Case cases[] = {
        {-1, 10, 8}, {10, -1, 8}, {10, 10, -8}, {0x7FFFFFFF, 1, 8}, {0x10000, 0x10000, 32},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KsCreateImage(c.w, c.h, c.d), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    }
}

TEST_F(Images, DuplicateCopiesPixelsButNotPaletteOrOwner) {
    KsImage* image = KsCreateImage(7, 3, 8);
    for (int i = 0; i < image->stride * image->height; ++i) image->pixels[i] = uint8_t(i * 7);
    image->userData = 42;
    // Any non-null pointer serves here; the copy must come back with rowTable null anyway.
    image->rowTable = image;
    KsImage* copy = KsDuplicateImage(image);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy->pixels, image->pixels, size_t(image->stride) * image->height), 0);
    EXPECT_EQ(copy->width, 7);
    EXPECT_EQ(copy->userData, 42);
    EXPECT_EQ(copy->palette, nullptr);
    EXPECT_EQ(copy->rowTable, nullptr);
    EXPECT_EQ(copy->owner, nullptr);
    KsDestroyImage(copy);
    KsDestroyImage(image);

    // For a zero-width source the copy has width and height 0, and unlike the copy above it does
    // not keep userData.
    KsImage* empty = KsCreateImage(0, 5, 8);
    empty->userData = 9;
    KsImage* emptyCopy = KsDuplicateImage(empty);
    EXPECT_EQ(emptyCopy->width, 0);
    EXPECT_EQ(emptyCopy->height, 0);
    EXPECT_EQ(emptyCopy->userData, 0);
    KsDestroyImage(emptyCopy);
    KsDestroyImage(empty);
}

TEST_F(Images, OwnedImageCannotBeDestroyed) {
    KsImage* image = KsCreateImage(4, 4, 8);
    image->owner = reinterpret_cast<KsTexture*>(image);   // any non-null owner
    // An image with an owner is refused with 0 and KS_E_IMAGE_IN_USE, and it is left untouched.
    EXPECT_EQ(KsDestroyImage(image), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_IMAGE_IN_USE);
    EXPECT_EQ(image->width, 4);
    image->owner = nullptr;
    image->palette = static_cast<uint8_t*>(std::malloc(768));   // released with the image
    EXPECT_EQ(KsDestroyImage(image), -1);
}

// Each accessor returns its failure value for null. The error is checked after the first call and
// again after the last.
TEST_F(Images, NullImageAccessors) {
    EXPECT_EQ(KsGetImageWidth(nullptr), -1);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetImagePixels(nullptr), nullptr);
    EXPECT_EQ(KsGetImageData(nullptr), 0);
    EXPECT_EQ(KsSetImageData(nullptr, 1), nullptr);
    EXPECT_EQ(KsGetImageStride(nullptr), -1);
    EXPECT_EQ(KsDestroyImage(nullptr), 0);
    EXPECT_EQ(KsDuplicateImage(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

}  // namespace
