#pragma once
// The trail video read back after its run, one kept frame at a time: the chooser's
// chart shows the trail as it stood at a moment by asking for the kept frame there.
// Frame k is the (k+1)-th frame FFmpeg decodes from the file, to the pixel.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A trail video that can't be read back as its run left it; what() names the file and
// says why, in one sentence for people.
class TrailVideoUnreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the trail video was as its run ended, taken by the caller right then, so that
// reading it later tells the run's own file from one removed, replaced or changed since.
struct TrailVideoStamp {
    std::string path;
    std::uintmax_t bytes = 0;
    std::filesystem::file_time_type modified{};
    int frames = 0;  // the frames the run wrote: its kept count

    // Throws TrailVideoUnreadable where `path` can't be looked at (gone already, say).
    static TrailVideoStamp take(const std::string& path, int frames_kept);
};

// Reads any frame of one trail video. A step forward decodes just the next frame; a
// jump seeks through the container's index and decodes forward from the key frame
// before it (mp4v puts one every 12 frames), and each landing is checked against the
// frame's own time stamp. Recent frames are kept, and a step back decodes the few
// frames before it at once, so that further steps back cost nothing.
//
// Once open, frames come from the file as it was opened: on POSIX a later removal or
// replacement by rename doesn't change them. On Windows the open file can't be replaced:
// let go of it (destroy this) before a new run on the same movie.
class TrailFrames {
public:
    // Throws TrailVideoUnreadable: the file is gone, was changed since `stamp`, or
    // doesn't read as a video of `stamp.frames` frames.
    explicit TrailFrames(const TrailVideoStamp& stamp);
    TrailFrames(const TrailFrames&) = delete;
    TrailFrames& operator=(const TrailFrames&) = delete;

    const std::string& path() const { return stamp_.path; }
    int count() const { return stamp_.frames; }

    // Frame `index`, 0-based, in BGR. The caller may keep it as long as it likes:
    // nothing here writes to it again. Kept frames share it, so the caller doesn't write
    // to it either (a clone may be changed). Throws TrailVideoUnreadable: no such frame, or it can't be
    // decoded (the file is damaged, or changed where it had to be opened again).
    cv::Mat frame(int index);

    // Decodes, ahead of need, the frames a step from the frame asked for last would
    // want: the few before it, as a step back decodes them, then the one after it.
    // Returns between frames as soon as `interrupted()` is true. Never throws: a
    // failure here is said by the request that meets it.
    void prepare_steps(const std::function<bool()>& interrupted);

    // Work since this was made, for tests and the benchmark: frames decoded and
    // converted to BGR, frames only decoded on the way to one, and seeks (each of which
    // decodes 17 to 28 frames inside OpenCV).
    struct Work {
        int converted = 0;
        int passed = 0;
        int seeks = 0;
    };
    const Work& work() const { return work_; }

private:
    struct Cached {
        int index = -1;
        cv::Mat image;
        std::uint64_t used = 0;
    };

    void open();
    void check_file() const;
    void reach(int index);
    void seek(int index);
    bool landed(int index);
    void pass_to(int index);
    cv::Mat read_next();
    cv::Mat spare_storage();
    void keep(int index, const cv::Mat& image);
    const Cached* cached(int index);
    TrailVideoUnreadable damaged(int index, const std::string& why) const;

    const TrailVideoStamp stamp_;
    cv::VideoCapture cap_;
    double frame_rate_ = 0;
    int next_ = -1;          // the frame the next read gives; -1 where not known
    bool next_grabbed_ = false;  // a seek that landed grabbed frame `next_` already: read it without a grab
    int last_ = -1;          // the frame asked for last
    std::vector<Cached> cache_;
    std::size_t capacity_ = 2;
    std::uint64_t clock_ = 0;
    Work work_;
};

// What a TrailFrameWorker hands back for one request.
struct TrailFrameResult {
    int index = -1;
    cv::Mat image;        // the frame in BGR, to read, not to write (TrailFrames::frame); empty on failure
    std::string failure;  // why not, naming the file; empty where `image` holds the frame
};

// Reads frames of one trail video on a thread of its own ("vornel-scrub") while the
// user drags or steps along the chart: the latest request wins. A request replaces
// any not yet begun, so work never piles up; one made while a frame is decoded is
// taken once that decode is done. Once requests pause, the worker decodes the frames
// a step either way would want (TrailFrames::prepare_steps), giving way to the next
// request between frames. The file is opened as the worker starts; where that fails,
// each request tries again and says why it can't.
class TrailFrameWorker {
public:
    // How long requests pause before the worker prepares the next steps: longer than
    // between a held key's repeats, so that it never delays a drag or a held key.
    static constexpr std::chrono::milliseconds quiet{150};

    // `deliver` is called on the worker's thread, once for each request taken, and may
    // not destroy the worker. `preparing`, where given, is called there as the worker
    // begins to prepare the next steps (false) and once it is done or gave way (true),
    // so that a test can tell when it does.
    TrailFrameWorker(TrailVideoStamp stamp, std::function<void(TrailFrameResult)> deliver,
                     std::function<void(bool done)> preparing = {});
    ~TrailFrameWorker();  // the decode under way finishes; requests not begun are dropped
    TrailFrameWorker(const TrailFrameWorker&) = delete;
    TrailFrameWorker& operator=(const TrailFrameWorker&) = delete;

    void request(int index);

private:
    void run();
    TrailFrameResult fetch(int index);

    const TrailVideoStamp stamp_;
    const std::function<void(TrailFrameResult)> deliver_;
    const std::function<void(bool done)> preparing_;
    std::optional<TrailFrames> frames_;  // the worker thread's alone
    std::mutex mutex_;
    std::condition_variable asked_;
    std::optional<int> pending_;
    bool stopping_ = false;
    std::atomic<bool> asked_or_stopping_{false};  // read between frames of the steps' preparation
    std::thread thread_;  // last, so that it starts once the rest is in place
};
