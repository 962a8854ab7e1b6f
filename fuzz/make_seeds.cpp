// SPDX-License-Identifier: MIT
// Writes the fuzzer's seed corpus into a directory: small valid JPEG, PNG
// and BMP files of the kinds the library reads, from the encoder the
// library uses and from the byte-by-byte builders in sample_files.h (grey,
// palette, 16-bit and interlaced PNGs, BMPs of 1 to 32 bits, a progressive
// JPEG), plus two files the decoder refuses. They are made here rather than
// kept in the repository: nothing binary to review, and every seed is
// described by the code that makes it.
//
//   make_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "sample_files.h"

namespace {

using samples::bytes;

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<bytes*>(context);
    const auto* p = static_cast<const unsigned char*>(data);
    out->insert(out->end(), p, p + size);
}

// A w x h RGBA picture with gradients, edges and a varying alpha.
std::vector<unsigned char> picture(int w, int h) {
    std::vector<unsigned char> rgba;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            rgba.push_back(static_cast<unsigned char>(x * 255 / (w > 1 ? w - 1 : 1)));
            rgba.push_back(static_cast<unsigned char>(y * 255 / (h > 1 ? h - 1 : 1)));
            rgba.push_back(static_cast<unsigned char>((x + y) % 4 < 2 ? 30 : 220));
            rgba.push_back(static_cast<unsigned char>(255 - 8 * x));
        }
    }
    return rgba;
}

