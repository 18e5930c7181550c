// fuzz/script_target.cpp: the script reader through KsReadShape, as the library reads any
// shape file: the input is written as "input.ksx" in the work directory, which is on the
// shape path, so an input may include itself, the demos' models, or name their textures.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ks_fuzz::openLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::writeInput("input.ksx", data, size);
    KsClump* clump = KsReadShape("input.ksx");
    if (clump != nullptr) KsDestroyClump(clump);
    KsGetAndClearError();
    return 0;
}
