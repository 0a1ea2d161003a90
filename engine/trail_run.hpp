#pragma once
// The trail run: one movie (or camera) in, a trail video and a still image out.

#include <functional>
#include <stdexcept>
#include <string>

inline constexpr int start_frames = 16;        // read into the history after the probe frame
inline constexpr int frames_needed = 1 + start_frames + 1;  // probe, start frames, one loop frame
inline constexpr double thresh = 5;            // least activity of an accepted frame
inline constexpr int key_wait_ms = 10;
inline constexpr int escape_key = 27;
inline constexpr double fallback_rate = 30;   // for sources that report no usable frame rate
// Above this a reported rate is no frame rate: for a stream that has none (a bare
// MPEG-4 or MJPEG stream), OpenCV reports its clock's resolution, 1200000.
inline constexpr double highest_rate = 1000;
inline constexpr const char* preview_title = "append";

struct RunOptions {
    // Show each accepted composite in the preview window and wait for Esc;
    // off where no display can be reached.
    bool preview = true;
    // Polled once per frame read in the loop; true ends the run as Esc does.
    std::function<bool()> stop_requested;
    // Called once when both outputs can be written, before the first frame is composed.
    std::function<void()> started;
};

// A run that could not produce its outputs; what() names the source or file and the cause.
class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Processes the source `filename` to its end, or until Esc or a stop request, and
// returns the path of the trail video. Prints a progress line per accepted frame.
// Throws RunFailure when the outputs cannot be produced; no output file is left
// from a source that is missing, unreadable or too short.
std::string vornel(const std::string& filename, const RunOptions& options = {});

// "<whole seconds> <activity>\n", the activity in its shortest exact form with at
// least one digit after the point.
std::string progress_line(int count, double frame_rate, double activity);
