// devices/meta_device.cpp: "MetaDevice", the device through which the application takes over
// all drawing. Owns the library's copy of the application's descriptor and the one triangle
// record handed to its drawTriangle callback.
//
// Every polygon that reaches a render slot is passed on: the z-buffered, textured and
// translucent slots carry the entry of their geometry and light sampling. Whole polygons come
// here already cut into triangles (the device takes at most 3 vertices), but the clippers
// hand on copies of up to a few hundred vertices; those are fanned into triangles, so no part
// of a polygon is lost. The slots the device does not fill keep the installer's defaults.
#include "devices/meta_device.h"

#include "core/device.h"

namespace {

KsMetaDescriptor gMeta{};           // the application's callbacks, copied at open
KsMetaTriangle gTriangle{};         // rewritten for every triangle; valid during the call only

constexpr int32_t kMinShadeLevels = 1;
constexpr int32_t kMaxShadeLevels = 256;

// The handle the application knows the camera's buffer by: its own raster, or the buffer
// createBuffer made, kept in the raster field.
void* handleOf(const KsCamera* camera) { return camera->raster; }

bool everyCallbackSet(const KsMetaDescriptor& d) {
    return d.createBuffer != nullptr && d.describeBuffer != nullptr && d.destroyBuffer != nullptr &&
           d.colorToPixel != nullptr && d.pixelToColor != nullptr && d.shadeIndex != nullptr &&
           d.beginUpdate != nullptr && d.clearRect != nullptr && d.drawTriangle != nullptr &&
           d.endUpdate != nullptr && d.showRect != nullptr;
}

void setVertex(KsMetaVertex& out, const KsVertex& v, int32_t materialColor) {
    out.x = v.sx;
    out.y = v.sy;
    out.z = v.depth;
    out.u = static_cast<int32_t>(v.uv & 0xFFFFu);
    out.v = static_cast<int32_t>(v.uv) >> 16;
    out.color = static_cast<int32_t>(static_cast<uint32_t>(v.luminance >> 16) + static_cast<uint32_t>(materialColor));
}

// Each render slot of a sampling pair family, the pair with and without the z-buffer.
void fillRenderSlots(KsDeviceTable& t) {
    const struct {
        int32_t base;
        KsRenderRoutine facet, vertex;
    } families[] = {
        {KS_SLOT_POINT_CLOUD, KsMetaDrawPointCloudFacet, KsMetaDrawPointCloudVertex},
        {KS_SLOT_WIRE_FRAME, KsMetaDrawWireFrameFacet, KsMetaDrawWireFrameVertex},
        {KS_SLOT_SOLID, KsMetaDrawSolidFacet, KsMetaDrawSolidVertex},
        {KS_SLOT_SOLID_TRANSLUCENT, KsMetaDrawSolidFacet, KsMetaDrawSolidVertex},
        {KS_SLOT_TEXTURED, KsMetaDrawSolidFacet, KsMetaDrawSolidVertex},
        {KS_SLOT_TEXTURED_TRANSLUCENT, KsMetaDrawSolidFacet, KsMetaDrawSolidVertex},
    };
    for (const auto& f : families) {
        *ks::renderSlot(t, f.base) = f.facet;
        *ks::renderSlot(t, f.base + 1) = f.facet;
        *ks::renderSlot(t, f.base + 2) = f.vertex;
        *ks::renderSlot(t, f.base + 3) = f.vertex;
    }
}

}  // namespace

