// tests/recording_device.cpp: the recording device of recording_device.h.
#include "recording_device.h"

#include <cstddef>
#include <utility>

#include "core/clump.h"
#include "core/device.h"

namespace {

// Shared by every recorder; install and ksClearRecording empty it, and callers may edit it through
// ksRecordedEvents.
std::vector<KsRecordedEvent> gEvents;

// Copies each vertex's screen fields now, because clipped polygons and their temporary vertices
// are gone once the routine returns. Slot 0 comes only from ksRecordStage; an even nonzero slot
// counts as the z-buffer routine.
void record(int32_t slot, KsPolygon* p) {
    KsRecordedEvent e;
    e.kind = KsRecordKind::Draw;
    e.slot = slot;
    e.withZ = slot != 0 && slot % 2 == 0;
    e.polygon = p;
    e.parent = p->parent;
    e.clump = p->clump;
    e.color = p->material.color;
    for (int32_t i = 0; i < p->vertexCount; ++i) {
        const KsVertex& v = *p->vertices[i];
        e.vertices.push_back({v.sx, v.sy, v.depth, v.cz, v.flags, v.luminance, v.uv, &v});
    }
    gEvents.push_back(std::move(e));
}

// One instantiation per slot gives each slot its own routine, which knows its slot number without
// reading it from the table.
template <int Slot>
void recordPolygon(KsPolygon* p) { record(Slot, p); }

// The fold expression assigns recordPolygon<KS_FIRST_RENDER_SLOT + k> to each of the consecutive
// slots counted by the sequence.
template <int... Offsets>
void fillRecorders(KsDeviceTable& table, std::integer_sequence<int, Offsets...>) {
    ((*ks::renderSlot(table, KS_FIRST_RENDER_SLOT + Offsets) = recordPolygon<KS_FIRST_RENDER_SLOT + Offsets>), ...);
}

void recordClearZ(const KsRect* rect) {
    KsRecordedEvent e;
    e.kind = KsRecordKind::ClearZ;
    e.rect = *rect;
    gEvents.push_back(std::move(e));
}

void recordBeforeDraw(KsClump* clump) {
    KsRecordedEvent e;
    e.kind = KsRecordKind::BeforeDrawClump;
    e.clump = clump;
    gEvents.push_back(std::move(e));
}

bool gRecordBeforeDraw = false;

// The null device must fill the table first; the recorders then overwrite its render slots and z
// clear. Done the other way round, the null routines would replace them.
int32_t openRecording(KsDeviceTable* table, void* argument, int32_t count, KsOpenOption* options) {
    const int32_t result = KsNullOpenDevice(table, argument, count, options);
    fillRecorders(*table, std::make_integer_sequence<int, 24>{});
    table->clearZRect = recordClearZ;
    if (gRecordBeforeDraw) table->beforeDrawClump = recordBeforeDraw;
    return result;
}

}  // namespace

// The flag is set before KsInstallDevice because openRecording reads it while the device opens.
void ksInstallRecordingDevice(bool recordBeforeDraw) {
    gRecordBeforeDraw = recordBeforeDraw;
    KsInstallDevice(openRecording, nullptr, 0, nullptr);
    KsCloseMaterialStack();
    KsOpenMaterialStack();
    gEvents.clear();
}

void ksRecordStage(KsPolygon* polygon) { record(0, polygon); }

std::vector<KsRecordedEvent>& ksRecordedEvents() { return gEvents; }

std::vector<KsRecordedEvent> ksRecordedDraws() {
    std::vector<KsRecordedEvent> draws;
    for (const KsRecordedEvent& e : gEvents)
        if (e.kind == KsRecordKind::Draw) draws.push_back(e);
    return draws;
}

void ksClearRecording() { gEvents.clear(); }

// Shoelace sum on 16.16 coordinates converted to pixels. For example, pixels (0,0), (0,1), (1,1)
// give twice = -1, so the area is 0.5.
double ksRecordedArea(const KsRecordedEvent& e) {
    double twice = 0;
    const std::size_t n = e.vertices.size();
    for (std::size_t i = 0; i < n; ++i) {
        const KsRecordedVertex& a = e.vertices[i];
        const KsRecordedVertex& b = e.vertices[(i + 1) % n];
        twice += (a.sx / 65536.0) * (b.sy / 65536.0) - (b.sx / 65536.0) * (a.sy / 65536.0);
    }
    // Counter-clockwise on a y-down screen has a negative shoelace sum.
    return -twice / 2;
}

// Bits 0, 1 and 2 of i pick the sign of x, y and z. So face {4, 5, 7, 6}, all with bit 2 set, is
// the +z face.
std::vector<KsPolygon*> ksAddBox(KsClump* clump, double cx, double cy, double cz, double hx, double hy, double hz) {
    auto f = [](double v) { return static_cast<KsFixed>(v * 65536.0); };
    int32_t first = 0;
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t index = KsClumpAppendVertex(clump, f(cx + ((i & 1) != 0 ? hx : -hx)),
                                                  f(cy + ((i & 2) != 0 ? hy : -hy)), f(cz + ((i & 4) != 0 ? hz : -hz)));
        if (i == 0) first = index;
    }
    static const int32_t faces[6][4] = {{4, 5, 7, 6}, {0, 2, 3, 1}, {1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}};
    std::vector<KsPolygon*> polygons;
    for (const auto& face : faces) {
        int32_t indices[4];
        for (int32_t k = 0; k < 4; ++k) indices[k] = first + face[k];
        polygons.push_back(KsClumpAppendPolygon(clump, 4, indices));
    }
    return polygons;
}
