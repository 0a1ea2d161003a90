#pragma once
// The movie a run reads, formed once as the run begins: its name as given and as
// messages show it, whether it names a camera or a folder of photos (PhotoFolder reads
// it), the name the video library opens, and its outputs' names. Every later step of
// the run, and every message, takes this value.

#include "output_names.hpp"

#include <string>

struct MovieSource {
    std::string name;          // as given: a path, or a single digit naming a camera
    std::string shown;         // as messages show it: control characters escaped; a folder ends in a separator
    int camera = -1;           // the camera's index where `name` is a single digit; -1 for a file
    bool photo_folder = false; // `name` is a folder: its photos are the frames
    std::string library_name;  // as handed to the video library
    OutputNames outputs;       // the trail video and the still image

    bool is_camera() const { return camera >= 0; }
    bool is_photo_folder() const { return photo_folder; }
};

MovieSource movie_source(const std::string& name);

// The frame rate to run `source` at, given the one the video library reports. A raw
// stream (a bare MPEG-4 or H.264 stream, MJPEG) has no container to time it: FFmpeg
// assumes a rate for it, which OpenCV reports (25 with FFmpeg 7, the clock's 1200000
// with FFmpeg 5). For such a stream this is the rate its own headers state, or 0
// where they state none; for a camera or a movie in a container, `library_rate`.
double stated_frame_rate(const MovieSource& source, double library_rate);
