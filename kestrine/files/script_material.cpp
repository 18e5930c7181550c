// files/script_material.cpp: the statements that set the current material (the top of the
// library's material stack, which every polygon the script makes takes), the library settings
// a script may change for the length of a read (trace, texture dithering, texture gamma
// correction), and the attributes of the clump being built (tag, hints, axis alignment).
// Also the two word lists that "hints" and the texture-mode statements read.
#include <cctype>
#include <cstring>

#include "files/script_reader.h"
#include "files/tokens.h"

namespace {

struct KsNamedFlag {
    char name[28];                      // lower case; empty in the end row
    uint32_t bit;
};

constexpr KsNamedFlag kHintList[] = {
    {"container", KS_HINT_CONTAINER}, {"hs", KS_HINT_HS}, {"editable", KS_HINT_EDITABLE}, {"", 0}};
constexpr KsNamedFlag kTextureModeList[] = {
    {"lit", KS_TEXMODE_LIT}, {"foreshorten", KS_TEXMODE_FORESHORTEN}, {"", 0}};

// One word of a single-word statement and the value it selects.
struct KsWordValue {
    const char* word;
    int32_t value;
};

constexpr KsWordValue kGeometryWords[] = {
    {"pointcloud", KS_GEOMETRY_POINTCLOUD}, {"wireframe", KS_GEOMETRY_WIREFRAME}, {"solid", KS_GEOMETRY_SOLID}};
constexpr KsWordValue kLightWords[] = {{"facet", KS_LIGHT_FACET}, {"vertex", KS_LIGHT_VERTEX}};
constexpr KsWordValue kDitheringWords[] = {{"on", KS_DITHER_ON}, {"off", KS_DITHER_OFF}, {"auto", KS_DITHER_AUTO}};
constexpr KsWordValue kGammaWords[] = {{"on", KS_GAMMA_CORRECTION_ON}, {"off", KS_GAMMA_CORRECTION_OFF}};
constexpr KsWordValue kTraceWords[] = {{"on", KS_TRACE_ON}, {"off", KS_TRACE_OFF}};
constexpr KsWordValue kAlignmentWords[] = {
    {"null", KS_ALIGN_NONE}, {"none", KS_ALIGN_NONE}, {"zorientx", KS_ALIGN_ZORIENTX},
    {"zorienty", KS_ALIGN_ZORIENTY}, {"xyz", KS_ALIGN_XYZ}};

constexpr int32_t kSurfaceWordMax = 511;

int32_t line() {
    const KsScriptContext* c = KsGetScriptContext();
    return c != nullptr ? c->lineNumber : 0;
}

int32_t fail(int32_t code) {
    KsSetError(code, line());
    return 0;
}

int32_t statement(int32_t ok) { return ok != 0 ? KS_STATEMENT_CONTINUE : KS_STATEMENT_FAIL; }

// A word that ends a list or is missing: the end of the line or input, or a "#" word.
bool isEnd(int32_t token, const char* word) { return token != KS_TOKEN_READ || word[0] == '#'; }

// Reads a word list; the OR of its bits. "null" alone is the empty list.
int32_t parseList(FILE* stream, const KsNamedFlag* list, int32_t missingCode, int32_t unknownCode, int32_t* result) {
    *result = 0;
    char word[ks::kOptionWordSize];
    int32_t token = KsReadToken(stream, word, sizeof word);
    if (isEnd(token, word)) return fail(missingCode);
    KsLowerCaseString(word);
    if (std::strcmp(word, "null") == 0) {
        token = KsReadToken(stream, word, sizeof word);
        if (isEnd(token, word)) return 1;
        KsSetError(unknownCode, line(), word);
        return 0;
    }
    int32_t bits = 0;
    do {
        KsLowerCaseString(word);
        const KsNamedFlag* row = list;
        while (row->name[0] != '\0' && std::strcmp(row->name, word) != 0) ++row;
        if (row->name[0] == '\0') {
            KsSetError(unknownCode, line(), word);
            return 0;
        }
        bits |= static_cast<int32_t>(row->bit);
        token = KsReadToken(stream, word, sizeof word);
    } while (!isEnd(token, word));
    *result = bits;
    return 1;
}

// Reads the word of a single-word statement; its value, or 0 when missing or unknown.
template <size_t N>
int32_t parseWord(FILE* stream, const KsWordValue (&words)[N], int32_t unknownCode) {
    char word[ks::kSingleWordSize];
    if (isEnd(KsReadToken(stream, word, sizeof word), word)) return fail(KS_E_MISSING_ARGUMENT);
    KsLowerCaseString(word);
    for (const KsWordValue& w : words) {
        if (std::strcmp(w.word, word) == 0) return w.value;
    }
    KsSetError(unknownCode, line(), word);
    return 0;
}

// One real read on its own, as 16.16.
bool readReal(FILE* stream, KsFixed* value) {
    double d;
    if (KsReadRealToken(stream, &d) == 0) return fail(KS_E_MISSING_ARGUMENT) != 0;
    *value = ks::fixedFromReal(d);
    return true;
}

// The first word of "surface": white space, line ends too, skipped first. A word longer than
// its buffer is refused as a missing argument.
bool readSurfaceWord(FILE* stream, char (&word)[kSurfaceWordMax + 1]) {
    int c;
    do c = std::getc(stream);
    while (c != EOF && std::isspace(static_cast<unsigned char>(c)));
    size_t length = 0;
    while (c != EOF && !std::isspace(static_cast<unsigned char>(c))) {
        if (length == kSurfaceWordMax) return false;
        word[length++] = static_cast<char>(c);
        c = std::getc(stream);
    }
    if (c != EOF) std::ungetc(c, stream);
    word[length] = '\0';
    return length > 0;
}

KsClump* frameClump() {
    KsClump* clump = ks::currentFrameClump();
    if (clump == nullptr) fail(KS_E_OUTSIDE_CLUMP);
    return clump;
}

// The mask image of a "texture" statement: resampled to the texture size and kept indexed,
// at the device's depth.
KsImage* readMaskImage(const char* maskName) { return KsReadTextureRaster(maskName); }

// The texture named (found in the texture dictionaries or read along the shape path), masked
// by the mask image when one is named, becomes the current material's texture. The mask is
// read first, so a missing mask loads no texture; it changes the shared texture itself.
int32_t loadTexture(const char* fileName, const char* maskName) {
    KsImage* mask = nullptr;
    if (maskName != nullptr && (mask = readMaskImage(maskName)) == nullptr) return 0;
    KsTexture* texture = KsFindOrLoadTexture(fileName);
    if (texture == nullptr) {
        if (mask != nullptr) KsDestroyImage(mask);
        return 0;
    }
    if (mask != nullptr) {
        const KsTexture* masked = KsApplyTextureMask(texture, mask);
        KsDestroyImage(mask);
        if (masked == nullptr) return 0;
    }
    return KsSetMaterialTexture(KsCurrentMaterial(), texture) != nullptr ? -1 : 0;
}

void setTextureDithering(int32_t value) { KsSetTextureDithering(value); }
void setTextureGammaCorrection(int32_t value) { KsSetTextureGammaCorrection(value); }

int32_t parseHintStatement(FILE* stream, int32_t (*operation)(int32_t)) {
    int32_t hints = 0;
    if (KsParseHintList(stream, &hints) == 0) return KS_STATEMENT_FAIL;
    return statement(operation(hints));
}

int32_t parseModeStatement(FILE* stream, int32_t (*operation)(int32_t)) {
    int32_t modes = 0;
    if (KsParseTextureModeList(stream, &modes) == 0) return KS_STATEMENT_FAIL;
    return statement(operation(modes));
}

int32_t parseRealStatement(FILE* stream, int32_t (*operation)(KsFixed)) {
    KsFixed value;
    if (!readReal(stream, &value)) return KS_STATEMENT_FAIL;
    return statement(operation(value));
}

}  // namespace

