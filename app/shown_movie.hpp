#pragma once
// What the chooser shows of one movie of its batch: its status, its chart, its result.

#include <QString>

class MovieBatch;
struct ActivitySeries;
struct BatchMovie;

struct ShownMovie {
    // What its run said, else its line in the list; and whose results replaced its own.
    QString status;
    QString warnings;
    // The chart's series: where it has any activity, or its run goes; else none.
    const ActivitySeries* activity = nullptr;
    // The movie, for its still image and actions: where it made them, no later movie of
    // the batch replaced them, and its run is over; else none.
    const BatchMovie* result = nullptr;
};

// Movie `index` of `batch`, one of its movies.
ShownMovie shown_movie(const MovieBatch& batch, int index);
