#pragma once
// Which composites a run keeps: asked by the run, and by the pipeline, which scales a
// frame for the preview ahead of time only when it will be kept.

inline constexpr double thresh = 5;  // least activity of an accepted frame

inline bool keeps(double activity)
{
    return activity >= thresh;
}
