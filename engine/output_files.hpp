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

    // Writes the temporary's data through to the disk, unless done already: "" when
    // done, else the system's reason. The writer must have let go of it first.
    std::string sync();

    // Syncs the temporary, renames it over the final name, replacing whatever that
    // name held (a link is replaced, not followed), and syncs the folder, so that
    // after a power cut the name holds either the whole new file or what it held
    // before, and outputs put in place one after another keep that order on the disk
    // (the still image is there before the video is). Throws RunFailure.
    void put_in_place();

    // Why writing more to the temporary fails now, in the system's words ("No space
    // left on device", "File too large"), or "" when a write succeeds.
    std::string write_failure_reason() const;

private:
    std::string final_;
    std::string temporary_;
    bool synced_ = false;
    bool in_place_ = false;
};

// The still image as a JPEG under a UTF-8 name; false when it could not be written.
bool write_image(const std::string& name, const cv::Mat& image);

// Checks of what the run wrote to a temporary, before it is put in place: nullopt
// when the output is whole and its data on the disk (synced), else why not, in a few
// words. The video should hold `frames_written` frames, as its index says, and its
// boxes end where the file does (an MP4's index comes first); the still image, `written` by
// write_image, a picture of `size`. Both are checked before either is put in place, so
// that a disk that fails either sync leaves both earlier outputs as they were.
std::optional<std::string> video_shortfall(PendingOutput& video, int frames_written);
std::optional<std::string> still_shortfall(PendingOutput& still, bool written, cv::Size size);
