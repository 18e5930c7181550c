// fuzz/make_seeds.cpp: writes the fuzz targets' seed corpora into the directory given first,
// from the image fixtures of the tests and the models named after it (the demos' data):
//   data/        images that seed scripts name as textures (put it on KESTRINE_FUZZ_DATA)
//   script/      the models, and scripts with textures, masks, includes and primitives
//   round_trip/  the same, and vertices with texture coordinates and normals
//   shape/       every model in the binary and the counted text form
//   image/       BMP and Sun raster files, each after a byte of read flags
//   dos/         DOSKS.INI files
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image_fixtures.h"
#include "kestrine.h"

namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<uint8_t> withFlags(uint8_t flags, const std::vector<uint8_t>& file) {
    std::vector<uint8_t> out{flags};
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTPUT-DIRECTORY [MODEL.ksx ...]\n");
        return 2;
    }
    const fs::path out = argv[1];
    for (const char* dir : {"data", "script", "round_trip", "shape", "image", "dos"}) fs::create_directories(out / dir);

    // Images: palettes of 2, 16 and 256 colours, true colour, run-length and byte-encoded forms.
    std::vector<KsRgb> grey(256);
    for (int i = 0; i < 256; ++i) grey[size_t(i)] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
    const auto indexed = [](int32_t colours) {
        return ksPicture(16, 8, [colours](int32_t x, int32_t y) { return uint32_t((x * 3 + y * 5) % colours); });
    };
    const KsPicture rgb = ksPicture(16, 8, [](int32_t x, int32_t y) { return uint32_t(x * 0x100F01 + y * 0x20); });
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> images = {
        {"bmp8.bmp", ksBmpFile(indexed(256), {8, 40, false, grey})},
        {"bmp8rle.bmp", ksBmpFile(indexed(256), {8, 40, true, grey})},
        {"bmp4.bmp", ksBmpFile(indexed(16), {4, 40, false, {grey.begin(), grey.begin() + 16}})},
        {"bmp1os2.bmp", ksBmpFile(indexed(2), {1, 12, false, {grey.begin(), grey.begin() + 2}})},
        {"bmp24.bmp", ksBmpFile(rgb, {24, 40, false, {}})},
        {"sun8.ras", ksSunFile(indexed(256), {8, 1, 1, grey})},
        {"sun8rle.ras", ksSunFile(indexed(256), {8, 2, 1, grey})},
        {"sun1.ras", ksSunFile(indexed(2), {1, 1, 0, {}})},
        {"sun24.ras", ksSunFile(rgb, {24, 3, 0, {}})},
    };
    for (const auto& [name, bytes] : images) {
        ksWriteFile(out / "data" / name, bytes);
        for (const uint8_t flags : {KS_IMAGE_KEEP_INDEXED, KS_IMAGE_KEEP_INDEXED | KS_IMAGE_TEXTURE_SIZE, KS_IMAGE_DITHER, 0x20})
            ksWriteFile(out / "image" / (std::to_string(flags) + "-" + name), withFlags(flags, bytes));
    }

    // Models: each as given, and in both shape-stream forms.
    if (KsOpen("NullDevice", nullptr) != -1) return 1;
    std::string includes;
    for (int i = 2; i < argc; ++i) {
        const fs::path model = argv[i];
        std::ifstream in(model, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string name = model.parent_path().filename().string() + "-" + model.filename().string();
        writeText(out / "script" / name, text.str());
        writeText(out / "round_trip" / name, text.str());
        KsSetShapePath(model.parent_path().c_str(), 1);
        KsClump* clump = KsReadShape(model.filename().c_str());
        if (clump == nullptr) {
            KsGetAndClearError();
            continue;
        }
        includes += "include " + model.filename().string() + "\n";
        for (const bool binary : {true, false}) {
            FILE* f = std::fopen((out / "shape" / (name + (binary ? ".bin" : ".txt"))).c_str(), "wb");
            if (f == nullptr) return 1;
            if (binary) KsWriteClumpBinary(clump, f); else KsWriteClumpText(clump, f);
            std::fclose(f);
        }
        KsDestroyClump(clump);
    }
    KsClose();

    const std::string textured =
        "modelbegin\nclumpbegin\n  texture bmp8.bmp mask sun1.ras\n  texturemodes lit foreshorten\n"
        "  vertex 0 0 0 uv 0 0\n  vertex 1 0 0 uv 1 0 normal 0 0 1\n  vertex 1 1 0 uv 1 1\n  vertex 0 1 0 uv .3 .7\n"
        "  quad 1 2 3 4\n  texture sun8.ras\n  sphere 0.5 3\n  texture null\n  hemisphere 1 2\n"
        "  cylinder 1 0.5 0.25 6\n  cone 1 1 5\n  disc 0 1 4\n  block 1 2 3\n"
        "  clumpbegin\n" + includes + "  clumpend\n"
        "clumpend\nmodelend\n";
    writeText(out / "script" / "textured.ksx", textured);
    writeText(out / "round_trip" / "textured.ksx", textured);
    writeText(out / "round_trip" / "normals.ksx",
              "clumpbegin\nvertex 0 0 1 uv .3 0 normal 0 8 1\nvertex 1 0 0 uv 0.999 0.00001 normal 1000 -0.5 2\n"
              "vertex 0 1 0 normal 0.0001 0 0\nrotate 1 2 3 40\nscale 1 2 3\nvertex 0 0 2 normal 5 -5 0.25\n"
              "triangle 1 2 3 tag 4\npolygon 4 1 2 3 4\nclumpend\n");

    const std::vector<std::string> ini = {
        "width=640\nheight=480\ndepth=8\n", "[display]\r\n; a comment\r\nwidth=800\r\nheight=600\r\ndepth=16\r\n",
        "gamma=yes\ncolormap=small\nbacking\n", "width=320\nheight=200\ndepth=15\ncolormap = Medium\n",
        "width=abc\nheight=480\n", "320x200x8x1\n", "640x480x16x2\n",
    };
    for (size_t i = 0; i < ini.size(); ++i) writeText(out / "dos" / ("ini" + std::to_string(i)), ini[i]);
    return 0;
}
