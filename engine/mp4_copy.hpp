#pragma once
// "Save as MP4": a finished trail video made again as H.264 in an MP4, for browsers
// and phones. Its frames go from the decoder to the encoder as they are (YUV 4:2:0),
// never through BGR, so that the MP4 loses to the trail video only what H.264 loses.

#include <atomic>
#include <functional>
#include <string>

// Frames encoded so far, and the frames the trail video holds (as its index says).
using Mp4Progress = std::function<void(int frames_done, int frames_total)>;

// Makes `mp4` (see mp4_name_of) from the trail video `trail_video`, at its rate and
// size, through a temporary beside `mp4` that is read back and put in place whole,
// replacing whatever that name held, as a run's outputs are. `progress` is called
// after each frame, on the caller's thread. Returns true once the MP4 is in place,
// false where `stop` was set first: then nothing is left of it and an earlier file of
// that name is as it was. Throws RunFailure naming the file and giving FFmpeg's or the
// system's reason; an earlier file of that name is then as it was too.
bool save_as_mp4(const std::string& trail_video, const std::string& mp4, const Mp4Progress& progress = {},
                 const std::atomic<bool>* stop = nullptr);
