#pragma once
// A folder of photos as a movie: a time-lapse's JPEGs, PNGs and TIFFs, in the order a
// file manager shows them, at 30 frames per second. A camera's photos take tens of
// milliseconds each to decode, so they are decoded on threads of their own, several
// at once and a few ahead of the reader, and come out in order.

#include "movie_source.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

inline constexpr double photo_frame_rate = 30;
// Larger photos are scaled down to fit, all by the first one's scale: 4K frames are
// the largest the run is made for, and a camera's 24 megapixels three times that.
inline const cv::Size largest_photo_size{3840, 2160};
// The pixels of the photos being decoded and decoded ahead of the reader, at most: as
// many workers decode at once as the cores and this allow. A 24-megapixel photo needs
// 72 MB as decoded and its 4K frames 2 x 21 MB: eight of them at once, where one
// alone takes 150 ms or more to decode and scale.
inline constexpr double photo_lookahead_bytes = 1e9;

// Whether a file's name is that of a photo: .jpg .jpeg .png .tif .tiff, in any case.
// Hidden files are none (the "._IMG_0001.jpg" that macOS leaves on a copied card).
bool is_photo_name(std::string_view name);

// As file managers order names: runs of digits by their numbers ("IMG_2" before
// "IMG_10"), everything else by its letters in any case; names alike so ("IMG_02",
// "img_2") by their bytes, so that the order is the same on every listing.
bool natural_less(std::string_view a, std::string_view b);

// The file names of the photos in the folder `source`, in that order; sub-folders and
// other files are left out. Throws RunFailure where the folder can't be listed.
std::vector<std::string> photo_names(const MovieSource& source);

// Where a photo of another size than the first ended the folder's frames.
struct PhotoSizeChange {
    std::string photo;  // its file name
    cv::Size size;      // the first photo's own size
    cv::Size new_size;  // that photo's
};

// The photos of a folder, read as frames. Photos that can't be read are skipped, each
// with a warning; a photo of another size than the first ends the frames.
class PhotoFolder {
public:
    // Lists the folder and decodes its first readable photo, which sets the frames'
    // size. Throws RunFailure where the folder can't be listed, holds no photos or
    // fewer than a run needs, or none of them can be read. `workers`: the photos
    // decoded at once; 0, as many as the cores and the look-ahead's memory allow.
    explicit PhotoFolder(const MovieSource& source, int workers = 0);
    ~PhotoFolder();  // stops
    PhotoFolder(const PhotoFolder&) = delete;
    PhotoFolder& operator=(const PhotoFolder&) = delete;

    // The next photo as a frame, the caller's from now on. False once the photos are
    // all read, or where one of another size came (size_change()), or after stop().
    // Rethrows what a decode threw that was not a damaged photo (out of memory).
    bool read(cv::Mat& frame);
    // Hands back a frame the caller is done with, to be decoded into again; the
    // caller keeps no other cv::Mat of it.
    void recycle(cv::Mat frame);
    // Stops decoding and returns once every worker has ended. Idempotent.
    void stop();

    double frame_rate() const { return photo_frame_rate; }
    cv::Size size() const { return frame_size_; }        // every frame's: the first photo's, scaled to fit
    cv::Size photo_size() const { return photo_size_; }  // the first photo's own
    int photo_count() const { return int(names_.size()); }
    int workers() const { return int(workers_.size()); }
    const std::optional<PhotoSizeChange>& size_change() const { return size_change_; }
    // One sentence each, in the photos' order: the scaling, and each photo skipped so
    // far. Read on the thread that reads the frames.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    // A photo as a worker leaves it for the reader.
    struct Decoded {
        bool ready = false;
        cv::Mat frame;
        cv::Size photo_size;          // before scaling
        std::string problem;          // why it can't be read; empty where it was
        std::exception_ptr failure;   // what no photo of any kind explains
    };
    // What one worker reuses from photo to photo.
    struct Buffers {
        std::vector<unsigned char> bytes;
        cv::Mat full_size;
    };

    std::string path_of(std::size_t index) const;
    void decode(std::size_t index, Buffers& buffers, Decoded& decoded, bool first) const;
    void work();
    Decoded& slot(std::size_t index) { return slots_[index % slots_.size()]; }

    const MovieSource source_;
    std::vector<std::string> names_;
    cv::Size photo_size_;
    cv::Size frame_size_;
    std::vector<std::string> warnings_;
    std::optional<PhotoSizeChange> size_change_;
    cv::Mat first_frame_;
    bool first_taken_ = false;
    bool ended_ = false;

    std::mutex mutex_;
    std::condition_variable room_;   // a slot came free, or stop
    std::condition_variable ready_;  // a photo is decoded
    std::vector<Decoded> slots_;     // photo i waits in slots_[i % size] until read
    std::vector<cv::Mat> spare_;     // frames handed back
    std::size_t next_claimed_ = 0;   // the next photo a worker takes
    std::size_t next_read_ = 0;      // the next photo read() hands out
    bool stopping_ = false;
    std::vector<std::thread> workers_;  // last: they start once the rest is in place
};
