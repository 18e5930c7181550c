// files/script_reader.cpp: the statement loop of the script reader and its keyword table. A
// read pushes a context of its own, runs one statement per line until a statement stops the
// read or fails, and pops the context again, which undoes whatever the read left open. The
// helpers that several statement files share (option words, names, the current frame) live
// here too.
#include "files/script_reader.h"

#include <cstring>

#include "core/draw_scope.h"
#include "files/tokens.h"

const KsKeyword KsKeywordTable[61] = {
    {"modelbegin", KsParseModelBegin},
    {"clumpbegin", KsParseClumpBegin},
    {"protobegin", KsParseProtoBegin},
    {"vertex", KsParseVertex},
    {"vertexext", KsParseVertex},
    {"triangle", KsParseTriangle},
    {"triangleext", KsParseTriangle},
    {"quad", KsParseQuad},
    {"quadext", KsParseQuad},
    {"polygon", KsParsePolygon},
    {"polygonext", KsParsePolygon},
    {"block", KsParseBlock},
    {"include", KsParseInclude},
    {"includegeometry", KsParseIncludeGeometry},
    {"protoinstance", KsParseProtoInstance},
    {"protoinstancegeometry", KsParseProtoInstanceGeometry},
    {"cylinder", KsParseCylinder},
    {"cone", KsParseCone},
    {"disc", KsParseDisc},
    {"sphere", KsParseSphere},
    {"hemisphere", KsParseHemisphere},
    {"tag", KsParseTag},
    {"trace", KsParseTrace},
    {"hints", KsParseHints},
    {"addhint", KsParseAddHint},
    {"removehint", KsParseRemoveHint},
    {"axisalignment", KsParseAxisAlignment},
    {"materialbegin", KsParseMaterialBegin},
    {"color", KsParseColor},
    {"ambient", KsParseAmbient},
    {"diffuse", KsParseDiffuse},
    {"specular", KsParseSpecular},
    {"surface", KsParseSurface},
    {"geometrysampling", KsParseGeometrySampling},
    {"lightsampling", KsParseLightSampling},
    {"texture", KsParseTexture},
    {"textureext", KsParseTexture},
    {"texturemode", KsParseTextureModes},
    {"texturemodes", KsParseTextureModes},
    {"addtexturemode", KsParseAddTextureMode},
    {"removetexturemode", KsParseRemoveTextureMode},
    {"opacity", KsParseOpacity},
    {"texturedithering", KsParseTextureDithering},
    {"texturegammacorrection", KsParseTextureGammaCorrection},
    {"materialend", KsParseMaterialEnd},
    {"transformbegin", KsParseTransformBegin},
    {"translate", KsParseTranslate},
    {"scale", KsParseScale},
    {"rotate", KsParseRotate},
    {"identity", KsParseIdentity},
    {"transform", KsParseTransform},
    {"transformend", KsParseTransformEnd},
    {"jointtransformbegin", KsParseJointTransformBegin},
    {"rotatejoint", KsParseRotateJoint},
    {"identityjoint", KsParseIdentityJoint},
    {"transformjoint", KsParseTransformJoint},
    {"jointtransformend", KsParseJointTransformEnd},
    {"protoend", KsParseProtoEnd},
    {"clumpend", KsParseClumpEnd},
    {"modelend", KsParseModelEnd},
    {"", nullptr},
};

namespace {

// Discards the rest of the line, its newline included.
void skipRestOfLine(FILE* stream) {
    int c;
    do c = std::getc(stream);
    while (c != '\n' && c != EOF);
}

// The handler of a lower-case keyword; null when no row has it. The empty end row never
// matches: an empty word is not a keyword.
KsStatementHandler findHandler(const char* word) {
    for (const KsKeyword* k = KsKeywordTable; k->handler != nullptr; ++k) {
        if (std::strcmp(k->name, word) == 0) return k->handler;
    }
    return nullptr;
}

// One line; the statement result.
int32_t readStatement(FILE* stream, KsScriptContext* context) {
    ++context->lineNumber;
    char word[ks::kKeywordSize];
    const int32_t token = KsReadToken(stream, word, sizeof word);
    if (token == KS_TOKEN_END_OF_FILE) {
        KsSetError(KS_E_MISSING_ARGUMENT, context->lineNumber);
        return KS_STATEMENT_FAIL;
    }
    int32_t result = KS_STATEMENT_CONTINUE;
    if (token == KS_TOKEN_READ && word[0] != '#') {
        KsLowerCaseString(word);
        const KsStatementHandler handler = findHandler(word);
        if (handler == nullptr) {
            KsSetError(KS_E_UNKNOWN_WORD, context->lineNumber, word);
            result = KS_STATEMENT_FAIL;
        } else {
            result = handler(stream);
        }
    }
    skipRestOfLine(stream);
    return result;
}

}  // namespace

