// files/script_material.cpp: material and attribute statements (to come).
#include "files/script_reader.h"

int32_t KsParseTag(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseTrace(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseHints(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseAddHint(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseRemoveHint(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseAxisAlignment(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseMaterialBegin(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseColor(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseAmbient(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseDiffuse(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseSpecular(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseSurface(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseGeometrySampling(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseLightSampling(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseTexture(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseTextureModes(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseAddTextureMode(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseRemoveTextureMode(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseOpacity(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseTextureDithering(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseTextureGammaCorrection(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

int32_t KsParseMaterialEnd(FILE*) {
    KsFailStub();
    return KS_STATEMENT_FAIL;
}

