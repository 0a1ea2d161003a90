#pragma once
// The movie a run reads, formed once as the run begins: its name as given and as
// messages show it, whether it names a camera, the name the video library opens, and
// its outputs' names. Every later step of the run, and every message, takes this value.

#include "output_names.hpp"

#include <string>

struct MovieSource {
    std::string name;          // as given: a path, or a single digit naming a camera
    std::string shown;         // as messages show it: control characters escaped
    int camera = -1;           // the camera's index where `name` is a single digit; -1 for a file
    std::string library_name;  // as handed to the video library
    OutputNames outputs;       // the trail video and the still image

    bool is_camera() const { return camera >= 0; }
};

MovieSource movie_source(const std::string& name);