int32_t KsParseHintList(FILE* stream, int32_t* result) {
    return parseList(stream, kHintList, KS_E_HINTS_MISSING, KS_E_UNKNOWN_HINT, result);
}

int32_t KsParseTextureModeList(FILE* stream, int32_t* result) {
    return parseList(stream, kTextureModeList, KS_E_TEXTURE_MODES_MISSING, KS_E_UNKNOWN_TEXTURE_MODE, result);
}

//------------------------------------------------------------------------------------------
// Statement operations
//------------------------------------------------------------------------------------------

int32_t KsScriptMaterialBegin(void) { return KsPushMaterial() != nullptr ? -1 : 0; }

// Never below the level the innermost clump, the model or the read started from.
int32_t KsScriptMaterialEnd(void) {
    if (KsGetMaterialStackDepth() > ks::materialStackFloor()) KsPopMaterial();
    return -1;
}

int32_t KsScriptColor(KsFixed r, KsFixed g, KsFixed b) {
    return KsSetMaterialColor(KsCurrentMaterial(), r, g, b) != nullptr ? -1 : 0;
}

int32_t KsScriptAmbient(KsFixed value) { return KsSetMaterialAmbient(KsCurrentMaterial(), value) != nullptr ? -1 : 0; }
int32_t KsScriptDiffuse(KsFixed value) { return KsSetMaterialDiffuse(KsCurrentMaterial(), value) != nullptr ? -1 : 0; }
int32_t KsScriptSpecular(KsFixed value) { return KsSetMaterialSpecular(KsCurrentMaterial(), value) != nullptr ? -1 : 0; }

