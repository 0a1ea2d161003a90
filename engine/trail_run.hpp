#pragma once
// The trail run: one movie (or camera) in, a trail video and a still image out.

#include "keep_rule.hpp"
#include "run_failure.hpp"
#include "text_format.hpp"  // so that callers show names and times as the run does
#include "trail_video_writer.hpp"  // video_fallback_rate

#include <exception>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

inline constexpr double fallback_rate = video_fallback_rate;  // for sources that report no usable frame rate
// Above this a reported rate is no frame rate: for a stream that has none (a bare
// MPEG-4 or MJPEG stream), OpenCV reports its clock's resolution, 1200000.
inline constexpr double highest_rate = 1000;

// How far a run has got.
struct RunProgress {
    int frames_read = 0;                // loop frames composed so far (the progress lines' count)
    int frames_kept = 0;                // of them, written to the video
    double frame_rate = fallback_rate;  // as the run counts seconds
    int stated_frames = 0;              // frames the source says it holds in all; 0 where it says nothing
    double activity = -1;               // the latest composed frame's; -1 before the first
    bool kept = false;                  // whether that frame went to the video

    // What people count: the movie's frames read so far, the probe and start frames
    // included once the loop has begun, and the position they reach in the movie.
    int movie_frames() const { return frames_read > 0 ? frames_read + frames_needed - 1 : 0; }
    double seconds_read() const { return movie_frames() / frame_rate; }
    double stated_seconds() const { return stated_frames / frame_rate; }
    // How much of the stated length is done, 0 to 100; -1 where the movie states none.
    int percent_done() const;
    // The time left, rounded up, at the pace of the `elapsed_seconds` of work so far;
    // -1 where it can't be told: no stated length, or less than a second of work.
    double seconds_left(double elapsed_seconds) const;
};

// What became of a run that produced its outputs.
struct RunReport {
    RunProgress progress;               // where it ended
    bool stopped_early = false;         // by the caller's stop request (Esc, Stop, a signal)
    bool ended_before_stated_length = false;
    std::string filenamej;              // the still image beside the returned video
    // Things the user should hear of, one sentence each naming the file: a source
    // that ended before its stated length, no frame kept, a video trimmed to even size.
    std::vector<std::string> warnings;
};

struct RunOptions {
    // Where given, called on the run's thread with each kept composite as it is
    // written, fitted inside `preview_room`: the caller shows it. The image is valid
    // only during the call; the call may wait while the last one is still being shown.
    std::function<void(const cv::Mat& fitted)> show_kept;
    // The room the composites handed to show_kept are fitted into, aspect kept; a
    // side of 0 sets no limit on that side.
    cv::Size preview_room;
    // Polled once per frame read in the loop; true ends the run as Esc does.
    std::function<bool()> stop_requested;
    // Called once the outputs' temporaries exist and the writer is open, before the
    // start frames are read: from here on a stop finishes both files.
    std::function<void()> started;
    // Called on the run's thread after every frame it reads or composes, kept or not,
    // so that a status line can follow and a chart draw each frame's activity.
    std::function<void(const RunProgress&)> on_frame;
    // Called just before a progress line goes to standard output, and just after.
    std::function<void()> before_progress_line;
    std::function<void()> after_progress_line;
    // Where given, puts each progress line out in place of the run, so that what must
    // be seen with it goes in the same write; false when standard output is closed.
    std::function<bool(const std::string& line)> write_progress_line;
    // Polled with stop_requested; true ends the run with nothing put in place: the
    // temporaries go, earlier outputs stay as they were, and vornel throws RunAbandoned.
    std::function<bool()> abandon_requested;
    // Filled in as the run goes, when given; complete once vornel returns.
    RunReport* report = nullptr;
};

// Thrown by a run that was abandoned at its caller's request.
class RunAbandoned : public std::exception {
public:
    const char* what() const noexcept override { return "the run was abandoned"; }
};

// Thrown by a run whose standard output was closed by its reader (`vornel x | head -2`):
// abandoned too, its temporaries gone and earlier outputs as they were.
class OutputClosed : public RunAbandoned {
public:
    const char* what() const noexcept override { return "standard output was closed"; }
};

// Processes the source `filename` to its end, or until Esc or a stop request, and
// returns the path of the trail video. Prints a progress line per accepted frame.
// Both outputs are written under temporary names and put in place once complete
// and checked. Throws RunFailure when they cannot be produced; a failed run leaves
// no file behind and never touches earlier outputs of the same name.
std::string vornel(const std::string& filename, const RunOptions& options = {});

// "<whole seconds> <activity>\n", the activity in its shortest exact form with at
// least one digit after the point.
std::string progress_line(int count, double frame_rate, double activity);