namespace ks {

bool readOptionWord(FILE* stream, char (&word)[kOptionWordSize]) {
    const int32_t token = KsReadToken(stream, word, kOptionWordSize);
    if (token == KS_TOKEN_END_OF_LINE || (token == KS_TOKEN_READ && word[0] == '#')) return false;
    KsLowerCaseString(word);
    return true;
}

int32_t readName(FILE* stream, char* buffer, int32_t max) {
    // Room for one character more than a name may hold tells an over-long name from one that
    // fits; the excess of a longer one is read and dropped by the token reader.
    // A quoted name may begin with "#": quotes are how the writer keeps such a name whole.
    int c;
    do c = std::getc(stream);
    while (c == ' ' || c == '\t' || c == '\v' || c == '\r');
    const bool quoted = c == '"';
    if (c != EOF) std::ungetc(c, stream);
    char scratch[kTextureNameMax + 2];
    const int32_t size = max + 2 < static_cast<int32_t>(sizeof scratch) ? max + 2 : sizeof scratch;
    if (KsReadToken(stream, scratch, size) != KS_TOKEN_READ || (scratch[0] == '#' && !quoted)) return 0;
    const size_t length = std::strlen(scratch);
    if (length > static_cast<size_t>(max)) return -1;
    std::memcpy(buffer, scratch, length + 1);
    return 1;
}

bool haveAllArgs(int32_t count, const char* format) {
    if (count >= static_cast<int32_t>(std::strlen(format))) return true;
    const KsScriptContext* c = KsGetScriptContext();
    KsSetError(KS_E_MISSING_ARGUMENT, c != nullptr ? c->lineNumber : 0);
    return false;
}

KsClumpFrame* currentFrame() {
    const KsScriptContext* c = KsGetScriptContext();
    return c != nullptr ? c->lastFrame : nullptr;
}

KsClump* currentFrameClump() {
    const KsClumpFrame* f = currentFrame();
    return f != nullptr && f->lastIndex >= 0 ? f->clumps[0] : nullptr;
}

KsMatrix* jointMatrix() {
    KsMatrixStack* stack = scriptReaderState().jointStack;
    return stack != nullptr ? KsGetMatrixStackTop(stack) : nullptr;
}

}  // namespace ks

// The bulk-build flag is put back as the read found it, so an include never ends the build of
// the read around it and a failed read leaves no build running. The stacks start where the
// application left them; the read's context records that and pops back to it at the end.
KsClump* KsReadScript(FILE* stream) {
    if (stream == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (KsGetScriptContext() == nullptr || KsCurrentMaterial() == nullptr) {
        KsSetError(KS_E_NO_DEVICE);   // the library is not open
        return nullptr;
    }
    if (ks::refuseNewClump()) return nullptr;   // nothing is read while the default scene is drawn
    KsScriptContext* context = KsPushScriptContext();
    if (context == nullptr) return nullptr;
    const ks::BulkBuildScope keepBuild(ks::scriptReaderState().bulkBuildFlag);
    if (KsCountScriptContexts() == 2) ks::resetReadBudget();
    context->readModelDepth = KsGetModelStackTopIndex();
    context->readJointDepth = KsGetMatrixStackTopIndex(ks::scriptReaderState().jointStack);
    context->readMaterialDepth = KsGetMaterialStackDepth();
    context->lineNumber = 0;
    context->result = nullptr;

    int32_t result = KS_STATEMENT_CONTINUE;
    while (result == KS_STATEMENT_CONTINUE) result = readStatement(stream, context);

    KsClump* clump = nullptr;
    if (result == KS_STATEMENT_FAIL) {
        KsResetScriptContext(context);
    } else {
        clump = context->result;
        if (clump == nullptr) KsSetError(KS_E_NO_CLUMP_READ, context->lineNumber);
    }
    context->result = nullptr;
    if (KsPopScriptContext() == 0 && clump != nullptr) {
        KsDestroyClump(clump);
        clump = nullptr;
    }
    return clump;
}