bool save(const std::string& dir, const std::string& name, const bytes& content) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    using namespace samples;
    const std::string dir = argv[1];
    std::vector<std::pair<std::string, bytes>> seeds;

    // From the encoder: JPEG at quality 92 (no chroma subsampling) and 50
    // (subsampled), PNG and 32-bit BMP.
    for (int size : {8, 13}) {
        const std::vector<unsigned char> rgba = picture(size, size - 3);
        const std::string tag = std::to_string(size);
        for (int quality : {92, 50}) {
            bytes jpg;
            stbi_write_jpg_to_func(append_bytes, &jpg, size, size - 3, 4, rgba.data(), quality);
            seeds.push_back({"encoder_q" + std::to_string(quality) + "_" + tag + ".jpg", jpg});
        }
        bytes png, bmp;
        stbi_write_png_to_func(append_bytes, &png, size, size - 3, 4, rgba.data(), size * 4);
        stbi_write_bmp_to_func(append_bytes, &bmp, size, size - 3, 4, rgba.data());
        seeds.push_back({"encoder_" + tag + ".png", png});
        seeds.push_back({"encoder_" + tag + ".bmp", bmp});
    }

    // PNGs of every colour type, 1- and 16-bit samples, palette with
    // transparency, interlaced.
    auto level = [](int y, int i) { return static_cast<unsigned char>(y * 40 + i * 17); };
    seeds.push_back({"grey.png", png_file(5, 4, 8, 0, 0, png_rows(4, 5, level))});
    seeds.push_back({"grey_1_bit.png", png_file(11, 3, 1, 0, 0, png_rows(3, 2, level))});
    seeds.push_back({"grey_alpha.png", png_file(4, 3, 8, 4, 0, png_rows(3, 8, level))});
    seeds.push_back({"rgb.png", png_file(4, 3, 8, 2, 0, png_rows(3, 12, level))});
    seeds.push_back({"rgb_16_bit.png", png_file(3, 2, 16, 2, 0, png_rows(2, 18, level))});
    seeds.push_back({"rgba_16_bit.png", png_file(2, 2, 16, 6, 0, png_rows(2, 16, level))});
    seeds.push_back({"palette_trns.png",
                     png_file(4, 2, 8, 3, 0, png_rows(2, 4, [](int y, int i) { return static_cast<unsigned char>((y + i) % 3); }),
                              {{"PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255}}, {"tRNS", {0, 128}}})});
    seeds.push_back({"palette_4_bit.png",
                     png_file(5, 2, 4, 3, 0, png_rows(2, 3, [](int, int i) { return static_cast<unsigned char>(i * 0x11); }),
                              {{"PLTE", {9, 9, 9, 200, 100, 0, 0, 50, 250}}})});
    seeds.push_back({"interlaced.png", png_file(9, 9, 8, 6, 1, png_adam7_rows(9, 9, 4, [](int x, int y, int c) {
                                                    return static_cast<unsigned char>(x * 20 + y * 3 + c * 50);
                                                }))});

    // BMPs: 24-bit, 32-bit, 16-bit 5-5-5 and 5-6-5 bit fields, 8-, 4- and 1-bit palettes.
    seeds.push_back({"rgb_24.bmp", bmp_file(3, 2, 24, 0, {}, bmp_rows(2, 9, level))});
    seeds.push_back({"rgba_32.bmp", bmp_file(3, 2, 32, 0, {}, bmp_rows(2, 12, level))});
    seeds.push_back({"rgb_16_555.bmp", bmp_file(3, 2, 16, 0, {}, bmp_rows(2, 6, level))});
    seeds.push_back(
        {"rgb_16_565.bmp", bmp_file(3, 2, 16, 3, {}, bmp_rows(2, 6, level), {0xF800, 0x07E0, 0x001F})});
    const bytes palette = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 40, 40, 40, 0};
    seeds.push_back({"palette_8.bmp", bmp_file(3, 2, 8, 0, palette, bmp_rows(2, 3, [](int y, int i) {
                                                   return static_cast<unsigned char>((y + i) % 4);
                                               }))});
    seeds.push_back({"palette_4.bmp", bmp_file(5, 2, 4, 0, palette, bmp_rows(2, 3, [](int, int i) {
                                                   static const unsigned char pairs[3] = {0x01, 0x23, 0x30};
                                                   return pairs[i];
                                               }))});
    seeds.push_back({"palette_1.bmp", bmp_file(9, 2, 1, 0, bytes(palette.begin(), palette.begin() + 8),
                                               bmp_rows(2, 2, [](int y, int) { return static_cast<unsigned char>(0xA5 ^ y); }))});
    seeds.push_back({"top_down.bmp", bmp_file(2, -2, 24, 0, {}, bmp_rows(2, 6, level))});

    // A progressive JPEG of four scans.
    seeds.push_back({"progressive.jpg", progressive_grey_jpeg(3, 2, {10, -20, 30, -40, 50, 0})});

    // Metadata of every kind the tool carries: a JPEG with EXIF (turned, with
    // a thumbnail), XMP, extended XMP, a profile in two parts, IPTC and a
    // comment; a PNG with iCCP, sRGB, gAMA, cHRM, pHYs, eXIf and the three
    // text chunks; and the same with a malformed EXIF and a part missing.
    {
        const std::vector<unsigned char> rgba = picture(6, 4);
        bytes plain_jpeg, plain_png, thumbnail;
        stbi_write_jpg_to_func(append_bytes, &plain_jpeg, 6, 4, 4, rgba.data(), 92);
        stbi_write_png_to_func(append_bytes, &plain_png, 6, 4, 4, rgba.data(), 6 * 4);
        stbi_write_jpg_to_func(append_bytes, &thumbnail, 2, 2, 4, rgba.data(), 50);
        const std::string xmp = xmp_packet();
        const bytes profile = icc_profile("seed profile", 70000);
        for (int variant = 0; variant < 2; ++variant) {
            const exif_fault fault = variant ? exif_fault::first_directory_out_of_range : exif_fault::none;
            bytes segments = jpeg_segment(0xE1, std::string("Exif\0\0", 6), exif_tiff(6, variant == 0, thumbnail, fault));
            append(segments, jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29), bytes(xmp.begin(), xmp.end())));
            append(segments, jpeg_segment(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35), bytes(40, 'x')));
            append(segments, icc_segments(profile, variant ? 2 : 0));
            bytes resources = photoshop_resource(0x0404, {0x1C, 0x02, 0x05, 0x00, 0x02, 'h', 'i'});
            append(resources, photoshop_resource(0x040C, thumbnail));
            append(resources, photoshop_resource(0x03ED, bytes(16, 1)));
            append(segments, jpeg_segment(0xED, std::string("Photoshop 3.0\0", 14), resources));
            append(segments, jpeg_segment(0xFE, "", bytes{'h', 'i'}));
            seeds.push_back({variant ? "metadata_malformed.jpg" : "metadata.jpg", jpeg_with(plain_jpeg, segments)});

            bytes chunks;
            bytes iccp = {'p', 0, 0};
            append(iccp, zlib_stored(icc_profile("seed profile", 300)));
            png_chunk(chunks, "iCCP", iccp);
            png_chunk(chunks, "sRGB", {0});
            png_chunk(chunks, "gAMA", {0, 0, 0xB1, 0x8F});
            png_chunk(chunks, "cHRM", bytes(32, 1));
            png_chunk(chunks, "pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1});
            png_chunk(chunks, "eXIf", exif_tiff(variant ? 7 : 5, variant != 0, thumbnail, fault));
            png_chunk(chunks, "iTXt", xmp_itxt(xmp));
            png_chunk(chunks, "tEXt", {'T', 'i', 't', 'l', 'e', 0, 's', 'e', 'e', 'd'});
            bytes ztxt = {'N', 'o', 't', 'e', 0, 0};
            append(ztxt, zlib_stored({'z', 'z'}));
            png_chunk(chunks, "zTXt", ztxt);
            seeds.push_back({variant ? "metadata_malformed.png" : "metadata.png", png_with(plain_png, chunks)});
        }
    }

    // Metadata the copier changes or drops: grey profiles (made RGB), a
    // CMYK one (dropped); EXIF with its Orientation twice (the first one
    // counts) and the pixel dimensions, XMP with tiff:Orientation and a
    // thumbnail, as a JPEG and as a PNG for each turned orientation.
    {
        const std::vector<unsigned char> rgba = picture(5, 3);
        bytes plain_jpeg, plain_png;
        stbi_write_jpg_to_func(append_bytes, &plain_jpeg, 5, 3, 4, rgba.data(), 92);
        stbi_write_png_to_func(append_bytes, &plain_png, 5, 3, 4, rgba.data(), 5 * 4);
        bytes cmyk = icc_profile("cmyk", 20);
        cmyk[16] = 'C', cmyk[17] = 'M', cmyk[18] = 'Y', cmyk[19] = 'K';
        const bytes profiles[] = {grey_icc_profile(0.45, false), grey_icc_profile(1.8, true), cmyk};
        for (int k = 0; k < 3; ++k) {
            bytes iccp = {'g', 0, 0};
            append(iccp, zlib_stored(profiles[k]));
            bytes chunks;
            png_chunk(chunks, "iCCP", iccp);
            seeds.push_back({"profile_" + std::to_string(k) + ".png", png_with(plain_png, chunks)});
            seeds.push_back({"profile_" + std::to_string(k) + ".jpg", jpeg_with(plain_jpeg, icc_segments(profiles[k]))});
        }
        for (int o = 2; o <= 8; ++o) {
            const bytes t = exif_with({o, 9 - o}, o % 2 == 0, 5, 3);
            const std::string xmp =
                "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:Orientation='" +
                std::to_string(o) + "'><xmp:Thumbnails><rdf:Alt/></xmp:Thumbnails></rdf:Description></rdf:RDF></x:xmpmeta>";
            bytes segments = jpeg_segment(0xE1, std::string("Exif\0\0", 6), t);
            append(segments, jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29), bytes(xmp.begin(), xmp.end())));
            seeds.push_back({"orientation_" + std::to_string(o) + ".jpg", jpeg_with(plain_jpeg, segments)});
            bytes chunks;
            png_chunk(chunks, "eXIf", t);
            png_chunk(chunks, "iTXt", xmp_itxt(xmp));
            seeds.push_back({"orientation_" + std::to_string(o) + ".png", png_with(plain_png, chunks)});
        }
    }

    // Refused by the decoder: a compressed BMP, a JPEG cut inside its scan.
    seeds.push_back({"rle8.bmp", bmp_file(3, 2, 8, 1, palette, {3, 1, 0, 0, 3, 0, 0, 1})});
    {
        bytes cut = seeds.front().second;
        cut.resize(cut.size() * 3 / 4);
        seeds.push_back({"cut.jpg", cut});
    }

    for (const auto& seed : seeds) {
        if (!save(dir, seed.first, seed.second)) {
            std::fprintf(stderr, "make_seeds: cannot write %s/%s\n", dir.c_str(), seed.first.c_str());
            return 1;
        }
    }
    std::printf("make_seeds: %zu files in %s\n", seeds.size(), dir.c_str());
    return 0;
}
