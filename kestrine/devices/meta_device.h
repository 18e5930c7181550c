// devices/meta_device.h: the MetaDevice's table entries. Each entry hands its work to the
// application's callback in the descriptor copied at open; the render entries turn every
// polygon they receive into triangle records.
#ifndef KESTRINE_DEVICES_META_DEVICE_H
#define KESTRINE_DEVICES_META_DEVICE_H

#include "kestrine.h"

int32_t KsMetaCreateCamera(KsCamera* camera, int32_t width, int32_t height);   // -1; 0 when no buffer
void KsMetaDestroyCamera(KsCamera* camera);
void KsMetaBeginUpdate(KsCamera* camera);
void KsMetaClearRect(KsCamera* camera, const KsRect* rect);
void KsMetaEndUpdate(KsCamera* camera);
void KsMetaShowRect(KsCamera* camera, const KsRect* rect, int32_t arg);
void KsMetaClose(void);

// The render entries, by geometry and light sampling. The solid ones serve the textured,
// translucent and z-buffered slots of their sampling too (the record's texture field tells a
// textured polygon).
void KsMetaDrawPointCloudFacet(KsPolygon* polygon);
void KsMetaDrawPointCloudVertex(KsPolygon* polygon);
void KsMetaDrawWireFrameFacet(KsPolygon* polygon);
void KsMetaDrawWireFrameVertex(KsPolygon* polygon);
void KsMetaDrawSolidFacet(KsPolygon* polygon);
void KsMetaDrawSolidVertex(KsPolygon* polygon);

// The polygon as triangle records (0, i, i + 1) with the geometry and light sampling given.
void KsMetaDrawTriangle(KsPolygon* polygon, int32_t geometry, int32_t lightSampling);

#endif
