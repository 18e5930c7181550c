// files/script_writer.cpp: the script writer. Writes a clump hierarchy as one model script
// that the reader turns back into an equal hierarchy: a block per clump, nested for children,
// numbers that read back to the same 16.16 values, and only the material lines that change
// from one polygon to the next. The library's material stack serves as the running material,
// exactly as the reader will apply it; the writer leaves the stack as it found it.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/clump.h"
#include "core/fixed.h"
#include "core/vertex.h"
#include "files/script_reader.h"
#include "files/script_writer.h"
#include "files/tokens.h"

namespace {

constexpr int32_t kStep = 2;   // indentation step
constexpr int32_t kRootIndent = 2;

// Where the polygon callback writes: the pair it is handed as its data word.
struct LineTarget {
    int32_t indent;
    FILE* stream;
};

// Formatted output in the C locale; a failed write raises KS_E_TEXT_WRITE_FAILED.
template <class... Args>
bool print(FILE* stream, const char* format, Args... args) {
    if (ks::writeInCLocale(stream, format, args...)) return true;
    KsSetError(KS_E_TEXT_WRITE_FAILED);
    return false;
}

bool indent(FILE* stream, int32_t n) {
    if (KsWriteIndent(stream, n) == 0) return true;
    KsSetError(KS_E_TEXT_WRITE_FAILED);
    return false;
}

// A 16.16 value as "%f" writes it, with more decimals where six would not read back exactly.
struct Number {
    char text[ks::kFixedTextSize];
    explicit Number(KsFixed value) { ks::formatFixed(value, text); }
};

// The same with a blank in place of a plus sign ("% f").
struct BlankNumber {
    char text[ks::kFixedTextSize + 1];
    explicit BlankNumber(KsFixed value) {
        char digits[ks::kFixedTextSize];
        ks::formatFixed(value, digits);
        std::snprintf(text, sizeof text, "%s%s", value >= 0 ? " " : "", digits);
    }
};

bool writeMatrix(FILE* stream, const char* keyword, const KsMatrix& m) {
    if (!print(stream, "%s", keyword)) return false;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!print(stream, " %s", Number(m.m[r][c]).text)) return false;
        }
    }
    return print(stream, "\n\n");
}

// A name as one token: quoted, with "\" before quotes and backslashes, when it holds blanks,
// quotes, backslashes or begins with "#"; as it is otherwise.
bool writeName(FILE* stream, const char* name) {
    bool plain = name[0] != '\0' && name[0] != '#';
    for (const char* p = name; plain && *p != '\0'; ++p) {
        plain = *p != '"' && *p != '\\' && *p != ' ' && *p != '\t' && *p != '\v' && *p != '\f' && *p != '\r';
    }
    if (plain) return print(stream, "%s", name);
    if (!print(stream, "\"")) return false;
    for (const char* p = name; *p != '\0'; ++p) {
        if ((*p == '"' || *p == '\\') && !print(stream, "\\")) return false;
        if (!print(stream, "%c", *p)) return false;
    }
    return print(stream, "\"");
}

// The name a texture is registered under, or null (in no dictionary, or not listed by its own);
// found without raising a code.
const char* registeredName(const KsTexture* texture) {
    const int32_t index = KsFindTextureIndex(texture);
    return index >= 0 ? texture->dictionary->entries[index].name : nullptr;
}

// Whether the reader takes this name back as the texture name itself: it reads "null" in any
// case as no texture, an empty token as a missing one, ends every token at a line end (quoted
// or not), and looks a texture up by the base name of what it read (directories, a leading
// drive "X:" and the last extension dropped), which must fit a texture name.
bool nameReadsBack(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0 || length >= KS_TEXTURE_NAME_SIZE || KsNamesEqualNoCase(name, "null") != 0) return false;
    return name[1] != ':' && std::strpbrk(name, "./\\\r\n") == nullptr;
}

