// files/script_primitives.cpp: the primitive statements (to come).
#include "files/script_reader.h"

int32_t KsParseBlock(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseCylinder(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseCone(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseDisc(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseSphere(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseHemisphere(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

