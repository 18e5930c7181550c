// files/script_reader.h: the script reader's statements, for the library's own modules and
// tests. The statement loop and the keyword table live in script_reader.cpp; the statements in
// script_structure.cpp (models, clumps, prototypes, vertices, polygons, includes),
// script_transform.cpp (model and joint transforms), script_primitives.cpp (solids) and
// script_material.cpp (materials, textures, clump attributes, library settings).
//
// Every handler reads its arguments from the rest of the statement's line and returns a
// statement result. Every statement operation works on the current read context and returns
// non-zero (mostly -1) on success and 0 on failure, with the reason pending.
#ifndef KESTRINE_FILES_SCRIPT_READER_H
#define KESTRINE_FILES_SCRIPT_READER_H

#include <cstdint>
#include <cstdio>

#include "files/script_state.h"
#include "kestrine.h"

enum KsStatementResult : int32_t {
    KS_STATEMENT_FAIL = 0,              // the read fails
    KS_STATEMENT_CONTINUE = 1,          // go on with the next line
    KS_STATEMENT_STOP = 2,              // the read ends with the context's result
};

typedef int32_t (*KsStatementHandler)(FILE* stream);

struct KsKeyword {                      // one row of the keyword table
    char name[28];                      // lower case, NUL-padded; empty in the end row
    KsStatementHandler handler;
};

// The 60 keywords and the empty end row.
extern const KsKeyword KsKeywordTable[61];

namespace ks {

constexpr int32_t kKeywordSize = 25;        // statement words: at most 24 characters
constexpr int32_t kOptionWordSize = 24;     // option and list words: at most 23
constexpr int32_t kSingleWordSize = 25;     // one-word arguments: at most 24
constexpr int32_t kPrototypeNameMax = 31;
constexpr int32_t kIncludeNameMax = 511;
constexpr int32_t kTextureNameMax = 1022;
constexpr int32_t kMaxClumpNesting = 256;   // open clump frames, includes counted in
constexpr int32_t kMaxIncludeDepth = 32;    // reads started by include statements

// Reads the next option word of a statement into word (lower case). false at the end of the
// line or at a word beginning with "#": the options are over. The empty word at the end of
// the input is returned as a word (it names no option).
bool readOptionWord(FILE* stream, char (&word)[kOptionWordSize]);

// Reads a name argument of at most max characters into buffer (max + 1 bytes). 1 when read;
// 0 when missing (end of line or input, or an unquoted word beginning with "#"); -1 when longer
// than max.
int32_t readName(FILE* stream, char* buffer, int32_t max);

// Raises KS_E_MISSING_ARGUMENT unless count reached the length of format.
bool haveAllArgs(int32_t count, const char* format);

// The current context's innermost frame and its own clump; null when no frame is open.
KsClumpFrame* currentFrame();
KsClump* currentFrameClump();

// The joint-transform stack's top matrix.
KsMatrix* jointMatrix();

}  // namespace ks

// Models, clumps and prototypes.
int32_t KsScriptModelBegin(void);
int32_t KsScriptModelEnd(void);
int32_t KsScriptClumpBegin(void);
KsClump* KsMergeClumpFrame(void);                        // the new clump; null on failure
KsClump* KsScriptClumpEnd(KsClump** clump);              // the clump (also stored); null on failure
KsClump* KsFinishScriptClump(KsClump* clump);            // completion callback; null on failure
int32_t KsScriptProtoBegin(const char* name);
int32_t KsScriptProtoEnd(void);

// Vertices and polygons.
int32_t KsAddTransformedVertex(KsClump* clump, KsFixed x, KsFixed y, KsFixed z);   // index; 0
int32_t KsScriptVertex(KsFixed x, KsFixed y, KsFixed z);                            // index; 0
int32_t KsScriptVertexExt(KsFixed x, KsFixed y, KsFixed z, const KsFixed* uv,
                          const KsVector* normal);                                  // index; 0
KsPolygon* KsScriptPolygon(int32_t count, int32_t* indices);
KsPolygon* KsScriptPolygonExt(int32_t count, int32_t* indices, int32_t tag);
KsPolygon* KsScriptTriangle(int32_t a, int32_t b, int32_t c);
KsPolygon* KsScriptQuad(int32_t a, int32_t b, int32_t c, int32_t d);
KsPolygon* KsScriptTriangleExt(int32_t a, int32_t b, int32_t c, int32_t tag);
KsPolygon* KsScriptQuadExt(int32_t a, int32_t b, int32_t c, int32_t d, int32_t tag);

// Queued clumps: they belong to the innermost frame once queued.
int32_t KsQueueScriptClump(KsClump* clump);
int32_t KsQueueScriptClumpGeometry(KsClump* clump);
KsClump* KsApplyMaterialToClump(KsClump* clump, intptr_t material);
int32_t KsScriptInclude(KsClump* clump);
int32_t KsScriptIncludeGeometry(KsClump* clump);
int32_t KsScriptProtoInstance(const char* name);
int32_t KsScriptProtoInstanceGeometry(const char* name);

// Transforms.
int32_t KsScriptTransformBegin(void);
int32_t KsScriptTranslate(KsFixed x, KsFixed y, KsFixed z);
int32_t KsScriptScale(KsFixed x, KsFixed y, KsFixed z);
KsMatrix* KsScriptRotate(KsFixed x, KsFixed y, KsFixed z, KsFixed angle);
int32_t KsScriptIdentity(void);
int32_t KsScriptTransform(const KsMatrix* m);
int32_t KsScriptTransformEnd(void);
int32_t KsScriptJointTransformBegin(void);
KsMatrix* KsScriptRotateJoint(KsFixed x, KsFixed y, KsFixed z, KsFixed angle);
int32_t KsScriptIdentityJoint(void);
int32_t KsScriptTransformJoint(const KsMatrix* m);
int32_t KsScriptJointTransformEnd(void);