int32_t KsScriptSurface(KsFixed ambient, KsFixed diffuse, KsFixed specular) {
    return KsScriptAmbient(ambient) != 0 && KsScriptDiffuse(diffuse) != 0 && KsScriptSpecular(specular) != 0 ? -1 : 0;
}

int32_t KsScriptOpacity(KsFixed value) { return KsSetMaterialOpacity(KsCurrentMaterial(), value) != nullptr ? -1 : 0; }

int32_t KsScriptGeometrySampling(int32_t value) {
    return KsSetMaterialGeometrySampling(KsCurrentMaterial(), value) != nullptr ? -1 : 0;
}

int32_t KsScriptLightSampling(int32_t value) {
    return KsSetMaterialLightSampling(KsCurrentMaterial(), value) != nullptr ? -1 : 0;
}

int32_t KsScriptTexture(const char* fileName) { return KsScriptTextureWithMask(fileName, nullptr); }

int32_t KsScriptTextureWithMask(const char* fileName, const char* maskName) {
    if (fileName == nullptr) return KsSetMaterialTexture(KsCurrentMaterial(), nullptr) != nullptr ? -1 : 0;
    return loadTexture(fileName, maskName != nullptr && maskName[0] != '\0' ? maskName : nullptr);
}

int32_t KsScriptTextureModes(int32_t modes) {
    if ((modes & ~3) != 0) return fail(KS_E_BAD_TEXTURE_MODES);
    return KsSetMaterialTextureModes(KsCurrentMaterial(), modes) != nullptr ? -1 : 0;
}

int32_t KsScriptAddTextureMode(int32_t modes) {
    return KsAddMaterialTextureModes(KsCurrentMaterial(), modes) != nullptr ? -1 : 0;
}

int32_t KsScriptRemoveTextureMode(int32_t modes) {
    return KsRemoveMaterialTextureModes(KsCurrentMaterial(), modes) != nullptr ? -1 : 0;
}

int32_t KsScriptTag(int32_t tag) {
    KsClump* clump = frameClump();
    return clump != nullptr && KsSetClumpTag(clump, tag) != nullptr ? -1 : 0;
}

int32_t KsScriptHints(int32_t hints) {
    KsClump* clump = frameClump();
    return clump != nullptr && KsSetClumpHints(clump, hints) != nullptr ? -1 : 0;
}

int32_t KsScriptAddHint(int32_t hints) {
    KsClump* clump = frameClump();
    return clump != nullptr && KsAddClumpHints(clump, hints) != nullptr ? -1 : 0;
}

int32_t KsScriptRemoveHint(int32_t hints) {
    KsClump* clump = frameClump();
    return clump != nullptr && KsRemoveClumpHints(clump, hints) != nullptr ? -1 : 0;
}

int32_t KsScriptAxisAlignment(int32_t alignment) {
    KsClump* clump = frameClump();
    return clump != nullptr && KsSetClumpAxisAlignment(clump, alignment) != nullptr ? -1 : 0;
}

//------------------------------------------------------------------------------------------
// Handlers
//------------------------------------------------------------------------------------------

int32_t KsParseMaterialBegin(FILE*) { return statement(KsScriptMaterialBegin()); }
int32_t KsParseMaterialEnd(FILE*) { return statement(KsScriptMaterialEnd()); }

int32_t KsParseColor(FILE* stream) {
    KsFixed r, g, b;
    if (!ks::haveAllArgs(KsReadArgs(stream, "fff", &r, &g, &b), "fff")) return KS_STATEMENT_FAIL;
    return statement(KsScriptColor(r, g, b));
}

int32_t KsParseAmbient(FILE* stream) { return parseRealStatement(stream, KsScriptAmbient); }
int32_t KsParseDiffuse(FILE* stream) { return parseRealStatement(stream, KsScriptDiffuse); }
int32_t KsParseSpecular(FILE* stream) { return parseRealStatement(stream, KsScriptSpecular); }
int32_t KsParseOpacity(FILE* stream) { return parseRealStatement(stream, KsScriptOpacity); }

// "Intrinsic" (in exactly this case) keeps the material's coefficients.
int32_t KsParseSurface(FILE* stream) {
    char word[kSurfaceWordMax + 1];
    if (!readSurfaceWord(stream, word)) return fail(KS_E_MISSING_ARGUMENT);
    if (std::strcmp(word, "Intrinsic") == 0) return KS_STATEMENT_CONTINUE;
    double ambient;
    if (!ks::parseReal(word, &ambient)) return fail(KS_E_MISSING_ARGUMENT);
    KsFixed diffuse, specular;
    if (!ks::haveAllArgs(KsReadArgs(stream, "ff", &diffuse, &specular), "ff")) return KS_STATEMENT_FAIL;
    return statement(KsScriptSurface(ks::fixedFromReal(ambient), diffuse, specular));
}

