// tests/programs/draw_frames.cpp: a program that uses the library and nothing else, as an
// offline renderer does: it opens the emulated display, draws and shows a number of frames of
// a turning cube, and closes. It reads no keyboard, mouse or clock and links no window host.
// The tests run it to see that such a program runs to its own end and says nothing.
//
//   draw_frames FRAMES
#include <kestrine.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr KsFixed kOne = KS_FIXED_ONE;

int fail(const char* what) {
    std::fprintf(stderr, "draw_frames: %s (error %d)\n", what, KsGetAndClearError());
    KsClose();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const long frames = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: draw_frames FRAMES\n");
        return 2;
    }
    int32_t status = 0;
    if (KsOpen("DOS", &status) == 0) {
        std::fprintf(stderr, "draw_frames: the display did not open (status %d)\n", status);
        return 1;
    }
    intptr_t answer = 0;
    KsQueryDevice(KS_QUERY_WIDTH, &answer);
    const auto width = static_cast<int32_t>(answer);
    KsQueryDevice(KS_QUERY_HEIGHT, &answer);
    const auto height = static_cast<int32_t>(answer);

    KsCamera* camera = KsCreateCamera(width, height, nullptr);
    KsScene* scene = KsCreateScene();
    KsLight* light = KsCreateLight(KS_DIRECTIONAL_LIGHT, kOne, -kOne, -kOne, kOne);
    KsClump* shape = KsCreateClump(4, 4);
    KsMatrix* turn = KsCreateMatrix();
    if (camera == nullptr || scene == nullptr || light == nullptr || shape == nullptr ||
        turn == nullptr)
        return fail("the scene could not be made");
    // A tetrahedron, one colour a face.
    KsAddClumpVertex(shape, kOne, kOne, kOne);
    KsAddClumpVertex(shape, -kOne, -kOne, kOne);
    KsAddClumpVertex(shape, -kOne, kOne, -kOne);
    KsAddClumpVertex(shape, kOne, -kOne, -kOne);
    int32_t faces[4][3] = {{1, 2, 3}, {1, 4, 2}, {1, 3, 4}, {2, 4, 3}};
    for (int32_t f = 0; f < 4; ++f) {
        KsPolygon* polygon = KsAddClumpPolygon(shape, 3, faces[f]);
        if (polygon == nullptr) return fail("the shape could not be made");
        KsSetPolygonColor(polygon, kOne, (f + 1) * kOne / 4, kOne / 2);
    }
    KsSetCameraViewport(camera, 0, 0, width, height);
    KsSetCameraViewWindow(camera, kOne, height * kOne / width);
    KsSetCameraPosition(camera, 0, kOne, 3 * kOne);
    KsPointCameraAt(camera, 0, 0, 0);
    KsAddClumpToScene(scene, shape);
    KsAddLightToScene(scene, light);
    KsRotateMatrix(turn, 0, kOne, 0, 3 * kOne, KS_COMBINE_REPLACE);

    for (long frame = 0; frame < frames; ++frame) {
        KsTransformClump(shape, turn, KS_COMBINE_PRECONCAT);
        KsBeginCameraUpdate(camera);
        KsClearCameraViewport(camera);
        KsRenderScene(scene);
        KsEndCameraUpdate(camera);
        KsShowCameraRasters(camera, 0);
    }
    KsDestroyMatrix(turn);
    KsDestroyScene(scene);
    KsDestroyCamera(camera);
    KsClose();
    return 0;
}
