// The compositor's row kernels, each build of them, against the rule they implement,
// pixel by pixel, on rows of every length around the vector widths, so that the
// scalar tail after the vector loop is covered for each remainder. Each build is a
// test of its own, skipped, and said to be, where this processor can't run it.

#include "compositor_kernels.hpp"
#include "trail_compositor.hpp"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

struct Kernels {
    const char* name;
    ComposeRow compose_row;
    RenewRow renew_row;
    MarkMotionRow mark_motion_row;
    int pixels_per_step;
    bool runs_here;
};

// A build is shown by its name, in the tests' names and messages.
void PrintTo(const Kernels& k, std::ostream* os)
{
    *os << k.name;
}

std::vector<Kernels> builds()
{
    std::vector<Kernels> all = {{"baseline", kernels_baseline::compose_row, kernels_baseline::renew_row,
                                 kernels_baseline::mark_motion_row, kernels_baseline::pixels_per_step(), true}};
#if VORNEL_AVX2_KERNELS
    all.push_back({"avx2", kernels_avx2::compose_row, kernels_avx2::renew_row, kernels_avx2::mark_motion_row,
                   kernels_avx2::pixels_per_step(),
                   cv::checkHardwareSupport(CV_CPU_AVX2)});
#endif
    return all;
}

std::vector<unsigned char> random_bytes(std::mt19937& rng, std::size_t n, int low = 0, int high = 255)
{
    std::uniform_int_distribution<int> value(low, high);
    std::vector<unsigned char> bytes(n);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(value(rng));
    return bytes;
}

// Row lengths: every one up to a few steps of the widest build, then a 1080p row and a 4K row.
std::vector<int> row_lengths()
{
    std::vector<int> lengths;
    for (int n = 0; n <= 3 * 32 + 1; ++n)
        lengths.push_back(n);
    for (int n : {127, 128, 129, 1919, 1920, 3840})
        lengths.push_back(n);
    return lengths;
}

// One build of the kernels: skipped where this processor lacks its instructions.
class CompositorKernelBuild : public testing::TestWithParam<Kernels> {
protected:
    void SetUp() override
    {
        if (!GetParam().runs_here)
            GTEST_SKIP() << "the " << GetParam().name << " kernels: this processor lacks their instructions";
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, CompositorKernelBuild, testing::ValuesIn(builds()),
                         [](const testing::TestParamInfo<Kernels>& info) { return std::string(info.param.name); });

TEST(CompositorKernels, EachBuildHasTheVectorWidthOfItsLevel)
{
#if defined(__x86_64__)
    EXPECT_EQ(kernels_baseline::pixels_per_step(), 16);  // SSE2, which every x86-64 processor has
#endif
#if VORNEL_AVX2_KERNELS
    EXPECT_EQ(kernels_avx2::pixels_per_step(), 32);
#endif
    for (const Kernels& k : builds())
        std::cout << k.name << ": " << k.pixels_per_step << " pixels a step"
                  << (k.runs_here ? "" : " (not run: this processor lacks it)") << "\n";
}

TEST_P(CompositorKernelBuild, ComposeRowFollowsTheRuleOnEveryRowLength)
{
    std::mt19937 rng(77);
    const Kernels& k = GetParam();
    for (const int cols : row_lengths())
        for (const bool any_cleared : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(cols) + " pixels"
                         + (any_cleared ? ", after a rejected frame" : ""));
            // Differences around the threshold, so that both sides of it occur.
            const std::vector<unsigned char> ave_gray = random_bytes(rng, cols, 40, 200);
            std::vector<unsigned char> gray(cols);
            std::uniform_int_distribution<int> offset(-20, 20);
            for (int x = 0; x < cols; ++x)
                gray[x] = static_cast<unsigned char>(ave_gray[x] + offset(rng));
            std::vector<unsigned char> cleared(cols);
            for (int x = 0; x < cols; ++x)
                cleared[x] = rng() % 4 == 0 ? 255 : 0;
            const std::vector<unsigned char> im = random_bytes(rng, 3 * cols), pre = random_bytes(rng, 3 * cols);
            std::vector<unsigned char> sub(3 * cols + 1, 0xAB), cleared_after = cleared;

            const std::uint64_t green = k.compose_row(gray.data(), ave_gray.data(), cleared_after.data(),
                                                      any_cleared, im.data(), pre.data(), sub.data(), cols);

            std::uint64_t want_green = 0;
            for (int x = 0; x < cols; ++x) {
                const bool moved = std::abs(int(gray[x]) - int(ave_gray[x])) > motion_threshold;
                const bool gone = moved || (any_cleared && cleared[x]);
                ASSERT_EQ(cleared_after[x], gone ? 255 : 0) << "pixel " << x;
                for (int c = 0; c < 3; ++c) {
                    const int want = moved ? im[3 * x + c] : gone ? 0 : pre[3 * x + c];
                    ASSERT_EQ(sub[3 * x + c], want) << "pixel " << x << " channel " << c;
                }
                want_green += sub[3 * x + activity_channel];
            }
            EXPECT_EQ(sub[3 * cols], 0xAB) << "wrote past the row";
            EXPECT_EQ(green, want_green);
        }
}

