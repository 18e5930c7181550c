// fuzz/dos_target.cpp: the DOS device's configuration file and its mode text. The input is
// DOSKS.INI in the work directory (KSHOME); the mode text the file gives, and the input's
// first line taken as a mode text itself, are then set on the emulated adapter. A file with
// bad lines ends the process through PlatExit, which the target turns into an exception.
#include <algorithm>
#include <cstring>

#include "devices/dos_device.h"
#include "devices/video_modes.h"
#include "emulator.h"
#include "fuzz_support.h"

namespace {

struct ExitCalled {};
void throwOnExit(int32_t) { throw ExitCalled{}; }

void setMode(const char* text) {
    PlatResetMachine(PlatDefaultProfile());
    KsDosMode mode{};
    if (KsDosSetVideoMode(text, &mode) == 0) KsDosRestoreTextMode(&mode);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("KSHOME", ks_fuzz::workDir().c_str(), 1);
    PlatSelectHost(PLAT_HOST_HEADLESS);
    PlatSetExitHook(throwOnExit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::writeInput("DOSKS.INI", data, size);
    KsDosDeviceState& device = ks::dosDevice();
    std::strcpy(device.modeText, "");
    try {
        KsDosReadConfig();
        setMode(device.modeText);
    } catch (const ExitCalled&) {
    }
    std::string first(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64));
    first = first.substr(0, first.find_first_of("\n\0", 0, 2));
    setMode(first.c_str());
    return 0;
}