// Why a texture line cannot name the texture: 0 when it can. The name must read back as
// itself and find this very texture in the dictionaries the reader searches (not one of the
// same name, in another letter case or in a dictionary above it, nor none outside the scope).
int32_t unwritableTexture(const KsTexture* texture) {
    const char* name = registeredName(texture);
    if (name == nullptr) return KS_E_NOT_IN_DICTIONARY;
    if (!nameReadsBack(name)) return KS_E_TEXTURE_KEY;
    return KsFindTexture(name) == texture ? 0 : KS_E_NOT_IN_DICTIONARY;
}

// The texture coordinate to write for one packed texel half: the getter's value, raised by
// the unit or two its truncated quotient lost, so that packing it again gives the same texel.
// A half that no coordinate packs to (set outside the reader) is written as the nearest one.
KsFixed texelCoordinate(KsFixed fromGetter, uint32_t half) {
    for (KsFixed c = fromGetter < 0 ? 0 : fromGetter; c <= KS_FIXED_ONE && c <= fromGetter + 3; ++c) {
        if (ks::packTexel(c) == half) return c;
    }
    return fromGetter < 0 ? 0 : fromGetter > KS_FIXED_ONE ? KS_FIXED_ONE : fromGetter;
}

// What the reader stores for a written normal direction d: KsSetVertexNormal normalises it to
// 2.14, and merging the clump's geometry carries that normal through the (identity) clump
// matrix, which normalises it once more.
int16_t normalStoredFrom(KsFixed d) { return static_cast<int16_t>(d >> 2); }
bool storesAs(const KsVector& d, const int16_t target[3]) {
    KsVector unit;
    ks::normalizeVector(&unit, &d);
    return normalStoredFrom(unit.x) == target[0] && normalStoredFrom(unit.y) == target[1] &&
           normalStoredFrom(unit.z) == target[2];
}

// Calls `take` with each direction 4 v (v with 14 significant bits, exact in 16.16 and about
// unit length) whose normalisation stores `target`, until it returns true. The normalisation
// scales its input to 14 significant bits v (largest magnitude 8192..16383), takes 1 / |v| from
// the square-root table by q = |v|^2 >> 16 and stores floor(v_i x inverse / 2^18). So for each
// q each component may take only the one or two v_i that give target_i with that inverse, and
// a choice whose squares give back q is a direction. q is tried outward from 4096 (|v| = 16384).
template <class Take>
bool forDirectionsStoring(const int16_t target[3], const Take& take) {
    auto floorDiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    constexpr int32_t kLowQ = (8192 * 8192) >> 16, kHighQ = (3 * 16383 * 16383) >> 16, kUnitQ = 4096;
    for (int32_t step = 0; step <= kHighQ - kLowQ; ++step) {
        for (const int32_t q : {kUnitQ - step, kUnitQ + step}) {
            if (q < kLowQ || q > kHighQ || (step == 0 && q != kUnitQ)) continue;
            const int64_t inverse = KsFixedDiv(KS_FIXED_ONE, static_cast<KsFixed>(KsFixedSqrt(static_cast<uint32_t>(q))));
            if (inverse <= 0) continue;
            int32_t lo[3], hi[3];
            bool possible = true;
            for (int i = 0; i < 3 && possible; ++i) {   // v_i x inverse in [t_i, t_i + 1) x 2^18
                lo[i] = static_cast<int32_t>(-floorDiv(-(int64_t{target[i]} << 18), inverse));
                hi[i] = static_cast<int32_t>(-floorDiv(-((int64_t{target[i]} + 1) << 18), inverse)) - 1;
                lo[i] = lo[i] < -16383 ? -16383 : lo[i];
                hi[i] = hi[i] > 16383 ? 16383 : hi[i];
                possible = lo[i] <= hi[i];
            }
            if (!possible) continue;
            for (int32_t x = lo[0]; x <= hi[0]; ++x) {
                for (int32_t y = lo[1]; y <= hi[1]; ++y) {
                    for (int32_t z = lo[2]; z <= hi[2]; ++z) {
                        if (((x * x + y * y + z * z) >> 16) != q) continue;
                        const KsVector d{x * 4, y * 4, z * 4};
                        if (storesAs(d, target) && take(d)) return true;
                    }
                }
            }
        }
    }
    return false;
}

