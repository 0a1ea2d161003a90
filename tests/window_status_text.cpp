// What the chooser's status line says of a run, as plain text: the time into a movie,
// how far a run is while it goes, and what it made once it is over.

#include "status_text.hpp"

#include <gtest/gtest.h>

TEST(ChooserStatusText, TimesIntoAMovie)
{
    const struct {
        double seconds;
        const char* shown;
    } cases[] = {{0, "0:00"}, {7.9, "0:07"}, {42, "0:42"}, {762, "12:42"}, {3723, "1:02:03"}, {-1, "0:00"}};
    for (const auto& [seconds, shown] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(shown, movie_clock(seconds));
    }
}

TEST(ChooserStatusText, RunningTextNamesTheMovieAndSaysHowFarTheRunIs)
{
    const auto progress = [](int read, int stated) {
        RunProgress p;
        p.frames_read = read;
        p.frame_rate = 30;
        p.stated_frames = stated;
        return p;
    };
    const struct {
        RunProgress progress;
        double elapsed;
        const char* second_line;
    } cases[] = {
        // The probe and start frames count as the movie's: 1260 loop frames reach 1277.
        {progress(1260, 0), 5, "0:42 into the movie"},       // no stated length: the position
        {progress(0, 0), 0, "0:00 into the movie"},
        {progress(283, 1200), 10, "25%, about 0:30 left"},  // a quarter in 10 s: 30 s to go
        {progress(283, 1200), 0.5, "25%"},                   // too soon to tell the pace
        {progress(0, 1200), 3, "0%"},
        {progress(1300, 1200), 20, "100%, about 0:00 left"},  // more than the movie said it had
    };
    for (const auto& [p, elapsed, second_line] : cases) {
        SCOPED_TRACE(second_line);
        EXPECT_EQ(QString("Processing walk.avi\n") + second_line, running_text("/clips/walk.avi", p, elapsed));
    }
    EXPECT_EQ("Processing a\\nb.avi\n0:00 into the movie", running_text("/clips/a\nb.avi", progress(0, 0), 0));
}

TEST(ChooserStatusText, GeneratedTextSaysMoreOnlyWhereThereIsMore)
{
    const auto report = [](bool stopped, bool ended_short, int kept) {
        RunReport r;
        r.progress.frames_read = 1260;
        r.progress.frames_kept = kept;
        r.progress.frame_rate = 30;
        r.progress.stated_frames = 2700;
        r.stopped_early = stopped;
        r.ended_before_stated_length = ended_short;
        return r;
    };
    const struct {
        RunReport report;
        const char* more;  // the third line, if any
    } cases[] = {
        {report(false, false, 10), nullptr},
        {report(true, false, 10), "Stopped early at 0:42"},
        {report(false, true, 10), nullptr},  // its warning says so, once
        {report(false, false, 0), "No frame was kept: the activity never reached 5"},
        {report(true, false, 0), "Stopped early at 0:42; no frame was kept: the activity never reached 5"},
    };
    for (const auto& [r, more] : cases) {
        SCOPED_TRACE(more ? more : "nothing more");
        EXPECT_EQ(QString("Generated\n/v/walk_vornel.mov") + (more ? QString("\n") + more : QString()),
                  generated_text("/v/walk_vornel.mov", r));
    }
}
