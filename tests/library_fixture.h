// tests/library_fixture.h: the fixture of tests that need the library open.
//
// SetUp opens the library on "NullDevice" and clears the pending error; TearDown disarms the
// allocation failure switch, closes the library and clears what the test left pending, so no
// test leaks its state into the next. A derived fixture that does more wraps its own steps
// around these: ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp()) first, and its own clean-up
// before KsLibraryTest::TearDown().
#ifndef KESTRINE_TESTS_LIBRARY_FIXTURE_H
#define KESTRINE_TESTS_LIBRARY_FIXTURE_H

#include <gtest/gtest.h>

#include "core/memory.h"
#include "kestrine.h"

class KsLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        KsGetAndClearError();
    }
    void TearDown() override {
        ks::failAllocationAfter(-1);
        KsClose();
        KsGetAndClearError();
    }
};

#endif
