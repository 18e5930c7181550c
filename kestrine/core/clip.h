// core/clip.h: the clippers' window and capacities, for the clump drawing, picking and tests.
#ifndef KESTRINE_CORE_CLIP_H
#define KESTRINE_CORE_CLIP_H

#include "kestrine.h"

namespace ks {

// One clip pass keeps the vertices inside and adds one per crossing edge. A crossing edge
// has one end outside, so there are at most min(n, 2 x outside, 2 x inside) crossings, and the
// output of an n-vertex polygon, convex or not, has at most n + n / 2 vertices.
constexpr int32_t afterClipPass(int32_t n) { return n + n / 2; }

constexpr int32_t kMaxWholeVertices = 256;                            // largest polygon
constexpr int32_t kNearClipMax = afterClipPass(kMaxWholeVertices);    // near-plane output
constexpr int32_t kScreenPass2 = afterClipPass(kNearClipMax);         // inputs of the later
constexpr int32_t kScreenPass3 = afterClipPass(kScreenPass2);         // screen passes
constexpr int32_t kScreenPass4 = afterClipPass(kScreenPass3);
constexpr int32_t kScreenClipMax = afterClipPass(kScreenPass4);       // after all four edges
// New vertices of all four screen passes: each adds at most one per vertex it reads.
constexpr int32_t kScreenPoolSize = kNearClipMax + kScreenPass2 + kScreenPass3 + kScreenPass4;

// The near plane and the viewport centre for the polygons about to go through the near-plane
// stage (set by the clump extent computation and by picking).
void setNearClipWindow(KsFixed nearDistance, KsFixed centreX, KsFixed centreY);
KsFixed nearClipDistance();
// Camera-space x and y where the edge from f (in front of the near plane at nearZ) to b
// (behind it) crosses the plane, by the exact ratio of the 64-bit near-plane path.
struct CameraPoint;
void nearPlaneCrossing(const CameraPoint& f, const CameraPoint& b, KsFixed nearZ, int64_t& x, int64_t& y);
// The clump-to-camera matrix of the clump whose polygons go through the near-plane stage next
// (null: none). With it the stage works out again, in 64 bits, the camera-space points that
// the transform-only projection had to move toward the eye to store them in 32 bits.
struct WideMatrix;
void setNearClipSource(const WideMatrix* m);
int32_t screenClipEdgeMask();           // last non-zero mask given to KsSetPolygonDrawer
KsFixed screenClipWidth();              // xmax, 16.16
KsFixed screenClipHeight();             // ymax, 16.16

}  // namespace ks

#endif
