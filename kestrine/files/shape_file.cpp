// files/shape_file.cpp: shape files (to come).
#include "kestrine.h"

KsClump* KsReadShape(const char*) {
    KsFailStub();
    return nullptr;
}
