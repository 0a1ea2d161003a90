// The trail video's colour conversion, each build of it, on rows of every length
// around the vector widths: the builds agree pixel for pixel (the Windows program and
// every processor write the same video), each value is BT.601's own to within its
// rounding, and nothing is written past a row.

#include "picture_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <iostream>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

struct Build {
    const char* name;
    ConvertRows convert;
    bool runs_here;
};

std::vector<Build> builds()
{
    std::vector<Build> all = {{"baseline", kernels_baseline::bgr_to_yuv420_rows, true}};
#if VORNEL_AVX2_KERNELS
    all.push_back({"avx2", kernels_avx2::bgr_to_yuv420_rows, cv::checkHardwareSupport(CV_CPU_AVX2)});
#endif
    for (const Build& build : all)
        if (!build.runs_here)
            std::cout << "the " << build.name << " build: not run, this processor lacks its instructions\n";
    return all;
}

// What one pair of rows converts into, each row with a byte past its end that must stay.
struct Converted {
    std::vector<unsigned char> luma_top, luma_bottom, u, v;
    explicit Converted(int cols)
        : luma_top(cols + 1, 0xAB), luma_bottom(cols + 1, 0xAB), u(cols / 2 + 1, 0xAB), v(cols / 2 + 1, 0xAB)
    {
    }
};

Converted convert(const Build& build, const std::vector<unsigned char>& top, const std::vector<unsigned char>& bottom,
                  int cols)
{
    Converted out(cols);
    build.convert(top.data(), bottom.data(), cols, out.luma_top.data(), out.luma_bottom.data(), out.u.data(),
                  out.v.data());
    return out;
}

// BT.601 in video range, exactly: luma of a pixel, chroma of a mean of pixels.
double ideal_luma(const unsigned char* p)
{
    return 16 + 219.0 / 255 * (0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]);
}
double ideal_chroma(double b, double g, double r, bool red)
{
    const double difference = red ? r - (0.114 * b + 0.587 * g + 0.299 * r) : b - (0.114 * b + 0.587 * g + 0.299 * r);
    return 128 + 224.0 / 255 * difference / (red ? 2 * (1 - 0.299) : 2 * (1 - 0.114));
}

// Every even length up to a few steps of the widest build, then a 1080p and a 4K row.
std::vector<int> row_lengths()
{
    std::vector<int> lengths;
    for (int n = 2; n <= 3 * 32 + 2; n += 2)
        lengths.push_back(n);
    for (int n : {126, 128, 130, 1920, 3840})
        lengths.push_back(n);
    return lengths;
}

TEST(PictureKernels, EveryBuildGivesBT601sValuesToWithinRoundingOnEveryRowLength)
{
    std::mt19937 rng(91);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const int cols : row_lengths()) {
        std::vector<unsigned char> top(3 * cols), bottom(3 * cols);
        for (unsigned char& b : top)
            b = static_cast<unsigned char>(byte(rng));
        for (unsigned char& b : bottom)
            b = static_cast<unsigned char>(byte(rng));
        const Converted baseline = convert(builds().front(), top, bottom, cols);
        for (const Build& build : builds()) {
            if (!build.runs_here)
                continue;
            SCOPED_TRACE(std::string(build.name) + ", " + std::to_string(cols) + " pixels");
            const Converted got = convert(build, top, bottom, cols);
            EXPECT_EQ(got.luma_top, baseline.luma_top);
            EXPECT_EQ(got.luma_bottom, baseline.luma_bottom);
            EXPECT_EQ(got.u, baseline.u);
            EXPECT_EQ(got.v, baseline.v);
            for (int x = 0; x < cols; ++x) {
                ASSERT_LE(std::abs(got.luma_top[x] - ideal_luma(&top[3 * x])), 0.51) << "pixel " << x;
                ASSERT_LE(std::abs(got.luma_bottom[x] - ideal_luma(&bottom[3 * x])), 0.51) << "pixel " << x;
            }
            for (int i = 0; i < cols / 2; ++i) {
                double mean[3] = {};
                for (const std::vector<unsigned char>* row : {&top, &bottom})
                    for (int k = 0; k < 3; ++k)
                        mean[k] += ((*row)[6 * i + k] + (*row)[6 * i + 3 + k]) / 4.0;
                ASSERT_LE(std::abs(got.u[i] - ideal_chroma(mean[0], mean[1], mean[2], false)), 0.51) << "block " << i;
                ASSERT_LE(std::abs(got.v[i] - ideal_chroma(mean[0], mean[1], mean[2], true)), 0.51) << "block " << i;
            }
            EXPECT_EQ(got.luma_top[cols], 0xAB) << "wrote past the row";
            EXPECT_EQ(got.luma_bottom[cols], 0xAB) << "wrote past the row";
            EXPECT_EQ(got.u[cols / 2], 0xAB) << "wrote past the row";
            EXPECT_EQ(got.v[cols / 2], 0xAB) << "wrote past the row";
        }
    }
}

// A still black scene stays black, white white, and no gray takes on a colour.
TEST(PictureKernels, GraysKeepNoColourAndBlackAndWhiteAreTheRangesEnds)
{
    const int cols = 3840;
    for (const Build& build : builds()) {
        if (!build.runs_here)
            continue;
        for (const int level : {0, 1, 127, 128, 254, 255}) {
            SCOPED_TRACE(std::string(build.name) + ", gray " + std::to_string(level));
            const std::vector<unsigned char> gray(3 * cols, static_cast<unsigned char>(level));
            const Converted got = convert(build, gray, gray, cols);
            const int want = int(std::lround(16 + 219.0 * level / 255));
            EXPECT_EQ(*std::min_element(got.luma_top.begin(), got.luma_top.end() - 1), want);
            EXPECT_EQ(*std::max_element(got.luma_top.begin(), got.luma_top.end() - 1), want);
            EXPECT_EQ(got.luma_bottom, got.luma_top);
            EXPECT_EQ(std::count(got.u.begin(), got.u.end() - 1, 128), cols / 2);
            EXPECT_EQ(std::count(got.v.begin(), got.v.end() - 1, 128), cols / 2);
        }
    }
}

}  // namespace
