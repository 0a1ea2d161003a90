#pragma once
// What a run says when it cannot produce its outputs (a RunFailure to throw), and the
// warnings it leaves in its report: every sentence a user may read, in one place.
// Each names the movie (as its source shows it) or the output file it is about.

#include "movie_source.hpp"
#include "run_failure.hpp"
#include "trail_video_writer.hpp"  // TrailVideoKind

#include <opencv2/core.hpp>
#include <string>

// Failures before the first frame: why `source` gave none. `opened`: the video
// library opened it.
RunFailure no_first_frame(const MovieSource& source, bool opened);
RunFailure too_small_for_encoder(const MovieSource& source, cv::Size size);
// `reason`: the encoder's own word where it has none at all ("Encoder not found").
RunFailure encoder_refuses(const MovieSource& source, cv::Size size, double frame_rate, TrailVideoKind kind,
                           const std::string& reason);
// `frames_needed`: a probe frame, the background's start frames and one to compose.
RunFailure too_short(const MovieSource& source, int frames_read, int frames_needed);
// `frame_number` counts from 1, the probe frame.
RunFailure size_changes_at_start(const MovieSource& source, cv::Size size, cv::Size new_size, int frame_number);
RunFailure out_of_memory(const MovieSource& source, cv::Size size);
RunFailure frame_not_processed(const MovieSource& source, int frame_number, const std::string& reason);

// Failures of a photo folder (PhotoFolder): it can't be listed, holds no photos or
// too few for a run (`frames_needed`), none of them can be read, or the photo
// `photo` (its file name) is of `new_size` where the ones before it are of `size`.
RunFailure folder_not_listed(const MovieSource& source, const std::string& reason);
RunFailure no_photos(const MovieSource& source);
RunFailure too_few_photos(const MovieSource& source, int photos, int frames_needed);
RunFailure no_readable_photo(const MovieSource& source, int photos);
RunFailure photo_size_differs(const MovieSource& source, const std::string& photo, cv::Size size, cv::Size new_size);

// Failures of the outputs. `what`: "trail video" or "still image".
RunFailure directory_in_the_way(const std::string& path, const std::string& what);
RunFailure cannot_create(const std::string& path, const std::string& folder, const std::string& reason);
RunFailure not_written(const std::string& path, const std::string& what, const std::string& shortfall);
RunFailure cannot_put_in_place(const std::string& path, const std::string& reason);
// The shortfalls of an output read back.
std::string holds_fewer_frames(int frames, int frames_written);
std::string does_not_read_back();

// Warnings, one sentence each.
std::string size_changes_warning(const MovieSource& source, cv::Size size, cv::Size new_size, double seconds);
std::string ended_early_warning(const MovieSource& source, double seconds_read, double stated_seconds);
std::string nothing_kept_warning(const MovieSource& source);
// A photo the folder's frames go on without; `reason` says why it can't be read.
std::string photo_skipped_warning(const MovieSource& source, const std::string& photo, const std::string& reason);
// The folder's photos, of `size`, become frames of `scaled_size`, within `largest`.
std::string photos_scaled_warning(const MovieSource& source, cv::Size size, cv::Size scaled_size, cv::Size largest);
// The trail video is smaller than the movie's frames.
std::string trimmed_warning(const std::string& video, cv::Size video_size, cv::Size size);
