#pragma once
// A movie file's frames in reading order, as BGR pictures, decoded with FFmpeg's own
// libraries on as many threads as their size needs. Its pictures are OpenCV's
// reader's to the bit (the same conversion of the same decoded pictures); it differs in
// that it takes the movie's colour tags and rotation as the current OpenCV does, and
// gives a frame of a new size at its own size.

#include <memory>
#include <opencv2/core.hpp>
#include <string>

class MovieReader {
public:
    // Opens `name` as FFmpeg names files; is_open() tells whether it holds a video
    // stream that can be decoded. The decoder takes at most `cores` threads.
    MovieReader(const std::string& name, int cores);
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    bool is_open() const { return state_ != nullptr; }
    // The frames a second as the container states them, else as FFmpeg guesses them.
    double frame_rate() const;
    // The number of frames the container states, else its length times frame_rate();
    // anything, where it states nonsense.
    double stated_frames() const;

    // The next frame, into `frame` (its storage reused where the size holds). False at
    // the end of the movie, where it can't be decoded further, or after 30 s without data.
    bool read(cv::Mat& frame);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The decoder's threads for pictures of `size` on `cores` cores. Each thread decodes a
// frame of its own and holds its pictures: past what keeps the decoder ahead of the
// compositor, more only cost memory and start-up, and take cores from the other stages.
int movie_decode_threads(int cores, cv::Size size);
