#pragma once

// Names the calling thread (at most 15 characters), so that a profile or a benchmark
// can tell the run's threads apart.
void name_this_thread(const char* name);