// The single-word statements succeed whatever their setter makes of the value.
int32_t KsParseGeometrySampling(FILE* stream) {
    const int32_t value = parseWord(stream, kGeometryWords, KS_E_UNKNOWN_GEOMETRY_SAMPLING);
    if (value == 0) return KS_STATEMENT_FAIL;
    KsScriptGeometrySampling(value);
    return KS_STATEMENT_CONTINUE;
}

int32_t KsParseLightSampling(FILE* stream) {
    const int32_t value = parseWord(stream, kLightWords, KS_E_UNKNOWN_LIGHT_SAMPLING);
    if (value == 0) return KS_STATEMENT_FAIL;
    KsScriptLightSampling(value);
    return KS_STATEMENT_CONTINUE;
}

int32_t KsParseTextureDithering(FILE* stream) {
    const int32_t value = parseWord(stream, kDitheringWords, KS_E_BAD_DITHERING_WORD);
    if (value == 0) return KS_STATEMENT_FAIL;
    setTextureDithering(value);
    return KS_STATEMENT_CONTINUE;
}

int32_t KsParseTextureGammaCorrection(FILE* stream) {
    const int32_t value = parseWord(stream, kGammaWords, KS_E_BAD_GAMMA_CORRECTION_WORD);
    if (value == 0) return KS_STATEMENT_FAIL;
    setTextureGammaCorrection(value);
    return KS_STATEMENT_CONTINUE;
}

int32_t KsParseTrace(FILE* stream) {
    const int32_t value = parseWord(stream, kTraceWords, KS_E_BAD_TRACE_WORD);
    if (value == 0) return KS_STATEMENT_FAIL;
    KsSetScriptTrace(value);
    return KS_STATEMENT_CONTINUE;
}

int32_t KsParseAxisAlignment(FILE* stream) {
    const int32_t value = parseWord(stream, kAlignmentWords, KS_E_UNKNOWN_AXIS_ALIGNMENT);
    if (value == 0) return KS_STATEMENT_FAIL;
    KsScriptAxisAlignment(value);
    return ks::currentFrameClump() != nullptr ? KS_STATEMENT_CONTINUE : KS_STATEMENT_FAIL;
}

int32_t KsParseTexture(FILE* stream) {
    char name[ks::kTextureNameMax + 1];
    const int32_t read = ks::readName(stream, name, ks::kTextureNameMax);
    if (read == 0) return fail(KS_E_MISSING_ARGUMENT);
    if (read < 0) return fail(KS_E_FILE_NOT_FOUND);
    if (KsNamesEqualNoCase(name, "null") != 0)
        return statement(KsScriptTexture(nullptr));   // the rest of the line is not read
    char mask[ks::kTextureNameMax + 1] = "";
    char word[ks::kOptionWordSize];
    while (ks::readOptionWord(stream, word)) {
        if (std::strcmp(word, "mask") != 0) {
            KsSetError(KS_E_UNKNOWN_WORD, line(), word);
            return KS_STATEMENT_FAIL;
        }
        const int32_t got = ks::readName(stream, mask, ks::kTextureNameMax);
        if (got == 0) return fail(KS_E_MISSING_ARGUMENT);
        if (got < 0) return fail(KS_E_FILE_NOT_FOUND);
    }
    return statement(KsScriptTextureWithMask(name, mask));
}

int32_t KsParseTextureModes(FILE* stream) { return parseModeStatement(stream, KsScriptTextureModes); }
int32_t KsParseAddTextureMode(FILE* stream) { return parseModeStatement(stream, KsScriptAddTextureMode); }
int32_t KsParseRemoveTextureMode(FILE* stream) { return parseModeStatement(stream, KsScriptRemoveTextureMode); }

int32_t KsParseTag(FILE* stream) {
    int32_t tag;
    if (KsReadIntToken(stream, &tag) == 0) return fail(KS_E_MISSING_ARGUMENT);
    return statement(KsScriptTag(tag));
}

int32_t KsParseHints(FILE* stream) { return parseHintStatement(stream, KsScriptHints); }
int32_t KsParseAddHint(FILE* stream) { return parseHintStatement(stream, KsScriptAddHint); }
int32_t KsParseRemoveHint(FILE* stream) { return parseHintStatement(stream, KsScriptRemoveHint); }