// The direction to write for a stored 2.14 normal n: one that the reader's two normalisations
// (above) turn into n again. First the 2.14 values m that the second one turns into n (n itself
// first), then for such an m a direction that the first one stores as m. A normal that no
// direction gives (set outside the reader) is written as it is stored.
KsVector normalDirection(const int16_t n[3]) {
    const KsVector stored{KsFixed{n[0]} * 4, KsFixed{n[1]} * 4, KsFixed{n[2]} * 4};
    KsVector found = stored;
    auto directionFor = [&](const KsVector& m4) {   // m4 = 4 m, the second normalisation's input
        const int16_t m[3] = {static_cast<int16_t>(m4.x / 4), static_cast<int16_t>(m4.y / 4),
                              static_cast<int16_t>(m4.z / 4)};
        if (storesAs(m4, m)) {
            found = m4;
            return true;
        }
        return forDirectionsStoring(m, [&](const KsVector& d) {
            found = d;
            return true;
        });
    };
    if (storesAs(stored, n) && directionFor(stored)) return found;
    // A stored m of magnitude 16384 or more reaches the second normalisation as m / 2 (its
    // input 4 m has a bit more), so each direction 4 w found also stands for m = 2 w + {0, 1}.
    const bool done = forDirectionsStoring(n, [&](const KsVector& d) {
        if (directionFor(d)) return true;
        for (int32_t b = 0; b < 8; ++b) {
            const KsVector m4{2 * d.x + 4 * (b & 1), 2 * d.y + 4 * ((b >> 1) & 1), 2 * d.z + 4 * (b >> 2)};
            const int32_t big = std::max({std::abs(m4.x), std::abs(m4.y), std::abs(m4.z)}) / 4;
            if (big >= 16384 && big <= INT16_MAX && storesAs(m4, n) && directionFor(m4)) return true;
        }
        return false;
    });
    return done ? found : stored;
}

bool writeVertices(FILE* stream, int32_t level, KsClump* clump) {
    KsVertexArray* a = clump->vertices;
    for (int32_t i = 1; i <= a->count - KS_CORNER_COUNT; ++i) {
        const KsVertex& v = *KsVertexFromIndex(a, i);
        const bool uv = (v.flags & KS_VERTEX_HAS_UV) != 0;
        const bool normal = (v.flags & KS_VERTEX_HAS_NORMAL) != 0;
        if (!indent(stream, level)) return false;
        if (!print(stream, "%s %s %s %s", uv || normal ? "VertexExt" : "Vertex", BlankNumber(v.x).text,
                   BlankNumber(v.y).text, BlankNumber(v.z).text))
            return false;
        if (normal) {
            const KsVector d = normalDirection(v.normal);
            if (!print(stream, " Normal %s %s %s", Number(d.x).text, Number(d.y).text, Number(d.z).text)) return false;
        }
        if (uv) {
            KsFixed c[2];
            KsGetVertexUV(clump, i, c);
            const KsFixed u = texelCoordinate(c[0], v.uv & 0xFFFFu), w = texelCoordinate(c[1], v.uv >> 16);
            if (!print(stream, " UV %s %s", Number(u).text, Number(w).text)) return false;
        }
        if (!print(stream, "\n")) return false;
    }
    return print(stream, "\n");
}

// Refuses what the reader could not read back: a clump with neither a polygon nor a child
// (the reader calls it empty), and a hierarchy nested deeper than the reader nests clumps.
// The walk is iterative, so a very deep hierarchy cannot exhaust the stack here.
bool writable(KsClump* root) {
    int32_t depth = 1;
    for (KsClump* c = root;;) {
        if (c->polygonCount == 0 && c->firstChild == nullptr) {
            KsSetError(KS_E_EMPTY_CLUMP);
            return false;
        }
        if (depth > ks::kMaxClumpNesting) {
            KsSetError(KS_E_OUT_OF_RANGE);
            return false;
        }
        if (c->firstChild != nullptr) {
            c = c->firstChild;
            ++depth;
            continue;
        }
        while (c != root && c->nextSibling == nullptr) {
            c = c->parent;
            --depth;
        }
        if (c == root) return true;
        c = c->nextSibling;
    }
}

}  // namespace

