// The three records that end in a flexible array (KsPtrArray, KsVertexArray, KsPolygon): the
// array starts right after the fixed fields, and the sizes are those that programs built
// against earlier headers were compiled with. The library allocates each block as the offset of
// the array plus the items, and copies headers by that offset, so neither may move.
#include "kestrine.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

static_assert(offsetof(KsPtrArray, items) == sizeof(KsPtrArray));
static_assert(offsetof(KsVertexArray, vertices) == sizeof(KsVertexArray));
static_assert(offsetof(KsPolygon, vertices) == sizeof(KsPolygon));
static_assert(alignof(KsPtrArray) == alignof(void*));
static_assert(alignof(KsVertexArray) == alignof(KsVertex));
static_assert(alignof(KsPolygon) == alignof(void*));

// A record laid out as each one, with a one-item array in place of the flexible one: the fixed
// fields and the start of the items must agree with it.
struct PtrArrayWithOne {
    int32_t count;
    int32_t capacity;
    void* items[1];
};
struct VertexArrayWithOne {
    KsClump* owner;
    int32_t capacity;
    int32_t count;
    KsVertex vertices[1];
};

TEST(HeaderLayout, FlexibleArraysStartWhereAOneItemArrayWould) {
    EXPECT_EQ(offsetof(KsPtrArray, items), offsetof(PtrArrayWithOne, items));
    EXPECT_EQ(offsetof(KsVertexArray, vertices), offsetof(VertexArrayWithOne, vertices));
    EXPECT_EQ(offsetof(KsVertexArray, count), offsetof(VertexArrayWithOne, count));
}

TEST(HeaderLayout, SizesOnSixtyFourBitTargets) {
    if (sizeof(void*) != 8) GTEST_SKIP() << "the sizes below are those of 64-bit targets";
    EXPECT_EQ(sizeof(KsPtrArray), 8u);
    EXPECT_EQ(sizeof(KsVertexArray), 16u);
    EXPECT_EQ(sizeof(KsVertex), 64u);
    EXPECT_EQ(sizeof(KsPolygon), 104u);
    EXPECT_EQ(offsetof(KsPolygon, clump), 96u);
}

}  // namespace
