// The compositor on small hand-made frames. The behaviour tests run on both the
// engine's compositor and the step-by-step reference, so the yardstick that other
// tests measure against is itself held to the same behaviour.

#include "reference_compositor.hpp"
#include "test_checks.hpp"
#include "trail_compositor.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

const cv::Size frame_size{64, 48};
// Far enough from each other and from the edges that a blur of sigma 3 keeps them apart.
const cv::Rect left_square{6, 16, 14, 14};
const cv::Rect right_square{44, 16, 14, 14};

cv::Mat uniform(int value, cv::Size size = frame_size)
{
    return cv::Mat(size, CV_8UC3, cv::Scalar::all(value));
}

// A uniform frame's gray: its value, whatever the weights.
cv::Mat gray(int value)
{
    return cv::Mat(frame_size, CV_8UC1, cv::Scalar::all(value));
}

Frames frames_of(const std::vector<int>& values)
{
    Frames frames;
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = uniform(values[i]);
    return frames;
}

Frames sixteen(const cv::Mat& frame)
{
    Frames frames;
    for (cv::Mat& slot : frames)
        slot = frame.clone();  // every read yields fresh storage
    return frames;
}

cv::Mat with_squares(int background, const std::vector<std::pair<cv::Rect, cv::Scalar>>& squares)
{
    cv::Mat frame = uniform(background);
    for (const auto& [rect, colour] : squares)
        frame(rect).setTo(colour);
    return frame;
}

cv::Mat random_frame(std::mt19937& rng, int low = 0, int high = 255, cv::Size size = frame_size)
{
    std::uniform_int_distribution<int> value(low, high);
    cv::Mat frame(size, CV_8UC3);
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols * 3; ++x)
            frame.ptr<unsigned char>(y)[x] = static_cast<unsigned char>(value(rng));
    return frame;
}

// Each pixel of `composite` is either that of `frame` (moving) or black (still);
// returns the moving ones, so a test can say where motion was found.
cv::Mat moving_pixels(const cv::Mat& composite, const cv::Mat& frame)
{
    cv::Mat moving(composite.size(), CV_8U, cv::Scalar(0));
    for (int y = 0; y < composite.rows; ++y)
        for (int x = 0; x < composite.cols; ++x) {
            const auto c = composite.at<cv::Vec3b>(y, x);
            if (c == frame.at<cv::Vec3b>(y, x) && c != cv::Vec3b(0, 0, 0))
                moving.at<unsigned char>(y, x) = 255;
            else if (c != cv::Vec3b(0, 0, 0))
                ADD_FAILURE() << "pixel x=" << x << " y=" << y << " is neither the frame's nor black";
        }
    return moving;
}

double green_mean(const cv::Mat& image)
{
    long long sum = 0;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            sum += image.at<cv::Vec3b>(y, x)[1];
    return static_cast<double>(sum) / image.total();
}

bool all_black(const cv::Mat& image)
{
    return cv::countNonZero(image.reshape(1)) == 0;
}

template <typename Compositor>
class CompositorBehaviour : public ::testing::Test {
protected:
    // Composes `im` and keeps a copy of the composite, which the engine's compositor
    // reuses on the next call.
    Composite compose(const cv::Mat& im)
    {
        Composite composite = compositor.compose(im);
        composite.im_sub = composite.im_sub.clone();
        return composite;
    }

    void compose_and_accept(const cv::Mat& im)
    {
        const Composite composite = compositor.compose(im);
        compositor.accept(im, composite.im_sub);
    }

    Compositor compositor;
};

using Compositors = ::testing::Types<TrailCompositor, ReferenceCompositor>;
TYPED_TEST_SUITE(CompositorBehaviour, Compositors);

