// SPDX-License-Identifier: MIT
// Writes the sample image for the demo: a colour chart with a hue sweep
// across, light to dark down, a grey ramp at the bottom, and a
// half-transparent band so that alpha's passage shows.
//
//   make_chart OUT.png [WIDTH HEIGHT]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

static unsigned char level(double v) {
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    return static_cast<unsigned char>(v * 255.0 + 0.5);
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: make_chart OUT.png [WIDTH HEIGHT]\n");
        return 2;
    }
    const int width = argc == 4 ? std::atoi(argv[2]) : 480;
    const int height = argc == 4 ? std::atoi(argv[3]) : 320;
    if (width < 8 || height < 8) {
        std::fprintf(stderr, "make_chart: the chart needs at least 8 x 8 pixels\n");
        return 2;
    }
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    const int ramp_top = height * 7 / 8;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            const double u = static_cast<double>(x) / (width - 1);
            if (y >= ramp_top) {
                p[0] = p[1] = p[2] = level(u);
                p[3] = 255;
                continue;
            }
            const double t = static_cast<double>(y) / (ramp_top - 1);
            // Hue sweep with saturation falling toward the top and value toward the bottom.
            const double h = u * 6.0;
            const double f = h - std::floor(h);
            const double s = t < 0.5 ? t * 2.0 : 1.0;
            const double v = t < 0.5 ? 1.0 : 1.0 - (t - 0.5) * 1.6;
            const double pv = v * (1 - s), qv = v * (1 - s * f), tv = v * (1 - s * (1 - f));
            double r, g, b;
            switch (static_cast<int>(h) % 6) {
                case 0: r = v; g = tv; b = pv; break;
                case 1: r = qv; g = v; b = pv; break;
                case 2: r = pv; g = v; b = tv; break;
                case 3: r = pv; g = qv; b = v; break;
                case 4: r = tv; g = pv; b = v; break;
                default: r = v; g = pv; b = qv; break;
            }
            p[0] = level(r);
            p[1] = level(g);
            p[2] = level(b);
            const bool band = y > height / 3 && y < height / 3 + height / 10;
            p[3] = band ? 128 : 255;
        }
    }
    if (!stbi_write_png(argv[1], width, height, 4, pixels.data(), width * 4)) {
        std::fprintf(stderr, "make_chart: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
