#pragma once
// Outputs are written under a temporary name beside their final one and put in
// place only once complete and checked: a failed or killed run never leaves a
// broken file under an output's name, nor harms an earlier output or the movie.

#include <opencv2/core.hpp>
#include <optional>
#include <string>

class PendingOutput {
public:
    // Removes the temporaries of `final_path` that processes no longer running left
    // behind, then creates this process's temporary, new and empty: never through a
    // link onto another file. Throws RunFailure with the system's reason.
    explicit PendingOutput(std::string final_path);
    ~PendingOutput();  // a temporary that was never put in place goes
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    const std::string& path() const { return temporary_; }  // where to write

    // Hides the temporary where its leading dot doesn't (Windows): call once its
    // writer has it open.
    void hide() const;
    const std::string& final_path() const { return final_; }

    // Renames the temporary over the final name, replacing whatever that name held
    // (a link is replaced, not followed). Throws RunFailure.
    void put_in_place();

    // Why writing more to the temporary fails now, in the system's words ("No space
    // left on device", "File too large"), or "" when a write succeeds.
    std::string write_failure_reason() const;

private:
    std::string final_;
    std::string temporary_;
    bool in_place_ = false;
};

// The still image as a JPEG under a UTF-8 name; false when it could not be written.
bool write_image(const std::string& name, const cv::Mat& image);

// Checks of what the run wrote to a temporary, before it is put in place: nullopt
// when the output is whole, else why not, in a few words. The video should hold
// `frames_written` frames; the still image, `written` by write_image, a picture of `size`.
std::optional<std::string> video_shortfall(const PendingOutput& video, int frames_written);
std::optional<std::string> still_shortfall(const PendingOutput& still, bool written, cv::Size size);
