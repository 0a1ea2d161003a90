// The compositor's own blur against OpenCV's GaussianBlur of the same sigma, to the
// bit: over whole images and over parts of them, at the image's edges and corners,
// on images smaller than the blur's reach, with each build of the kernels.

#include "gray_blur.hpp"
#include "trail_compositor.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

struct Build {
    const char* name;
    BlurAcrossRow across;
    BlurDownRow down;
    bool runs_here;  // the processor has the build's instructions
};

void PrintTo(const Build& build, std::ostream* os)
{
    *os << build.name;
}

std::vector<Build> builds()
{
    std::vector<Build> all = {{"baseline", kernels_baseline::blur_across_row, kernels_baseline::blur_down_row, true}};
#if VORNEL_AVX2_KERNELS
    all.push_back({"avx2", kernels_avx2::blur_across_row, kernels_avx2::blur_down_row,
                   cv::checkHardwareSupport(CV_CPU_AVX2)});
#endif
    return all;
}

// Each build a test of its own; one the processor can't run is skipped, and shown so.
class GrayBlurBuild : public testing::TestWithParam<Build> {
protected:
    void SetUp() override
    {
        if (!GetParam().runs_here)
            GTEST_SKIP() << "the " << GetParam().name << " kernels: this processor lacks their instructions";
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, GrayBlurBuild, testing::ValuesIn(builds()),
                         [](const testing::TestParamInfo<Build>& info) { return std::string(info.param.name); });

TEST_P(GrayBlurBuild, MatchesOpenCVOnEveryPartItIsGiven)
{
    cv::RNG rng(31);
    {
        const Build& build = GetParam();
        GrayBlur blur(blur_sigma, build.across, build.down);
        ASSERT_TRUE(blur.exact()) << build.name;
        for (const cv::Size size : {cv::Size(1, 1), cv::Size(5, 3), cv::Size(20, 20), cv::Size(61, 45),
                                    cv::Size(200, 130), cv::Size(1920, 64)}) {
            cv::Mat src(size, CV_8UC1), want;
            rng.fill(src, cv::RNG::UNIFORM, 0, 256);
            cv::GaussianBlur(src, want, cv::Size(0, 0), blur_sigma);

            // The whole image, its corners and edges, single pixels, and parts anywhere.
            const cv::Rect whole(0, 0, size.width, size.height);
            std::vector<cv::Rect> parts = {whole, cv::Rect(0, 0, 1, 1),
                                           cv::Rect(size.width - 1, size.height - 1, 1, 1),
                                           cv::Rect(0, 0, size.width, std::min(size.height, 12)),
                                           cv::Rect(size.width / 2, 0, size.width - size.width / 2, size.height)};
            for (int i = 0; i < 20; ++i) {
                const int x = rng.uniform(0, size.width), y = rng.uniform(0, size.height);
                parts.emplace_back(x, y, rng.uniform(1, size.width - x + 1), rng.uniform(1, size.height - y + 1));
            }
            for (const cv::Rect& part : parts) {
                SCOPED_TRACE(std::string(build.name) + ", " + std::to_string(size.width) + "x"
                             + std::to_string(size.height) + ", part at " + std::to_string(part.x) + ","
                             + std::to_string(part.y) + " of " + std::to_string(part.width) + "x"
                             + std::to_string(part.height));
                const cv::Mat untouched(size, CV_8UC1, cv::Scalar(0));
                cv::Mat got = untouched.clone();
                blur.blur(src, part, got);
                ASSERT_EQ(cv::norm(got(part), want(part), cv::NORM_INF), 0);
                got(part).setTo(0);
                ASSERT_EQ(cv::countNonZero(got), 0) << "wrote outside the part";
            }
        }
    }
}

}  // namespace