// Primitives.
int32_t KsScriptBlock(KsFixed width, KsFixed height, KsFixed depth);
int32_t KsScriptCylinder(KsFixed height, KsFixed bottomRadius, KsFixed topRadius, int32_t n);
int32_t KsScriptCone(KsFixed height, KsFixed radius, int32_t n);
int32_t KsScriptDisc(KsFixed offset, KsFixed radius, int32_t n);
int32_t KsScriptHemisphere(KsFixed radius, int32_t d);
int32_t KsScriptSphere(KsFixed radius, int32_t d);
int32_t KsMakeHemisphereVertices(KsClump* clump, int32_t d, int32_t* indices);     // last index; 0
int32_t KsMakeHemisphereTriangles(int32_t proceed, KsClump* clump, int32_t d, const int32_t* indices);
int32_t KsMakeSphereVertices(KsClump* clump, int32_t d, int32_t* indices);
int32_t KsMakeSphereTriangles(int32_t proceed, KsClump* clump, int32_t d, const int32_t* indices);

// Materials, textures, clump attributes.
int32_t KsScriptMaterialBegin(void);
int32_t KsScriptMaterialEnd(void);
int32_t KsScriptColor(KsFixed r, KsFixed g, KsFixed b);
int32_t KsScriptAmbient(KsFixed value);
int32_t KsScriptDiffuse(KsFixed value);
int32_t KsScriptSpecular(KsFixed value);
int32_t KsScriptSurface(KsFixed ambient, KsFixed diffuse, KsFixed specular);
int32_t KsScriptOpacity(KsFixed value);
int32_t KsScriptGeometrySampling(int32_t value);
int32_t KsScriptLightSampling(int32_t value);
int32_t KsScriptTexture(const char* fileName);
int32_t KsScriptTextureWithMask(const char* fileName, const char* maskName);
int32_t KsScriptTextureModes(int32_t modes);
int32_t KsScriptAddTextureMode(int32_t modes);
int32_t KsScriptRemoveTextureMode(int32_t modes);
int32_t KsScriptTag(int32_t tag);
int32_t KsScriptHints(int32_t hints);
int32_t KsScriptAddHint(int32_t hints);
int32_t KsScriptRemoveHint(int32_t hints);
int32_t KsScriptAxisAlignment(int32_t alignment);
int32_t KsParseHintList(FILE* stream, int32_t* result);          // 1; 0 on failure
int32_t KsParseTextureModeList(FILE* stream, int32_t* result);   // 1; 0 on failure

// Handlers of the keyword table.
int32_t KsParseModelBegin(FILE* stream);
int32_t KsParseModelEnd(FILE* stream);
int32_t KsParseClumpBegin(FILE* stream);
int32_t KsParseClumpEnd(FILE* stream);
int32_t KsParseProtoBegin(FILE* stream);
int32_t KsParseProtoEnd(FILE* stream);
int32_t KsParseVertex(FILE* stream);
int32_t KsParseVertexPosition(FILE* stream);
int32_t KsParseTriangle(FILE* stream);
int32_t KsParseQuad(FILE* stream);
int32_t KsParsePolygon(FILE* stream);
int32_t KsParseInclude(FILE* stream);
int32_t KsParseIncludeGeometry(FILE* stream);
int32_t KsParseProtoInstance(FILE* stream);
int32_t KsParseProtoInstanceGeometry(FILE* stream);
int32_t KsParseBlock(FILE* stream);
int32_t KsParseCylinder(FILE* stream);
int32_t KsParseCone(FILE* stream);
int32_t KsParseDisc(FILE* stream);
int32_t KsParseSphere(FILE* stream);
int32_t KsParseHemisphere(FILE* stream);
int32_t KsParseTag(FILE* stream);
int32_t KsParseTrace(FILE* stream);
int32_t KsParseHints(FILE* stream);
int32_t KsParseAddHint(FILE* stream);
int32_t KsParseRemoveHint(FILE* stream);
int32_t KsParseAxisAlignment(FILE* stream);
int32_t KsParseMaterialBegin(FILE* stream);
int32_t KsParseColor(FILE* stream);
int32_t KsParseAmbient(FILE* stream);
int32_t KsParseDiffuse(FILE* stream);
int32_t KsParseSpecular(FILE* stream);
int32_t KsParseSurface(FILE* stream);
int32_t KsParseGeometrySampling(FILE* stream);
int32_t KsParseLightSampling(FILE* stream);
int32_t KsParseTexture(FILE* stream);
int32_t KsParseTextureModes(FILE* stream);
int32_t KsParseAddTextureMode(FILE* stream);
int32_t KsParseRemoveTextureMode(FILE* stream);
int32_t KsParseOpacity(FILE* stream);
int32_t KsParseTextureDithering(FILE* stream);
int32_t KsParseTextureGammaCorrection(FILE* stream);
int32_t KsParseMaterialEnd(FILE* stream);
int32_t KsParseTransformBegin(FILE* stream);
int32_t KsParseTranslate(FILE* stream);
int32_t KsParseScale(FILE* stream);
int32_t KsParseRotate(FILE* stream);
int32_t KsParseIdentity(FILE* stream);
int32_t KsParseTransform(FILE* stream);
int32_t KsParseTransformEnd(FILE* stream);
int32_t KsParseJointTransformBegin(FILE* stream);
int32_t KsParseRotateJoint(FILE* stream);
int32_t KsParseIdentityJoint(FILE* stream);
int32_t KsParseTransformJoint(FILE* stream);
int32_t KsParseJointTransformEnd(FILE* stream);

#endif