int32_t KsWriteIndent(FILE* stream, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (std::fputc(' ', stream) == EOF) return -1;
    }
    return 0;
}

int32_t KsWriteHintWords(FILE* stream, int32_t hints) {
    if ((hints & KS_HINT_CONTAINER) != 0 && !print(stream, " Container")) return 0;
    if ((hints & KS_HINT_HS) != 0 && !print(stream, " HS")) return 0;
    if ((hints & KS_HINT_EDITABLE) != 0 && !print(stream, " Editable")) return 0;
    return -1;
}

int32_t KsWriteTextureModeWords(FILE* stream, int32_t modes) {
    if ((modes & KS_TEXMODE_LIT) != 0 && !print(stream, " Lit")) return 0;
    if ((modes & KS_TEXMODE_FORESHORTEN) != 0 && !print(stream, " Foreshorten")) return 0;
    return -1;
}

// With a previous material only the lines that differ are written, and after each the
// previous material takes the written value.
int32_t KsWriteMaterialState(FILE* stream, int32_t level, const KsMaterial* m, KsMaterial* previous) {
    const bool all = previous == nullptr;
    auto lineStart = [&] { return indent(stream, level); };

    KsFixed rgb[3], was[3] = {};
    KsGetMaterialColor(m, rgb);
    if (!all) KsGetMaterialColor(previous, was);
    if (all || rgb[0] != was[0] || rgb[1] != was[1] || rgb[2] != was[2]) {
        if (!lineStart() || !print(stream, "Color %s %s %s\n", Number(rgb[0]).text, Number(rgb[1]).text, Number(rgb[2]).text))
            return 0;
        if (!all) KsSetMaterialColor(previous, rgb[0], rgb[1], rgb[2]);
    }

    const KsFixed a = KsGetMaterialAmbient(m), d = KsGetMaterialDiffuse(m), s = KsGetMaterialSpecular(m);
    const bool da = all || a != KsGetMaterialAmbient(previous);
    const bool dd = all || d != KsGetMaterialDiffuse(previous);
    const bool ds = all || s != KsGetMaterialSpecular(previous);
    if (da && dd && ds) {
        if (!lineStart() || !print(stream, "Surface %s %s %s\n", Number(a).text, Number(d).text, Number(s).text)) return 0;
        if (!all) KsSetMaterialSurface(previous, a, d, s);
    } else {
        if (da && (!lineStart() || !print(stream, "Ambient %s\n", Number(a).text))) return 0;
        if (dd && (!lineStart() || !print(stream, "Diffuse %s\n", Number(d).text))) return 0;
        if (ds && (!lineStart() || !print(stream, "Specular %s\n", Number(s).text))) return 0;
        if (da || dd || ds) KsSetMaterialSurface(previous, a, d, s);
    }

    const KsFixed opacity = KsGetMaterialOpacity(m);
    if (all || opacity != KsGetMaterialOpacity(previous)) {
        if (!lineStart() || !print(stream, "Opacity %s\n", Number(opacity).text)) return 0;
        if (!all) KsSetMaterialOpacity(previous, opacity);
    }

    const int32_t light = KsGetMaterialLightSampling(m);
    if (all || light != KsGetMaterialLightSampling(previous)) {
        if (light != KS_LIGHT_FACET && light != KS_LIGHT_VERTEX) {
            KsSetError(KS_E_BAD_LIGHT_SAMPLING, light);
            return 0;
        }
        if (!lineStart() || !print(stream, "LightSampling %s\n", light == KS_LIGHT_FACET ? "Facet" : "Vertex")) return 0;
        if (!all) KsSetMaterialLightSampling(previous, light);
    }

    const int32_t geometry = KsGetMaterialGeometrySampling(m);
    if (all || geometry != KsGetMaterialGeometrySampling(previous)) {
        static const char* const kWords[] = {"PointCloud", "WireFrame", "Solid"};
        if (geometry < KS_GEOMETRY_POINTCLOUD || geometry > KS_GEOMETRY_SOLID) {
            KsSetError(KS_E_BAD_GEOMETRY_SAMPLING, geometry);
            return 0;
        }
        if (!lineStart() || !print(stream, "GeometrySampling %s\n", kWords[geometry - 1])) return 0;
        if (!all) KsSetMaterialGeometrySampling(previous, geometry);
    }

    const int32_t modes = KsGetMaterialTextureModes(m);
    if (all) {
        if (!lineStart() || !print(stream, "TextureModes")) return 0;
        if (modes == 0 ? !print(stream, " NULL") : KsWriteTextureModeWords(stream, modes) == 0) return 0;
        if (!print(stream, "\n")) return 0;
    } else if (modes != KsGetMaterialTextureModes(previous)) {
        const int32_t was = KsGetMaterialTextureModes(previous);
        const int32_t changed = modes ^ was;
        if ((changed & was) != 0 && (!lineStart() || !print(stream, "RemoveTextureMode") ||
                                     KsWriteTextureModeWords(stream, changed & was) == 0 || !print(stream, "\n")))
            return 0;
        if ((changed & modes) != 0 && (!lineStart() || !print(stream, "AddTextureMode") ||
                                       KsWriteTextureModeWords(stream, changed & modes) == 0 || !print(stream, "\n")))
            return 0;
        KsSetMaterialTextureModes(previous, modes);
    }

    // A texture no line can name is never left for the reader to guess. The opening material
    // of a block (the application's) writes no line for it, and while the running material
    // holds such a texture the next polygon's texture line is written whatever it is; a
    // polygon's own texture of that kind is refused.
    KsTexture* texture = KsGetMaterialTexture(m);
    const KsTexture* held = all ? nullptr : KsGetMaterialTexture(previous);
    if (all || texture != held || (held != nullptr && unwritableTexture(held) != 0)) {
        if (texture == nullptr) {
            if (!lineStart() || !print(stream, "Texture NULL\n")) return 0;
            if (!all) KsSetMaterialTexture(previous, nullptr);
        } else if (const int32_t why = unwritableTexture(texture); why == 0) {
            const char* name = registeredName(texture);
            if (!lineStart() || !print(stream, "Texture ") || !writeName(stream, name) || !print(stream, "\n")) return 0;
            if (!all) KsSetMaterialTexture(previous, texture);
        } else if (!all) {
            KsSetError(why);
            return 0;
        }
    }
    return -1;
}

