// tests/emulated_pc_fixture.h: the fixture of tests on the emulated PC.
//
// SetUp runs the machine headless with a fresh default profile, records its calls and window
// moves, and turns the platform's exit into an ExitCalled exception a test can catch; TearDown
// puts the exit back and stops the recording.
#ifndef KESTRINE_TESTS_EMULATED_PC_FIXTURE_H
#define KESTRINE_TESTS_EMULATED_PC_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>

#include "emulator.h"

struct ExitCalled {
    int32_t status;
};

inline void throwOnExit(int32_t status) { throw ExitCalled{status}; }

class KsEmulatedPcTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatSelectHost(PLAT_HOST_HEADLESS);
        PlatResetMachine(PlatDefaultProfile());
        PlatSetExitHook(throwOnExit);
        PlatRecordCalls(true);          // tests read the call and window logs
    }
    void TearDown() override {
        PlatSetExitHook(nullptr);
        PlatRecordCalls(false);
    }
};

#endif
