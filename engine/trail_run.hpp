#pragma once
// The trail run: one movie (or camera, or folder of photos) in, a trail video and a
// still image out.

#include "keep_rule.hpp"
#include "run_failure.hpp"
#include "text_format.hpp"  // so that callers show names and times as the run does
#include "trail_video_writer.hpp"  // video_fallback_rate

#include <exception>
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
    std::string video;                  // the trail video's path
    std::string filenamej;              // the still image beside it
    RunProgress progress;               // where it ended
    bool stopped_early = false;         // by the observer's stop request (Esc, Stop, a signal)
    bool ended_before_stated_length = false;
    // Things the user should hear of, one sentence each naming the file: a source
    // that ended before its stated length, no frame kept, a video trimmed to even size.
    std::vector<std::string> warnings;
};

// What a caller chooses of a run.
struct RunOptions {
    // The trail video's kind: MPEG-4 in a QuickTime file (NAME_vornel.mov), or H.264
    // in an MP4 (NAME_vornel.mp4), which browsers and phones play.
    TrailVideoKind video_kind = TrailVideoKind::mpeg4_mov;
    // Whether each kept composite goes to the observer's show_kept, fitted inside
    // `preview_room` (aspect kept; a side of 0 sets no limit on that side).
    bool show_kept = false;
    cv::Size preview_room;
};

// What the observer may ask of a run between frames.
enum class RunRequest {
    go_on,
    stop,     // ends the run as Esc does: both files complete
    abandon,  // ends it with nothing put in place: vornel throws RunAbandoned
};

// Hears what a run tells while it goes, every call on the run's thread.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // The outputs' temporaries exist and the writer is open, before the start frames
    // are read: from here on a stop finishes both files.
    virtual void started() {}
    // After every frame the run reads or composes, kept or not.
    virtual void frame_done(const RunProgress&) {}
    // A frame was kept: `line` is its progress line, for standard output. False when
    // standard output was closed: the run is abandoned with OutputClosed.
    virtual bool kept(const RunProgress&, const std::string& /*line*/) { return true; }
    // Where RunOptions::show_kept: a kept composite, fitted, as often as showing them
    // costs the run about a twentieth of its time, and the latest one at the end.
    // Valid only during the call.
    virtual void show_kept(const cv::Mat& /*fitted*/) {}
    // Asked once per frame read.
    virtual RunRequest request() { return RunRequest::go_on; }
};

// Thrown by a run whose source gives no first frame: missing, unreadable, no movie.
// The command line's contract prints "ERROR" and an empty line for it.
class NoFirstFrame : public RunFailure {
public:
    explicit NoFirstFrame(const RunFailure& failure) : RunFailure(failure) {}
};

// Thrown by a run that was abandoned at its observer's request.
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

// Processes the source `filename` to its end, or until the observer asks it to stop,
// and returns what it made. Both outputs are written under temporary names and put in
// place once complete and checked. Throws RunFailure (NoFirstFrame among them) when
// they cannot be produced; a failed or abandoned run leaves no file behind and never
// touches earlier outputs of the same name.
RunReport vornel(const std::string& filename, const RunOptions& options, RunObserver& observer);

// "<whole seconds> <activity>\n", the activity in its shortest exact form with at
// least one digit after the point.
std::string progress_line(int count, double frame_rate, double activity);