KsPolygon* KsWritePolygonLine(KsPolygon* polygon, intptr_t data) {
    const auto* target = reinterpret_cast<const LineTarget*>(data);
    FILE* stream = target->stream;
    if (KsWriteMaterialState(stream, target->indent, &polygon->material, KsCurrentMaterial()) == 0) return nullptr;
    const int32_t n = polygon->vertexCount;
    if (n < 3) {
        KsSetError(KS_E_TOO_FEW_VERTICES, n);
        return nullptr;
    }
    const bool tagged = polygon->tag != 0;
    if (!indent(stream, target->indent)) return nullptr;
    bool ok = n == 3   ? print(stream, tagged ? "TriangleExt" : "Triangle")
              : n == 4 ? print(stream, tagged ? "QuadExt" : "Quad")
                       : print(stream, tagged ? "PolygonExt %d" : "Polygon %d", n);
    const KsVertexArray* a = polygon->clump->vertices;
    for (int32_t i = 0; ok && i < n; ++i) ok = print(stream, " %d", KsVertexIndex(a, polygon->vertices[i]));
    if (ok && tagged) ok = print(stream, " Tag %d", static_cast<int32_t>(polygon->tag));
    return ok && print(stream, "\n") ? polygon : nullptr;
}

int32_t KsWriteClumpBlock(FILE* stream, int32_t level, KsClump* clump) {
    const int32_t inner = level + 2 * kStep, body = level + 3 * kStep;
    if (!indent(stream, level) || !print(stream, "TransformBegin\n") || !indent(stream, level + kStep)) return 0;
    if (clump->modelling.isIdentity ? !print(stream, "Identity\n") : !writeMatrix(stream, "Transform", clump->modelling))
        return 0;
    if (!indent(stream, level + kStep) || !print(stream, "JointTransformBegin\n") || !indent(stream, inner)) return 0;
    if (clump->joint.isIdentity ? !print(stream, "IdentityJoint\n") : !writeMatrix(stream, "TransformJoint", clump->joint))
        return 0;
    if (!indent(stream, inner) || !print(stream, "ClumpBegin\n")) return 0;

    if (KsScriptMaterialBegin() == 0) return 0;
    if (KsWriteMaterialState(stream, body, KsCurrentMaterial(), nullptr) == 0 || !print(stream, "\n")) return 0;
    if (clump->tag != 0 && (!indent(stream, body) || !print(stream, "Tag %d\n", clump->tag))) return 0;
    const int32_t defaults = KsGetDefaultClumpHints();
    const int32_t changed = clump->hints ^ defaults;
    if ((changed & defaults) != 0 && (!indent(stream, body) || !print(stream, "RemoveHint") ||
                                      KsWriteHintWords(stream, changed & defaults) == 0 || !print(stream, "\n")))
        return 0;
    if ((changed & clump->hints) != 0 && (!indent(stream, body) || !print(stream, "AddHint") ||
                                          KsWriteHintWords(stream, changed & clump->hints) == 0 || !print(stream, "\n")))
        return 0;
    static const char* const kAlignments[] = {" ZOrientX", " ZOrientY", " XYZ"};
    if (clump->axisAlignment >= KS_ALIGN_ZORIENTX && clump->axisAlignment <= KS_ALIGN_XYZ &&
        (!indent(stream, body) || !print(stream, "AxisAlignment%s\n", kAlignments[clump->axisAlignment - 2])))
        return 0;
    if (!print(stream, "\n") || !writeVertices(stream, body, clump)) return 0;
    LineTarget target{body, stream};
    if (KsForAllClumpPolygonsWithData(clump, KsWritePolygonLine, reinterpret_cast<intptr_t>(&target)) == nullptr)
        return 0;
    KsScriptMaterialEnd();

    for (KsClump* child = clump->firstChild; child != nullptr; child = child->nextSibling) {
        if (KsWriteClumpBlock(stream, body, child) == 0) return 0;
    }
    if (!indent(stream, inner) || !print(stream, "ClumpEnd\n")) return 0;
    if (!indent(stream, inner) || !print(stream, "JointTransformEnd\n")) return 0;
    return indent(stream, level) && print(stream, "TransformEnd\n") ? -1 : 0;
}

// A failed write leaves the material stack at the depth it had, so the application's next
// polygons do not take a material the writer was part way through.
KsClump* KsWriteModel(KsClump* clump, FILE* stream) {
    if (clump == nullptr || stream == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (KsCurrentMaterial() == nullptr) {
        KsSetError(KS_E_NO_DEVICE);   // the library is not open
        return nullptr;
    }
    if (!writable(clump)) return nullptr;
    const int32_t depth = KsGetMaterialStackDepth();
    bool ok = print(stream, "ModelBegin\n") && KsWriteClumpBlock(stream, kRootIndent, clump) != 0 &&
              print(stream, "ModelEnd\n");
    if (ok && (std::fflush(stream) != 0 || std::ferror(stream) != 0)) {
        KsSetError(KS_E_TEXT_WRITE_FAILED);
        ok = false;
    }
    ks::popMaterialStackTo(depth);
    return ok ? clump : nullptr;
}
