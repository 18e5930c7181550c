// fuzz/shape_target.cpp: the shape streams: the binary form (read as binary whatever its first
// bytes) and the counted text form, and the form detection of KsReadShape.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ks_fuzz::openLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::writeInput("input.shp", data, size);
    for (KsClump* clump : {KsReadBinaryShape("input.shp"), KsReadShape("input.shp")}) {
        if (clump != nullptr) KsDestroyClump(clump);
    }
    KsGetAndClearError();
    return 0;
}