// Uniform frames keep every blurred gray value equal to the frame's value, so the
// difference from a uniform background is known exactly.
TYPED_TEST(CompositorBehaviour, MotionIsABlurredDifferenceAboveSixteen)
{
    struct Case {
        int background;
        int frame;
        bool motion;
    };
    const Case cases[] = {
        {100, 116, false}, {100, 117, true}, {100, 84, false}, {100, 83, true},
        {0, 16, false},    {0, 17, true},    {255, 239, false}, {255, 238, true},
        {100, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("background " + std::to_string(c.background) + ", frame " + std::to_string(c.frame));
        TypeParam compositor;
        compositor.start(sixteen(uniform(c.background)));
        const cv::Mat im = uniform(c.frame);
        const Composite composite = compositor.compose(im);
        EXPECT_TRUE(same_image(composite.im_sub, c.motion ? im : uniform(0)));
        EXPECT_EQ(composite.activity, c.motion ? c.frame : 0.0);
    }
}

TYPED_TEST(CompositorBehaviour, FirstCompositeHoldsOnlyTheMovingPixels)
{
    this->compositor.start(sixteen(uniform(50)));
    const cv::Mat im = with_squares(50, {{left_square, cv::Scalar(10, 200, 30)}});
    const Composite composite = this->compose(im);

    const cv::Mat moving = moving_pixels(composite.im_sub, im);
    EXPECT_EQ(moving.at<unsigned char>(23, 13), 255) << "the square's centre moves";
    EXPECT_EQ(cv::countNonZero(moving(cv::Rect(40, 0, 24, 48))), 0) << "far from the square nothing moves";
    EXPECT_TRUE(all_black(this->compositor.trail())) << "compose alone leaves a black trail black";
    EXPECT_DOUBLE_EQ(composite.activity, green_mean(composite.im_sub));
}

TYPED_TEST(CompositorBehaviour, FrameEqualToTheBackgroundLeavesTheTrail)
{
    this->compositor.start(sixteen(uniform(50)));
    const cv::Mat im = with_squares(50, {{left_square, cv::Scalar(10, 200, 30)}});
    this->compose_and_accept(im);
    const cv::Mat trail = this->compositor.trail().clone();
    ASSERT_FALSE(all_black(trail));

    const Composite composite = this->compose(uniform(50));
    EXPECT_TRUE(same_image(composite.im_sub, trail));
    EXPECT_TRUE(same_image(this->compositor.trail(), trail));
    EXPECT_DOUBLE_EQ(composite.activity, green_mean(trail));
}

TYPED_TEST(CompositorBehaviour, FrameWhereEverythingMovesReplacesTheTrail)
{
    std::mt19937 rng(7);
    this->compositor.start(sixteen(uniform(0)));
    this->compose_and_accept(with_squares(0, {{left_square, cv::Scalar(90, 90, 90)}}));
    ASSERT_FALSE(all_black(this->compositor.trail()));

    // Every blurred gray value is at least 60 above the black background.
    const cv::Mat im = random_frame(rng, 60, 255);
    const Composite composite = this->compose(im);
    EXPECT_TRUE(same_image(composite.im_sub, im));
    EXPECT_DOUBLE_EQ(composite.activity, green_mean(im));

    this->compositor.accept(im, composite.im_sub);
    EXPECT_TRUE(same_image(this->compositor.trail(), im));
}

TYPED_TEST(CompositorBehaviour, RejectedFrameClearsWhereItMoves)
{
    this->compositor.start(sixteen(uniform(50)));
    const cv::Scalar green(10, 200, 30);
    this->compose_and_accept(with_squares(50, {{left_square, green}, {right_square, green}}));
    const cv::Mat trail = this->compositor.trail().clone();

    // A brighter square spreads its motion further than the trail's, so it covers it.
    const Composite rejected = this->compose(with_squares(50, {{left_square, cv::Scalar::all(255)}}));
    EXPECT_EQ(rejected.im_sub.at<cv::Vec3b>(23, 13), cv::Vec3b(255, 255, 255));

    // Not accepted, yet the left half of the trail is gone and the right half kept.
    const cv::Rect left_half(0, 0, 32, 48), right_half(32, 0, 32, 48);
    EXPECT_TRUE(all_black(this->compositor.trail()(left_half)));
    EXPECT_TRUE(same_image(this->compositor.trail()(right_half), trail(right_half)));

    const Composite still = this->compose(uniform(50));
    EXPECT_TRUE(all_black(still.im_sub(left_half)));
    EXPECT_TRUE(same_image(still.im_sub(right_half), trail(right_half)));
}

TYPED_TEST(CompositorBehaviour, SuccessiveRejectedFramesClearWhereEachMoved)
{
    this->compositor.start(sixteen(uniform(50)));
    const cv::Scalar green(10, 200, 30);
    const cv::Mat both = with_squares(50, {{left_square, green}, {right_square, green}});
    this->compose_and_accept(both);

    this->compose(with_squares(50, {{left_square, cv::Scalar::all(255)}}));
    const Composite second = this->compose(with_squares(50, {{right_square, cv::Scalar::all(255)}}));
    EXPECT_TRUE(all_black(second.im_sub(cv::Rect(0, 0, 32, 48)))) << "the first rejection still holds";
    EXPECT_TRUE(all_black(this->compositor.trail()));
    EXPECT_TRUE(all_black(this->compose(uniform(50)).im_sub));

    // Accepting again brings back exactly what the accepted frame shows.
    const Composite again = this->compose(both);
    this->compositor.accept(both, again.im_sub);
    EXPECT_TRUE(same_image(this->compositor.trail(), again.im_sub));
    EXPECT_TRUE(same_image(this->compose(uniform(50)).im_sub, again.im_sub));
}

// Uniform frames whose backgrounds differ by known amounts: each composite tells
// which background its frame was compared with.
TYPED_TEST(CompositorBehaviour, AcceptRenewsTheBackgroundBeforeTheFrameEnters)
{
    std::vector<int> start(16);
    std::iota(start.begin(), start.end(), 0);  // 120 / 16: background 7
    this->compositor.start(frames_of(start));
    ASSERT_TRUE(same_image(this->compositor.background_gray(), gray(7)));

    // Accepted first; had it entered before the renewal, the background would be 20.
    this->compose_and_accept(uniform(200));
    EXPECT_TRUE(same_image(this->compositor.background_gray(), gray(7)));

    // A rejected frame changes neither the background nor the history.
    const Frames before = this->compositor.history();
    this->compose(uniform(255));
    EXPECT_TRUE(same_image(this->compositor.background_gray(), gray(7)));
    for (int i = 0; i < history_length; ++i)
        EXPECT_TRUE(same_image(this->compositor.history()[i], before[i])) << "slot " << i;

    // The second accepted frame still meets the start mean: 17 above 7 moves, 4 above 20 would not.
    const Composite second = this->compose(uniform(24));
    EXPECT_TRUE(same_image(second.im_sub, uniform(24)));
    this->compositor.accept(uniform(24), second.im_sub);
    EXPECT_TRUE(same_image(this->compositor.background_gray(), gray(20)));  // (1 + ... + 15 + 200) / 16

    // The third meets the history as it stood before the second entered: 20, not 21.
    const Composite third = this->compose(uniform(37));
    EXPECT_TRUE(same_image(third.im_sub, uniform(37)));
    this->compositor.accept(uniform(37), third.im_sub);
    EXPECT_TRUE(same_image(this->compositor.background_gray(), gray(21)));  // (2 + ... + 15 + 200 + 24) / 16

    // Oldest first: the three oldest start frames left, the accepted ones came in last.
    std::vector<int> expected(start.begin() + 3, start.end());
    expected.insert(expected.end(), {200, 24, 37});
    const Frames history = this->compositor.history();
    for (int i = 0; i < history_length; ++i)
        EXPECT_TRUE(same_image(history[i], uniform(expected[i]))) << "slot " << i;
}

TYPED_TEST(CompositorBehaviour, StartBackgroundRoundsDown)
{
    std::vector<int> fifteen_full(15, 255);
    fifteen_full.push_back(254);
    std::vector<int> ramp(16);
    std::iota(ramp.begin(), ramp.end(), 0);
    this->compositor.start(frames_of(ramp));
    EXPECT_TRUE(same_image(this->compositor.background_gray(), gray(7)));
    this->compositor.start(frames_of(fifteen_full));
    EXPECT_TRUE(same_image(this->compositor.background_gray(), gray(254)));
}

// The composite is handed back to accept both as the compositor's own buffer and as
// a copy, since the engine takes a different road for each; and the frame that
// leaves the history is overwritten at once, as the run does. Sizes: rows that are
// whole vector widths, rows with a remainder, and rows long enough that per-row
// running sums must carry.
class TrailCompositorMatchesReference : public ::testing::TestWithParam<cv::Size> {};

TEST_P(TrailCompositorMatchesReference, OnAMixOfAcceptedAndRejectedFrames)
{
    const cv::Size size = GetParam();
    std::mt19937 rng(2024);
    const cv::Mat backdrop = random_frame(rng, 40, 80, size);
    auto noisy = [&](const cv::Mat& base) {
        cv::Mat noise = random_frame(rng, 0, 6, size), frame;
        cv::add(base, noise, frame);
        return frame;
    };

    Frames start;
    for (cv::Mat& frame : start)
        frame = noisy(backdrop);
    TrailCompositor engine;
    ReferenceCompositor reference;
    engine.start(start);
    reference.start(start);
    ASSERT_TRUE(same_image(engine.background_gray(), reference.background_gray()));

    const int side = std::min(12, size.height / 2);
    int accepted = 0, rejected = 0;
    for (int n = 0; n < 60; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        // In each cycle of twelve: a small dim square (rejected), a big square that
        // wanders (kept, but for every fifth frame), a flash that moves everywhere
        // without green and wipes the trail (kept once); and a square that stays put
        // from frame 14 to 39, long enough for the background to learn it.
        cv::Mat im = noisy(backdrop);
        const int phase = n % 12;
        bool keep = false;
        if (phase >= 4 && phase <= 8) {
            cv::rectangle(im, cv::Rect((n * 5) % (size.width - side), (n * 3) % (size.height - side), side, side),
                          cv::Scalar(220, 180, 40), cv::FILLED);
            keep = n % 5 != 2 && !(n >= 30 && n < 34);
        } else if (phase == 9) {
            im = noisy(cv::Mat(size, CV_8UC3, cv::Scalar(250, 0, 240)));
            keep = n == 21;
        } else {
            cv::rectangle(im, cv::Rect((n * 7) % (size.width - 6), size.height / 2 - 3, 6, 6),
                          cv::Scalar(255, 10, 255), cv::FILLED);
        }
        if (n >= 14 && n < 40) {
            cv::rectangle(im, cv::Rect(size.width - 24, size.height - side, 16, side), cv::Scalar(30, 240, 250),
                          cv::FILLED);
            keep = keep || phase == 0;
        }

        const cv::Mat as_read = im.clone();
        const Composite fast = engine.compose(im);
        ASSERT_TRUE(same_image(im, as_read)) << "compose wrote into the frame";
        const Composite slow = reference.compose(im);
        ASSERT_TRUE(same_image(fast.im_sub, slow.im_sub));
        ASSERT_EQ(fast.activity, slow.activity);
        ASSERT_TRUE(same_image(engine.trail(), reference.trail()));

        if (!keep) {
            ++rejected;
            continue;
        }
        ++accepted;
        cv::Mat left = accepted % 2 == 0 ? engine.accept(im, fast.im_sub)
                                         : engine.accept(im, fast.im_sub.clone());
        // The run reads the next frame into the storage of the one that left.
        if (!left.empty())
            cv::randu(left, 0, 256);
        ASSERT_TRUE(same_image(im, as_read)) << "accept wrote into the frame";
        reference.accept(im, slow.im_sub);
        ASSERT_TRUE(same_image(engine.background_gray(), reference.background_gray()));
        ASSERT_TRUE(same_image(engine.trail(), reference.trail()));
        const Frames fast_history = engine.history(), slow_history = reference.history();
        for (int i = 0; i < history_length; ++i)
            ASSERT_TRUE(same_image(fast_history[i], slow_history[i])) << "slot " << i;
    }
    EXPECT_GE(accepted, 20);
    EXPECT_GE(rejected, 20);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TrailCompositorMatchesReference,
                         ::testing::Values(cv::Size(64, 48), cv::Size(75, 45), cv::Size(1043, 24)),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The compositor blurs only near gray differences above the threshold. Differences of
// just 15, 16 and 17 either way, in patches of every size at the image's edges and
// across the squares it searches in, and frames where all of it differs by 16 or 17,
// must give the reference's composites all the same.
TEST(TrailCompositorNearTheThreshold, MatchesTheReference)
{
    const cv::Size size(300, 200);
    std::mt19937 rng(99);
    cv::Mat backdrop = random_frame(rng, 40, 200, size);
    cv::cvtColor(backdrop, backdrop, cv::COLOR_BGR2GRAY);  // equal channels: the gray is the value itself
    cv::cvtColor(backdrop, backdrop, cv::COLOR_GRAY2BGR);
    TrailCompositor engine;
    ReferenceCompositor reference;
    engine.start(sixteen(backdrop));
    reference.start(sixteen(backdrop));

    const int steps[] = {-17, -16, -15, 15, 16, 17, 60};
    std::uniform_int_distribution<int> step_of(0, 6), extent(1, 24), edge_or_square(0, 3);
    auto place = [&](int length, int room) {
        switch (edge_or_square(rng)) {
        case 0: return 0;
        case 1: return room - length;
        case 2: return std::clamp(16 * int(rng() % 18) + int(rng() % 3) - 1, 0, room - length);
        default: return int(rng() % (room - length + 1));
        }
    };
    for (int n = 0; n < 40; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        cv::Mat im;
        backdrop.convertTo(im, CV_16SC3);
        if (n % 10 == 4 || n % 10 == 9) {
            im += cv::Scalar::all(n % 10 == 4 ? 16 : 17);  // all of it, just within or just beyond
        } else {
            for (int p = 0; p < 12; ++p) {
                const int w = extent(rng), h = extent(rng);
                const cv::Rect patch(place(w, size.width), place(h, size.height), w, h);
                im(patch) += cv::Scalar::all(steps[step_of(rng)]);
            }
        }
        im.convertTo(im, CV_8UC3);

        const Composite fast = engine.compose(im);
        const Composite slow = reference.compose(im);
        ASSERT_TRUE(same_image(fast.im_sub, slow.im_sub));
        ASSERT_EQ(fast.activity, slow.activity);
        ASSERT_TRUE(same_image(engine.trail(), reference.trail()));
        if (n % 3 == 0) {  // a changing background too
            engine.accept(im, fast.im_sub);
            reference.accept(im, slow.im_sub);
            ASSERT_TRUE(same_image(engine.background_gray(), reference.background_gray()));
        }
    }
}

// The run hands each kept composite to the encoder and the preview, which copy it
// before the next compose, and writes the last one as the still image after the loop:
// a composite stays as made until the next compose, and a kept one becomes the trail
// without a copy and stays as made while it is the trail, composes and all.
TEST(TrailCompositorComposites, StayAsMadeUntilTheNextComposeAndAKeptOneWhileItIsTheTrail)
{
    std::mt19937 rng(5);
    const cv::Size size(96, 160);
    const cv::Mat backdrop = random_frame(rng, 40, 80, size);
    TrailCompositor compositor;
    compositor.start(sixteen(backdrop));
    cv::Mat trail, trail_as_made;  // the last kept composite, and its pixels when it was made
    for (int n = 0; n < 24; ++n) {
        cv::Mat im = backdrop.clone();
        cv::rectangle(im, cv::Rect(4 * n, 8 + 5 * n, 20, 20), cv::Scalar(250, 250, 250), cv::FILLED);
        const Composite composite = compositor.compose(im);
        const cv::Mat as_made = composite.im_sub.clone();
        if (!trail.empty()) {
            ASSERT_TRUE(same_image(trail, trail_as_made)) << "the trail, at frame " << n;
        }
        if (n % 3 == 2)
            continue;  // rejected: its storage is the compositor's again at the next compose
        compositor.accept(im, composite.im_sub);
        ASSERT_TRUE(same_image(composite.im_sub, as_made)) << "frame " << n;
        ASSERT_EQ(compositor.trail().data, composite.im_sub.data) << "the trail is a copy, frame " << n;
        trail = composite.im_sub;
        trail_as_made = as_made;
    }
}

// The first background, in gray, as the compositor forms it from its start frames.
cv::Mat start_background_gray(const Frames& frames)
{
    TrailCompositor compositor;
    compositor.start(frames);
    return compositor.background_gray().clone();
}

cv::Mat gray_of(const cv::Mat& frame)
{
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

TEST(StartBackground, RoundsDownPerElement)
{
    std::mt19937 rng(3);
    const cv::Mat any = random_frame(rng);
    std::vector<int> ramp(16), fifteen_full(15, 255), one_high(15, 0);
    std::iota(ramp.begin(), ramp.end(), 0);
    fifteen_full.push_back(254);
    one_high.push_back(15);

    struct Case {
        const char* name;
        Frames frames;
        cv::Mat expected;
    };
    const Case cases[] = {
        {"0 to 15", frames_of(ramp), uniform(7)},
        {"fifteen 255 and one 254", frames_of(fifteen_full), uniform(254)},
        {"fifteen 0 and one 15", frames_of(one_high), uniform(0)},
        {"all 255", frames_of(std::vector<int>(16, 255)), uniform(255)},
        {"sixteen identical frames", sixteen(any), any},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(same_image(start_background_gray(c.frames), gray_of(c.expected)));
        EXPECT_TRUE(same_image(reference_im_average(c.frames), c.expected));
    }
}

TEST(StartBackground, MatchesTheDoubleTreeAndIgnoresOrder)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Frames frames;
        for (cv::Mat& frame : frames)
            frame = random_frame(rng, round == 0 ? 240 : 0, 255, cv::Size(33, 17));  // odd sizes too
        const cv::Mat expected = reference_im_average(frames);
        EXPECT_TRUE(same_image(start_background_gray(frames), gray_of(expected)));

        Frames shuffled = frames;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        EXPECT_TRUE(same_image(start_background_gray(shuffled), gray_of(expected)));
        std::reverse(shuffled.begin(), shuffled.end());
        EXPECT_TRUE(same_image(reference_im_average(shuffled), expected));
    }
}

}  // namespace