TEST_P(CompositorKernelBuild, RenewRowGivesTheGrayOfTheShiftedSumAndSlidesIt)
{
    std::mt19937 rng(78);
    const Kernels& k = GetParam();
    for (const int pixels : row_lengths()) {
        const int n = 3 * pixels;
        SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(pixels) + " pixels");
        const std::vector<unsigned char> im = random_bytes(rng, n), oldest = random_bytes(rng, n);
        std::vector<std::uint16_t> sum(n);
        std::uniform_int_distribution<int> total(0, 15 * 255);
        for (int x = 0; x < n; ++x)
            sum[x] = static_cast<std::uint16_t>(total(rng) + oldest[x]);  // the sum holds the oldest frame
        std::vector<unsigned char> ave_gray(pixels + 1, 0xAB);
        std::vector<std::uint16_t> sum_after = sum;

        k.renew_row(sum_after.data(), im.data(), oldest.data(), ave_gray.data(), pixels);

        cv::Mat ave(1, pixels, CV_8UC3), want;
        for (int x = 0; x < n; ++x)
            ave.data[x] = static_cast<unsigned char>(sum[x] >> 4);
        if (pixels > 0)
            cv::cvtColor(ave, want, cv::COLOR_BGR2GRAY);
        for (int x = 0; x < pixels; ++x)
            ASSERT_EQ(ave_gray[x], want.data[x]) << "pixel " << x;
        for (int x = 0; x < n; ++x)
            ASSERT_EQ(sum_after[x], sum[x] + im[x] - oldest[x]) << "element " << x;
        EXPECT_EQ(ave_gray[pixels], 0xAB) << "wrote past the row";
    }
}

// The gray the renewal gives is the library's for every one of the 2^24 colours.
TEST_P(CompositorKernelBuild, RenewRowGrayIsTheLibrarysForEveryColour)
{
    cv::Mat colours(4096, 4096, CV_8UC3), want;
    for (int y = 0; y < colours.rows; ++y)
        for (int x = 0; x < colours.cols; ++x) {
            const int c = y * colours.cols + x;
            colours.at<cv::Vec3b>(y, x) = cv::Vec3b(c & 255, (c >> 8) & 255, c >> 16);
        }
    cv::cvtColor(colours, want, cv::COLOR_BGR2GRAY);
    cv::Mat sum, got(colours.size(), CV_8UC1);
    colours.convertTo(sum, CV_16U, 16);
    sum += cv::Scalar::all(15);  // low bits the shift must drop
    const Kernels& k = GetParam();
    for (int y = 0; y < colours.rows; ++y)  // taking in what it lets go, the sum stays as it is
        k.renew_row(sum.ptr<std::uint16_t>(y), colours.ptr(y), colours.ptr(y), got.ptr(y), colours.cols);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << k.name;
}

TEST_P(CompositorKernelBuild, MarkMotionRowMarksEverySquareWithADifferenceAboveTheThreshold)
{
    std::mt19937 rng(79);
    const Kernels& k = GetParam();
    for (const int cols : row_lengths()) {
        SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(cols) + " pixels");
        const int squares = (cols + square - 1) / square;
        // Mostly within the threshold, and now and then one pixel of 16 or 17 either way.
        const std::vector<unsigned char> ave_gray = random_bytes(rng, cols, 40, 200);
        std::vector<unsigned char> gray(cols);
        std::uniform_int_distribution<int> offset(-16, 16);
        for (int x = 0; x < cols; ++x) {
            const int sign = rng() % 2 ? 1 : -1;
            const int d = rng() % 40 == 0 ? sign * (16 + int(rng() % 2)) : offset(rng) / 2;
            gray[x] = static_cast<unsigned char>(ave_gray[x] + d);
        }
        std::vector<unsigned char> marks(squares + 1, 0);
        if (squares > 1)
            marks[1] = 1;  // set before: stays set
        const std::vector<unsigned char> before = marks;

        k.mark_motion_row(gray.data(), ave_gray.data(), cols, marks.data());

        for (int s = 0; s < squares; ++s) {
            bool above = before[s] != 0;
            for (int x = s * square; x < std::min(cols, (s + 1) * square); ++x)
                above = above || std::abs(int(gray[x]) - int(ave_gray[x])) > motion_threshold;
            ASSERT_EQ(marks[s] != 0, above) << "square " << s;
        }
        EXPECT_EQ(marks[squares], 0) << "marked past the row";
    }
}

}  // namespace
