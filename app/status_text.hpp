#pragma once
// What the chooser's status line says, as plain text, and how it fits the room it has.

#include "trail_run.hpp"

#include <QFontMetrics>
#include <QString>
#include <string>

// A time into a movie, truncated to the second: 0:07, 12:42, 1:02:03.
QString movie_clock(double seconds);
// A time into a movie to the tenth of a second: 0:12.4, 1:02:03.5 (clock_time_tenths).
QString moment_clock(double seconds);

// A file's name as the status line shows it: the last component, control characters escaped.
QString shown_file_name(const QString& path);

// While a run lasts: the movie's name, then how far it is, as a share with the time
// left where the movie states its length, else as the time into the movie.
QString running_text(const QString& movie, const RunProgress& progress, double elapsed_seconds);

// After a run: "Generated", the video's path, and a third line when there is more
// to say (stopped early, nothing kept).
QString generated_text(const QString& video, const RunReport& report);

// `text` wrapped to lines of `width` pixels of `metrics` where a label wraps it: at
// spaces, and, for a word wider than a line (a long path), after its separators or
// anywhere, marked with zero-width spaces; never right after a drive ("Z:\") nor
// inside a network path's "\\server", held together by word joiners. Nothing is left out.
QString wrappable(const QString& text, const QFontMetrics& metrics, int width);
// `text` without the marks wrappable() adds, both kinds: the text itself, to be copied.
QString without_break_marks(QString text);

// A movie's line in the list of several: "walk.avi: done, kept 12 of 40 frames".
QString movie_line(const QString& movie, const QString& state);

// What the status line says of a failed run: "Failed: " and the file's name, then the
// cause `what`, without repeating the name (`encoded_movie`, as the run had it).
QString failure_text(const QString& movie, const std::string& encoded_movie, const char* what);

// "kept 12 of 40 frames", of the whole movie.
QString frames_text(const RunProgress& progress);
