// When the frame loop draws while a picture loads, and how a shown picture's frames are
// filtered and waited after.
#include "frame_pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Something that happens to a load, at a time in seconds from its start.
struct Moment {
    double at;
    bool moved;     // the view moved just before
    bool expected;  // whether a frame is drawn
};

struct PacingCase {
    std::string name;
    std::vector<Moment> moments;
};

// Each moment the loop wakes at, in order; a frame drawn there paces the ones after it.
class ProgressPacingTest : public ::testing::TestWithParam<PacingCase> {};

TEST_P(ProgressPacingTest, DrawsWhenDueOrWhenTheViewMovesOnceShowing)
{
    ProgressPacing pacing = startProgressPacing(10.0);
    for (const Moment& moment : GetParam().moments) {
        const double now = 10.0 + moment.at;
        const bool due = isFrameDue(pacing, now, moment.moved);
        EXPECT_EQ(due, moment.expected) << "at " << moment.at << " s";
        if (due)
            frameDrawn(&pacing, now);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loads, ProgressPacingTest,
    ::testing::Values(
        // A picture that loads within the first delay shows with no progress frame before it.
        PacingCase{"NothingBeforeTheFirstDelay", {{0.0, false, false}, {0.099, false, false}}},
        PacingCase{"FirstFrameAfterTheDelayThenEveryInterval",
                   {{0.1, false, true},
                    {0.25, false, false},
                    {0.3, false, true},
                    {0.45, false, false},
                    {0.5, false, true}}},
        // Motion before anything shows waits for the first frame; later it draws at once.
        PacingCase{"MotionBeforeShowingWaits", {{0.05, true, false}, {0.1, true, true}}},
        PacingCase{
            "MotionOnceShowingDrawsAndRestartsTheInterval",
            {{0.1, false, true}, {0.15, true, true}, {0.3, false, false}, {0.35, false, true}}}),
    [](const auto& param) { return param.param.name; });

// The loop must sleep until the next progress frame, never past it and never a negative time.
TEST(ProgressPacing, WaitsUntilTheNextFrameIsDue)
{
    ProgressPacing pacing = startProgressPacing(0.0);
    EXPECT_DOUBLE_EQ(waitForProgress(pacing, 0.0), firstProgressDelay);
    frameDrawn(&pacing, 0.1);
    EXPECT_DOUBLE_EQ(waitForProgress(pacing, 0.15), 0.1 + progressInterval - 0.15);
    EXPECT_EQ(waitForProgress(pacing, 5.0), 0.0);
}

// A moving view stays on the cheaper filtering and the loop comes back for the still view's
// finer frame; a still one sleeps until input comes, so an idle viewer draws nothing.
TEST(StillView, MovingFramesAreFollowedByOneFinerFrameOnceStill)
{
    EXPECT_EQ(minificationFor(true), Minification::trilinear);
    EXPECT_EQ(minificationFor(false), Minification::anisotropic);
    EXPECT_DOUBLE_EQ(waitAfterFrame(true, true), stillDelay);
    EXPECT_LT(waitAfterFrame(false, true), 0.0);
    EXPECT_LT(waitAfterFrame(true, false), 0.0);
}

}  // namespace
