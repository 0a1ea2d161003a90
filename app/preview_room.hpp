#pragma once
// How much of the screen the preview window may take.

#include "trail_run.hpp"

// Sets the preview's largest size: the primary screen less its panels and a
// window manager's frame. Leaves no limit where there is no screen.
void fit_preview_to_screen(RunOptions& options);
