#pragma once
// The rule's numbers, in one place: how many frames form the background, how many a
// run reads before its loop, what counts as motion, and which composites it keeps.

inline constexpr int history_length = 16;  // frames whose mean is the background
inline constexpr int start_frames = 16;    // read into the history after the probe frame
inline constexpr int frames_needed = 1 + start_frames + 1;  // probe, start frames, one loop frame
inline constexpr double blur_sigma = 3.0;  // Gaussian sigma of the gray comparison
inline constexpr double motion_threshold = 16;  // a blurred gray difference above this is motion
inline constexpr double mask_value = 255;
inline constexpr int activity_channel = 1;  // green, in blue-green-red order
inline constexpr double thresh = 5;        // least activity of an accepted frame

// The start frames fill the history exactly: the first background is their mean.
static_assert(start_frames == history_length);

inline bool keeps(double activity)
{
    return activity >= thresh;
}
