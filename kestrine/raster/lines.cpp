// raster/lines.cpp: points and lines. Point clouds plot a polygon's own vertices, wire frames
// draw its edges with a 16.16 DDA, each with and without the z-buffer, in the facet's colour or
// the vertex light's. Vertices the clippers made (flagged) are not plotted, and the edges the
// clippers laid along the viewport's borders or in the near plane are not drawn.
//
// The screen stage keeps vertices inside 0..width and 0..height, borders included; a point on
// the right or bottom border would lie outside the raster, so points and line pixels outside
// the viewport are skipped (the line rules keep in-range lines inside anyway).
#include "raster/lines.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "raster/driver.h"
#include "raster/fillers.h"
#include "raster/walk.h"

namespace {

using ks::rasterState;

constexpr uint8_t kClipFlags = KS_VERTEX_SCREEN_CLIPPED | KS_VERTEX_NEAR_CLIPPED;
constexpr int32_t kNearPlaneDepth = 32703;   // what the near-plane stage gives its vertices

bool insideViewport(int32_t x, int32_t y) {
    const KsRasterState& r = rasterState();
    return x >= 0 && y >= 0 && x < (r.viewportWidthFixed >> 16) && y < (r.viewportHeightFixed >> 16);
}

template <class Pixel>
void plot(int32_t x, int32_t y, Pixel colour) {
    reinterpret_cast<Pixel*>(rasterState().rowTable[y])[x] = colour;
}

// The material colour lit at a light level: at depth 8 the palette index moved along its ramp
// (low byte of colour + level), at depth 16 the channels through the level's shade row, the
// level held within the table's 32 levels.
template <class Pixel>
Pixel litColour(int32_t colour, int32_t level) {
    if constexpr (sizeof(Pixel) == 1) {
        return static_cast<Pixel>(ks::add32(colour, level) & 0xFF);
    } else {
        const uint8_t* row = rasterState().shadeTable + std::clamp(level, 0, 31) * 32;
        return ks::litPixel(row, static_cast<uint32_t>(colour));
    }
}

// The facet's colour: at depth 8 the low byte of facetColor, at depth 16 the material colour
// lit at level facetColor - colour.
template <class Pixel>
Pixel facetColour(const KsPolygon& p) {
    if constexpr (sizeof(Pixel) == 1) {
        return static_cast<Pixel>(p.facetColor & 0xFF);
    } else {
        return litColour<Pixel>(p.material.color, ks::sub32(p.facetColor, p.material.color));
    }
}

// Every vertex but the last, skipping clip vertices; z points use the nearer rule on the whole
// depth and store its low 16 bits.
template <class Pixel, bool Z, bool VertexLight>
void drawPoints(KsPolygon* p) {
    const KsRasterState& r = rasterState();
    if (Z && r.zBuffer == nullptr) return;
    const Pixel facet = VertexLight ? Pixel{0} : facetColour<Pixel>(*p);
    for (int32_t i = 0; i < int32_t{p->vertexCount} - 1; ++i) {
        const KsVertex& v = *p->vertices[i];
        if ((v.flags & kClipFlags) != 0) continue;
        const int32_t x = v.sx >> 16, y = v.sy >> 16;
        if (!insideViewport(x, y)) continue;
        if constexpr (Z) {
            uint16_t& entry = ks::zRowAt(r, y)[x];
            if (v.depth <= int32_t{entry}) continue;
            entry = static_cast<uint16_t>(v.depth);
        }
        plot(x, y, VertexLight ? litColour<Pixel>(p->material.color, v.luminance >> 16) : facet);
    }
}

template <class Pixel, bool Z>
void drawLine(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1, Pixel colour) {
    const KsRasterState& r = rasterState();
    if (Z && r.zBuffer == nullptr) return;
    constexpr auto kWhole = static_cast<int32_t>(0xFFFF0000u);
    x0 &= kWhole, y0 &= kWhole, x1 &= kWhole, y1 &= kWhole;
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        std::swap(z0, z1);
    }
    const int32_t w = r.viewportWidthFixed, h = r.viewportHeightFixed;
    // A line on the right or bottom border is pulled one unit inside, or is not drawn when it
    // runs along the border.
    if (x1 == w) {
        if (x0 == w) return;
        if (std::llabs(int64_t{y1} - y0) > int64_t{x1} - x0) x1 = w - 1;
    }
    if (y0 == h || y1 == h) {
        if (y0 == y1) return;
        if (y0 == h) {
            y0 = h - 1;
        } else if (int64_t{y1} - y0 < int64_t{x1} - x0) {
            y1 = h - 1;
        }
    }
    const int32_t dx = ks::sub32(x1, x0), dy = ks::sub32(y1, y0), dz = ks::sub32(z1, z0);
    int32_t n = std::max(dx >> 16, std::abs(dy >> 16));
    int32_t sx = dx, sy = dy, sz = dz;
    if (n == 0) {
        n = 1;
    } else {
        sx = dx / n, sy = dy / n, sz = dz / n;
    }
    int32_t x = x0, y = y0, z = z0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t px = x >> 16, py = y >> 16;
        if (insideViewport(px, py)) {
            if constexpr (Z) {
                uint16_t& entry = ks::zRowAt(r, py)[px];
                const auto zp = static_cast<uint16_t>(z < 0 ? 0 : z >> 16);
                if (zp >= entry) {
                    entry = zp;
                    plot(px, py, colour);
                }
            } else {
                plot(px, py, colour);
            }
        }
        x = ks::add32(x, sx), y = ks::add32(y, sy), z = ks::add32(z, sz);
    }
}

