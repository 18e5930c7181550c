/*
 * Checks that the library opens on the null device and closes again.
 */
#include <gtest/gtest.h>
#include "kestrine.h"
TEST(Smoke, Opens) { EXPECT_EQ(KsOpen("NullDevice", nullptr), -1); KsClose(); }
