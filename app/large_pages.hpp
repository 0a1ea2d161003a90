#pragma once
// Images in large pages. A run's frames are megabytes each and all new when it
// starts; in 4 KB pages each takes thousands of page faults, which on a virtual
// machine cost the run's thread seconds of CPU time at 2160p.

// Makes OpenCV's images of 4 MB and more ask the system for large pages (Linux's
// transparent huge pages), where it has them; elsewhere it does nothing. Call it
// once, before any image is made.
void use_large_pages_for_images();
