// files/image_file.cpp: image files. Until the decoders exist every read is refused.
#include "kestrine.h"

KsImage* KsReadRaster(const char* name, int32_t) {
    KsSetError(name == nullptr ? KS_E_NULL_ARGUMENT : KS_E_CANNOT_OPEN);
    return nullptr;
}
