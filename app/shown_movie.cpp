/*
 * Gathers what is shown of one batch movie; the activity and result point into the batch's own
 * entry, so they hold only while that entry stays in place.
 */
#include "shown_movie.hpp"

#include "movie_batch.hpp"
#include "status_text.hpp"

#include <QObject>

ShownMovie shown_movie(const MovieBatch& batch, int index)
{
    const BatchMovie& run = batch.movies()[index];
    ShownMovie shown;
    shown.status = run.status.isEmpty() ? movie_line(run.movie, run.state) : run.status;
    // Index 0 is a movie too; a negative one means not replaced.
    if (run.replaced_by >= 0)
        shown.status += "\n" + QObject::tr("Its results were replaced by those of ") +
                        shown_file_name(batch.movies()[run.replaced_by].movie);
    shown.warnings = run.warnings;
    const bool running = index == batch.running_index();
    // A run without points yet still gets its empty series.
    if (!run.activity.points.empty() || running)
        shown.activity = &run.activity;
    if (!run.video.isEmpty() && run.replaced_by < 0 && !running)
        shown.result = &run;
    return shown;
}