// An edge the clippers made along a viewport border (equal x or equal y) or in the near plane
// (both ends at the near depth) is not drawn; every other edge is.
bool edgeShown(const KsVertex& a, const KsVertex& b) {
    if ((a.flags & kClipFlags) == 0 || (b.flags & kClipFlags) == 0) return true;
    if (((a.flags | b.flags) & KS_VERTEX_NEAR_CLIPPED) != 0) return a.depth != b.depth;
    return a.sx != b.sx && a.sy != b.sy && a.depth != kNearPlaneDepth && b.depth != kNearPlaneDepth;
}

// The closing edge first, then v[0] to v[1] and on round the polygon.
template <class Pixel, bool Z>
void drawOutline(KsPolygon* p) {
    const int32_t count = p->vertexCount;
    if (count == 0) return;
    const Pixel colour = facetColour<Pixel>(*p);
    const KsVertex* from = p->vertices[count - 1];
    for (int32_t i = 0; i < count; ++i) {
        const KsVertex* to = p->vertices[i];
        if (edgeShown(*from, *to)) {
            drawLine<Pixel, Z>(from->sx, from->sy, ks::shl32(from->depth, 16), to->sx, to->sy,
                               ks::shl32(to->depth, 16), colour);
        }
        from = to;
    }
}

// The vertex outlines light the whole outline by v[0] and leave that colour in facetColor.
template <class Pixel, bool Z>
void drawVertexOutline(KsPolygon* p) {
    if (p->vertexCount == 0) return;
    p->facetColor = ks::add32(p->material.color, p->vertices[0]->luminance >> 16);
    drawOutline<Pixel, Z>(p);
}

}  // namespace

void KsDrawLine8(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t pixel) {
    drawLine<uint8_t, false>(x0, y0, 0, x1, y1, 0, static_cast<uint8_t>(pixel));
}
void KsDrawLine16(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t pixel) {
    drawLine<uint16_t, false>(x0, y0, 0, x1, y1, 0, static_cast<uint16_t>(pixel));
}
void KsDrawLineZ8(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1, int32_t pixel) {
    drawLine<uint8_t, true>(x0, y0, z0, x1, y1, z1, static_cast<uint8_t>(pixel));
}
void KsDrawLineZ16(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1, int32_t pixel) {
    drawLine<uint16_t, true>(x0, y0, z0, x1, y1, z1, static_cast<uint16_t>(pixel));
}

void KsDrawPointCloudPolygonFacet8(KsPolygon* p) { drawPoints<uint8_t, false, false>(p); }
void KsDrawPointCloudPolygonFacetZ8(KsPolygon* p) { drawPoints<uint8_t, true, false>(p); }
void KsDrawPointCloudPolygonVertex8(KsPolygon* p) { drawPoints<uint8_t, false, true>(p); }
void KsDrawPointCloudPolygonVertexZ8(KsPolygon* p) { drawPoints<uint8_t, true, true>(p); }
void KsDrawWireFramePolygonFacet8(KsPolygon* p) { drawOutline<uint8_t, false>(p); }
void KsDrawWireFramePolygonFacetZ8(KsPolygon* p) { drawOutline<uint8_t, true>(p); }
void KsDrawWireFramePolygonVertex8(KsPolygon* p) { drawVertexOutline<uint8_t, false>(p); }
void KsDrawWireFramePolygonVertexZ8(KsPolygon* p) { drawVertexOutline<uint8_t, true>(p); }
void KsDrawPointCloudPolygonFacet16(KsPolygon* p) { drawPoints<uint16_t, false, false>(p); }
void KsDrawPointCloudPolygonFacetZ16(KsPolygon* p) { drawPoints<uint16_t, true, false>(p); }
void KsDrawPointCloudPolygonVertex16(KsPolygon* p) { drawPoints<uint16_t, false, true>(p); }
void KsDrawPointCloudPolygonVertexZ16(KsPolygon* p) { drawPoints<uint16_t, true, true>(p); }
void KsDrawWireFramePolygonFacet16(KsPolygon* p) { drawOutline<uint16_t, false>(p); }
void KsDrawWireFramePolygonFacetZ16(KsPolygon* p) { drawOutline<uint16_t, true>(p); }
void KsDrawWireFramePolygonVertex16(KsPolygon* p) { drawVertexOutline<uint16_t, false>(p); }
void KsDrawWireFramePolygonVertexZ16(KsPolygon* p) { drawVertexOutline<uint16_t, true>(p); }
