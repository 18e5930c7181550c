// Library open and close, information queries, settings and the colour ramp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "kestrine.h"

namespace {

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v, had_ = true;
    }
    ~EnvGuard() { had_ ? setenv(name_, saved_.c_str(), 1) : unsetenv(name_); }
private:
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

class Library : public ::testing::Test {
protected:
    void SetUp() override { KsGetAndClearError(); }
    void TearDown() override { ks::failAllocationAfter(-1); }
};

TEST_F(Library, DeviceNameComesFromTheCallerOrKSDEVICE) {
    EnvGuard guard("KSDEVICE");
    unsetenv("KSDEVICE");
    EXPECT_EQ(KsOpen(nullptr, nullptr), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NO_DEVICE);

    setenv("KSDEVICE", "NullDevice", 1);
    EXPECT_EQ(KsOpen(nullptr, nullptr), -1);
    KsClose();

    // Names are exact: another letter case is no device, and no code is raised.
    EXPECT_EQ(KsOpen("nulldevice", nullptr), 0);
    EXPECT_EQ(KsOpen("Unknown", nullptr), 0);
    EXPECT_EQ(KsGetError(), 0);
}

TEST_F(Library, OptionsMustAllBeTaken) {
    KsOpenOption notTaken{7, 0}, taken{KS_OPTION_TAKEN, 3};
    struct Case { int32_t count; KsOpenOption* options; int32_t result, error; };
    const Case cases[] = {
        {0, nullptr, -1, 0},                     // a placeholder option, already taken
        {1, &taken, -1, 0},
        {1, &notTaken, 0, KS_E_BAD_OPTION},      // refused after every module opened
        {-1, &taken, 0, KS_E_OUT_OF_RANGE},
        {2, nullptr, 0, KS_E_NULL_ARGUMENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KsOpenWithOptions("NullDevice", nullptr, c.count, c.options), c.result) << c.count;
        EXPECT_EQ(KsGetAndClearError(), c.error) << c.count;
        KsClose();
    }
}

TEST_F(Library, OpenAndCloseRepeatAndSurviveFailedOpens) {
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        EXPECT_EQ(KsFixedSqrt(0x40000), 0x20000u);   // the modules are really open
        KsClose();
    }
    // A module that cannot allocate fails the open with KS_E_OUT_OF_MEMORY; closing after it
    // is safe and a later open works.
    for (int successes = 0; successes < 4; ++successes) {
        ks::failAllocationAfter(successes);
        const int32_t result = KsOpen("NullDevice", nullptr);
        ks::failAllocationAfter(-1);
        if (result == 0) {
            EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
        }
        KsClose();
    }
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
    KsClose();
}

TEST_F(Library, InformationCodes) {
    char text[16];
    std::memset(text, 0xAA, sizeof text);
    EXPECT_EQ(KsGetLibraryInfo(KS_INFO_VERSION_TEXT, text), -1);
    EXPECT_STREQ(text, "1.3 FCS");
    EXPECT_EQ(static_cast<uint8_t>(text[8]), 0xAA);   // eight bytes at most

    const std::pair<int32_t, int32_t> words[] = {
        {KS_INFO_MAJOR_VERSION, 1}, {KS_INFO_MINOR_VERSION, 3},
        {KS_INFO_RELEASE_TAG, 0x00534346}, {KS_INFO_FIXED_POINT, -1}, {KS_INFO_RESERVED_6, 0},
    };
    for (auto [code, value] : words) {
        int32_t out = 99;
        EXPECT_EQ(KsGetLibraryInfo(code, &out), -1);
        EXPECT_EQ(out, value) << code;
    }
    for (int32_t code : {0, 7, -1}) {
        int32_t out = 99;
        EXPECT_EQ(KsGetLibraryInfo(code, &out), 0);
        EXPECT_EQ(out, 99);
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_INFO_CODE);
    }
}

TEST_F(Library, Settings) {
    KsSetReservedSetting3(9);
    KsSetReservedSettings(5);
    EXPECT_EQ(KsGetReservedSetting1(), 5);
    EXPECT_EQ(KsGetReservedSetting2(), 5);
    EXPECT_EQ(KsGetScriptTrace(), 5);
    EXPECT_EQ(KsGetReservedSetting3(), 9);
    KsSetScriptTrace(1);
    KsSetReservedSetting1(2);
    KsSetReservedSetting2(2);
    KsSetReservedSetting3(1);
    EXPECT_EQ(KsGetScriptTrace(), 1);

    for (KsFixed bad : {0, -1, INT32_MIN}) {
        KsSetGamma(bad);
        EXPECT_EQ(KsGetRawError(), KS_E_BAD_GAMMA);
        EXPECT_EQ(KsGetAndClearError(), KS_E_INTERNAL);   // codes above 70 read back as 70
    }
}

// The ramp computed independently in double precision from its definition.
std::vector<uint8_t> referenceRamp(double colour, int length, double gamma) {
    std::vector<uint8_t> out;
    const int half = length / 2;
    const int64_t e = (int64_t{1} << 32) / int64_t(std::llround(gamma * 65536));
    const int32_t c = int32_t(colour * 65536);
    for (int i = 0; i < half; ++i) {
        const int64_t x = half == 1 ? 0 : (int64_t{i} << 32) / (int64_t{half - 1} << 16);
        const int64_t p = int64_t(std::pow(x / 65536.0, e / 65536.0) * 65536.0);
        out.push_back(uint8_t((((int64_t{c} * p) >> 16) * 255) >> 16));
    }
    const int64_t step = ((int64_t{65536} - c) << 16) / (int64_t{length} << 15);
    int64_t v = c;
    for (int i = half; i < length; ++i) {
        v += step;
        out.push_back(uint8_t(std::min<int64_t>(255, (v * 255) >> 16)));
    }
    return out;
}

TEST_F(Library, ColourRampMatchesItsDefinition) {
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);   // installing the device resets the gamma
    struct Case { double colour; int length; };
    const Case cases[] = {{0.3, 32}, {0.5, 16}, {1.0, 8}, {0.0, 64}, {0.75, 2}, {0.2, 33}, {0.0, 3}};
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer(size_t(3 * c.length));
        const KsFixed f = KsFixed(c.colour * 65536);
        KsBuildRgbRamp(f, f, f, buffer.data(), c.length, 0, c.length, 2 * c.length);
        const std::vector<uint8_t> expected = referenceRamp(c.colour, c.length, 145635 / 65536.0);
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < c.length; ++i)
                EXPECT_EQ(buffer[size_t(ch * c.length + i)], expected[size_t(i)])
                    << "colour " << c.colour << " length " << c.length << " entry " << i;
    }
    // Length 2 runs from black straight to white whatever the colour.
    uint8_t two[6];
    KsBuildRgbRamp(0x4000, 0x8000, 0xC000, two, 2, 0, 2, 4);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(two[2 * ch], 0);
        EXPECT_EQ(two[2 * ch + 1], 255);
    }
    // An odd length ends at white instead of wrapping past it (339 would store 83).
    uint8_t three[3];
    KsBuildRgbRamp(0, 0, 0, three, 3, 0, 0, 0);
    EXPECT_EQ(three[2], 255);
    KsClose();
}

}  // namespace
