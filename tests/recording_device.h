// tests/recording_device.h: a device that records every screen polygon reaching a render slot.
//
// It is the null device with its 24 render routines replaced by recorders (one routine per
// slot, so materials still read their samplings back) and its z-buffer clear, and optionally
// its before-draw hook, recording too. A recorder copies the screen fields of every vertex at
// call time: clipped copies and their temporary vertices die when the routine returns.
//
// Use under an open library: KsOpen("NullDevice", nullptr), then ksInstallRecordingDevice(),
// which also renews the material stack so that new polygons and clumps take the recorders.
#ifndef KESTRINE_TESTS_RECORDING_DEVICE_H
#define KESTRINE_TESTS_RECORDING_DEVICE_H

#include <cstdint>
#include <vector>

#include "kestrine.h"

struct KsRecordedVertex {
    KsFixed sx, sy;
    int32_t depth;
    KsFixed cz;
    uint8_t flags;
    int32_t luminance;
    uint32_t uv;
    const KsVertex* source;             // the record the routine was given (may be temporary)
};

enum class KsRecordKind { Draw, ClearZ, BeforeDrawClump };

struct KsRecordedEvent {
    KsRecordKind kind = KsRecordKind::Draw;
    int32_t slot = 0;                   // Draw: the render slot 13..36
    bool withZ = false;                 // Draw: an even slot, the routine with the z-buffer
    const KsPolygon* polygon = nullptr; // Draw: what the routine got (a copy dies after the call)
    const KsPolygon* parent = nullptr;  // Draw: its parent field at the time
    const KsClump* clump = nullptr;     // Draw: its clump field; BeforeDrawClump: the clump
    int32_t color = 0;
    std::vector<KsRecordedVertex> vertices;   // Draw
    KsRect rect{};                      // ClearZ
};

void ksInstallRecordingDevice(bool recordBeforeDraw = false);
void ksRecordStage(KsPolygon* polygon);            // a polygon stage that records as slot 0
std::vector<KsRecordedEvent>& ksRecordedEvents();
std::vector<KsRecordedEvent> ksRecordedDraws();    // the Draw events only, in order
void ksClearRecording();

// Adds an axis-aligned box (8 vertices, 6 quads wound counter-clockwise seen from outside) to
// the clump through the internal building operations, which leave the hints alone. Returns
// the six faces in the order +z, -z, +x, -x, +y, -y.
std::vector<KsPolygon*> ksAddBox(KsClump* clump, double cx, double cy, double cz, double hx, double hy, double hz);

// Signed area of a recorded screen polygon in square pixels (positive when counter-clockwise
// on a y-down screen, that is front-facing).
double ksRecordedArea(const KsRecordedEvent& e);

#endif
