// tests/raster_reference.h: what the fillers' reference tests share: a copy of a test raster
// (pixels and z entries) and the 16-bit shade rule the references compute light with.
#ifndef KESTRINE_TESTS_RASTER_REFERENCE_H
#define KESTRINE_TESTS_RASTER_REFERENCE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "test_raster_device.h"

struct Picture {
    int32_t width, height, depth;
    std::vector<uint32_t> pixels;
    std::vector<uint16_t> z;
    uint32_t& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y * width + x)]; }
    uint16_t& zAt(int32_t x, int32_t y) { return z[static_cast<size_t>(y * width + x)]; }
};

inline Picture snapshot(const KsTestCamera& cam) {
    Picture p{cam.width(), cam.height(), cam.camera.deviceImage.depth, {}, {}};
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            p.pixels.push_back(cam.pixel(x, y));
            p.z.push_back(cam.z(x, y));
        }
    }
    return p;
}

// Whether the camera holds the expected picture, pixels and z entries, with its guards intact;
// where not, the first place that differs.
inline ::testing::AssertionResult drawnAsExpected(const KsTestCamera& cam, const Picture& expected) {
    const Picture got = snapshot(cam);
    for (size_t k = 0; k < got.pixels.size(); ++k) {
        if (got.pixels[k] != expected.pixels[k] || got.z[k] != expected.z[k]) {
            return ::testing::AssertionFailure()
                   << "at (" << k % size_t(got.width) << ", " << k / size_t(got.width) << "): pixel " << got.pixels[k]
                   << " z " << got.z[k] << ", expected pixel " << expected.pixels[k] << " z " << expected.z[k];
        }
    }
    if (!cam.guardsIntact()) return ::testing::AssertionFailure() << "a guard around the raster was written";
    return ::testing::AssertionSuccess();
}

// One 5-bit channel j at light row i of the 16-bit shade table (rows past the table: the last
// level, or level 0 for a level that wrapped below it).
inline int32_t shade16(int32_t i, int32_t j) {
    if (i >= 32) i = i < 128 ? 31 : 0;
    return i <= 23 ? std::max(1, (2 * i * j + 23) / 46) : std::max(1, j + (i - 24) * (31 - j) / 7);
}
inline uint32_t lit16(int32_t level, uint32_t c) {
    return uint32_t(shade16(level, (c >> 11) & 31)) << 11 | uint32_t(shade16(level, (c >> 6) & 31)) << 6 |
           uint32_t(shade16(level, c & 31));
}

#endif
