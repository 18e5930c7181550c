// files/script_writer.cpp: the script writer (to come).
#include "kestrine.h"

KsClump* KsWriteModel(KsClump*, FILE*) {
    KsFailStub();
    return nullptr;
}
