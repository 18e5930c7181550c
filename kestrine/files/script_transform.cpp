// files/script_transform.cpp: the transform statements. They edit the top of the model matrix
// stack (which carries vertices and queued clumps and becomes the modelling matrix of clumps
// opened under it) and of the joint-transform stack (the joint matrix of clumps opened under
// it). Incremental transforms are preconcatenated: the last one written acts first.
//
// Ends never pop below the level that the innermost open clump, the model or the read itself
// started from: an extra end succeeds and changes nothing, as one at the bottom of a stack does.
#include "core/fixed.h"
#include "files/script_reader.h"
#include "files/tokens.h"

namespace {

constexpr char kMatrixFormat[] = "ffffffffffffffff";

int32_t statement(bool ok) { return ok ? KS_STATEMENT_CONTINUE : KS_STATEMENT_FAIL; }

KsMatrix* rotate(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, KsFixed angle) {
    const KsVector axis{x, y, z};
    KsVector unit;
    ks::normalizeVector(&unit, &axis);
    if (unit.x == 0 && unit.y == 0 && unit.z == 0) {
        const KsScriptContext* c = KsGetScriptContext();
        KsSetError(KS_E_ZERO_VECTOR, c != nullptr ? c->lineNumber : 0);
        return nullptr;
    }
    return KsRotateMatrixUnchecked(m, unit.x, unit.y, unit.z, angle, KS_COMBINE_PRECONCAT);
}

// A matrix of 16 values, row by row; values 13 to 15 are the translation.
bool readMatrix(FILE* stream, KsMatrix* m) {
    KsFixed* e = &m->m[0][0];
    const int32_t n = KsReadArgs(stream, kMatrixFormat, e, e + 1, e + 2, e + 3, e + 4, e + 5, e + 6, e + 7,
                                 e + 8, e + 9, e + 10, e + 11, e + 12, e + 13, e + 14, e + 15);
    m->isIdentity = 0;
    m->changed = 1;
    return ks::haveAllArgs(n, kMatrixFormat);
}

bool readRotation(FILE* stream, KsFixed* v) { return ks::haveAllArgs(KsReadArgs(stream, "ffff", v, v + 1, v + 2, v + 3), "ffff"); }

}  // namespace

int32_t KsScriptTransformBegin(void) { return KsPushModelMatrix() != nullptr ? -1 : 0; }

int32_t KsScriptTranslate(KsFixed x, KsFixed y, KsFixed z) {
    return KsTranslateMatrixUnchecked(KsGetModelMatrix(), x, y, z, KS_COMBINE_PRECONCAT) != nullptr ? -1 : 0;
}

int32_t KsScriptScale(KsFixed x, KsFixed y, KsFixed z) {
    return KsScaleMatrixUnchecked(KsGetModelMatrix(), x, y, z, KS_COMBINE_PRECONCAT) != nullptr ? -1 : 0;
}

KsMatrix* KsScriptRotate(KsFixed x, KsFixed y, KsFixed z, KsFixed angle) {
    return rotate(KsGetModelMatrix(), x, y, z, angle);
}

int32_t KsScriptIdentity(void) {
    KsSetMatrixIdentityUnchecked(KsGetModelMatrix());
    return -1;
}

int32_t KsScriptTransform(const KsMatrix* m) {
    return KsTransformMatrixUnchecked(KsGetModelMatrix(), m, KS_COMBINE_REPLACE) != nullptr ? -1 : 0;
}

int32_t KsScriptTransformEnd(void) {
    if (KsGetModelStackTopIndex() > ks::modelStackFloor()) KsPopModelMatrix();
    return -1;
}

int32_t KsScriptJointTransformBegin(void) {
    return KsPushMatrixStack(ks::scriptReaderState().jointStack) != nullptr ? -1 : 0;
}

KsMatrix* KsScriptRotateJoint(KsFixed x, KsFixed y, KsFixed z, KsFixed angle) {
    return rotate(ks::jointMatrix(), x, y, z, angle);
}

int32_t KsScriptIdentityJoint(void) {
    KsSetMatrixIdentityUnchecked(ks::jointMatrix());
    return -1;
}

int32_t KsScriptTransformJoint(const KsMatrix* m) {
    return KsTransformMatrixUnchecked(ks::jointMatrix(), m, KS_COMBINE_REPLACE) != nullptr ? -1 : 0;
}

int32_t KsScriptJointTransformEnd(void) {
    KsMatrixStack* stack = ks::scriptReaderState().jointStack;
    if (KsGetMatrixStackTopIndex(stack) > ks::jointStackFloor()) KsPopMatrixStack(stack);
    return -1;
}

int32_t KsParseTransformBegin(FILE*) { return statement(KsScriptTransformBegin() != 0); }

int32_t KsParseTranslate(FILE* stream) {
    KsFixed x, y, z;
    if (!ks::haveAllArgs(KsReadArgs(stream, "fff", &x, &y, &z), "fff")) return KS_STATEMENT_FAIL;
    return statement(KsScriptTranslate(x, y, z) != 0);
}

int32_t KsParseScale(FILE* stream) {
    KsFixed x, y, z;
    if (!ks::haveAllArgs(KsReadArgs(stream, "fff", &x, &y, &z), "fff")) return KS_STATEMENT_FAIL;
    return statement(KsScriptScale(x, y, z) != 0);
}

int32_t KsParseRotate(FILE* stream) {
    KsFixed v[4];
    if (!readRotation(stream, v)) return KS_STATEMENT_FAIL;
    return statement(KsScriptRotate(v[0], v[1], v[2], v[3]) != nullptr);
}

int32_t KsParseIdentity(FILE*) { return statement(KsScriptIdentity() != 0); }

int32_t KsParseTransform(FILE* stream) {
    KsMatrix m;
    if (!readMatrix(stream, &m)) return KS_STATEMENT_FAIL;
    return statement(KsScriptTransform(&m) != 0);
}

int32_t KsParseTransformEnd(FILE*) { return statement(KsScriptTransformEnd() != 0); }

int32_t KsParseJointTransformBegin(FILE*) { return statement(KsScriptJointTransformBegin() != 0); }

int32_t KsParseRotateJoint(FILE* stream) {
    KsFixed v[4];
    if (!readRotation(stream, v)) return KS_STATEMENT_FAIL;
    return statement(KsScriptRotateJoint(v[0], v[1], v[2], v[3]) != nullptr);
}

int32_t KsParseIdentityJoint(FILE*) { return statement(KsScriptIdentityJoint() != 0); }

int32_t KsParseTransformJoint(FILE* stream) {
    KsMatrix m;
    if (!readMatrix(stream, &m)) return KS_STATEMENT_FAIL;
    return statement(KsScriptTransformJoint(&m) != 0);
}

int32_t KsParseJointTransformEnd(FILE*) { return statement(KsScriptJointTransformEnd() != 0); }