// The descriptor is application input read once here: a missing descriptor or callback, or a
// number of shade levels the lighting cannot scale to, refuses the open rather than fail at
// the first call.
int32_t KsMetaOpenDevice(KsDeviceTable* table, void* descriptor, int32_t, KsOpenOption*) {
    const auto* d = static_cast<const KsMetaDescriptor*>(descriptor);
    if (d == nullptr || !everyCallbackSet(*d)) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (d->shadeLevels < kMinShadeLevels || d->shadeLevels > kMaxShadeLevels) {
        KsSetError(KS_E_OUT_OF_RANGE, d->shadeLevels);
        return 0;
    }
    gMeta = *d;
    table->maxPolygonVertices = 3;
    table->shadeLevels = gMeta.shadeLevels;
    table->colorToPixel = gMeta.colorToPixel;
    table->pixelToColor = gMeta.pixelToColor;
    table->shadeIndex = gMeta.shadeIndex;
    table->createCamera = KsMetaCreateCamera;
    table->destroyCamera = KsMetaDestroyCamera;
    table->beginUpdate = KsMetaBeginUpdate;
    table->clearRect = KsMetaClearRect;
    table->endUpdate = KsMetaEndUpdate;
    table->showRect = KsMetaShowRect;
    table->close = KsMetaClose;
    fillRenderSlots(*table);
    if (table == &KsDevice) ks::setDeviceRastersAreHandles(true);   // the raster fields hold buffers
    return 1;
}

int32_t KsMetaCreateCamera(KsCamera* camera, int32_t width, int32_t height) {
    if (camera->noRasterGiven != 0) {
        void* buffer = gMeta.createBuffer(width, height);
        if (buffer == nullptr) return 0;
        camera->raster = static_cast<KsImage*>(buffer);
    }
    gMeta.describeBuffer(handleOf(camera), &camera->deviceImage);
    return -1;
}

void KsMetaDestroyCamera(KsCamera* camera) {
    if (camera->noRasterGiven != 0) gMeta.destroyBuffer(handleOf(camera));
}

void KsMetaBeginUpdate(KsCamera* camera) { gMeta.beginUpdate(handleOf(camera)); }
void KsMetaClearRect(KsCamera* camera, const KsRect* rect) { gMeta.clearRect(handleOf(camera), rect, camera->backColor); }
void KsMetaEndUpdate(KsCamera* camera) { gMeta.endUpdate(handleOf(camera)); }
void KsMetaShowRect(KsCamera* camera, const KsRect* rect, int32_t arg) { gMeta.showRect(handleOf(camera), rect, arg); }
void KsMetaClose(void) {}

void KsMetaDrawPointCloudFacet(KsPolygon* p) { KsMetaDrawTriangle(p, KS_GEOMETRY_POINTCLOUD, KS_LIGHT_FACET); }
void KsMetaDrawPointCloudVertex(KsPolygon* p) { KsMetaDrawTriangle(p, KS_GEOMETRY_POINTCLOUD, KS_LIGHT_VERTEX); }
void KsMetaDrawWireFrameFacet(KsPolygon* p) { KsMetaDrawTriangle(p, KS_GEOMETRY_WIREFRAME, KS_LIGHT_FACET); }
void KsMetaDrawWireFrameVertex(KsPolygon* p) { KsMetaDrawTriangle(p, KS_GEOMETRY_WIREFRAME, KS_LIGHT_VERTEX); }
void KsMetaDrawSolidFacet(KsPolygon* p) { KsMetaDrawTriangle(p, KS_GEOMETRY_SOLID, KS_LIGHT_FACET); }
void KsMetaDrawSolidVertex(KsPolygon* p) { KsMetaDrawTriangle(p, KS_GEOMETRY_SOLID, KS_LIGHT_VERTEX); }

void KsMetaDrawTriangle(KsPolygon* p, int32_t geometry, int32_t lightSampling) {
    const int32_t color = p->material.color;
    gTriangle.texture = p->material.texture;
    gTriangle.facetColor = p->facetColor;
    gTriangle.geometry = geometry;
    gTriangle.lightSampling = lightSampling;
    for (int32_t i = 1; i + 1 < p->vertexCount; ++i) {
        setVertex(gTriangle.vertex[0], *p->vertices[0], color);   // the callback may have written it
        setVertex(gTriangle.vertex[1], *p->vertices[i], color);
        setVertex(gTriangle.vertex[2], *p->vertices[i + 1], color);
        gMeta.drawTriangle(&gTriangle);
    }
}
