#include "status_text.hpp"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

// Seconds of `frames` at the rate the run counted by.
double seconds_of(int frames, const RunProgress& progress)
{
    return frames / (progress.frame_rate > 0 ? progress.frame_rate : fallback_rate);
}

}  // namespace

QString movie_clock(double seconds)
{
    return QString::fromStdString(clock_time(seconds));
}

QString shown_file_name(const QString& path)
{
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    return QFile::decodeName(QByteArray::fromStdString(printable_name(name.toStdString())));
}

QString running_text(const QString& movie, const RunProgress& progress, double elapsed_seconds)
{
    const QString first = "Processing " + shown_file_name(movie) + "\n";
    if (progress.stated_frames <= 0)
        return first + movie_clock(seconds_of(progress.frames_read, progress)) + " into the movie";

    const int done = std::min(progress.frames_read, progress.stated_frames);
    const QString share = QString::number(100 * static_cast<long long>(done) / progress.stated_frames) + "%";
    // A second of frames makes a fair measure of the pace; fewer tell little.
    if (elapsed_seconds < 1 || done == 0)
        return first + share;
    const double left = elapsed_seconds * (progress.stated_frames - done) / done;
    return first + share + ", about " + movie_clock(std::ceil(left)) + " left";
}

QString generated_text(const QString& video, const RunReport& report)
{
    const RunProgress& progress = report.progress;
    const QString at = movie_clock(seconds_of(progress.frames_read, progress));
    QStringList notes;
    if (report.stopped_early)
        notes << "stopped early at " + at;
    if (report.ended_before_stated_length)
        notes << (progress.stated_frames > 0 ? "the movie ended at " + at + ", before its stated "
                                                   + movie_clock(seconds_of(progress.stated_frames, progress))
                                             : "the movie ended before its stated length, at " + at);
    // Counted rather than read from the warnings, whose sentences are for people.
    if (progress.frames_kept == 0)
        notes << "no frame had enough movement";

    QString text = "Generated\n" + video;
    if (!notes.isEmpty()) {
        QString more = notes.join("; ");
        more[0] = more[0].toUpper();
        text += "\n" + more;
    }
    return text;
}

QString fitted_status(const QString& text, const QFontMetrics& metrics, int width, int link_line,
                      const QString& href, bool* elided)
{
    *elided = false;
    QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString shown = metrics.elidedText(lines[i], Qt::ElideMiddle, width);
        *elided = *elided || shown != lines[i];
        if (link_line < 0)
            lines[i] = shown;
        else if (i == link_line)
            lines[i] = "<a href=\"" + href.toHtmlEscaped() + "\">" + shown.toHtmlEscaped() + "</a>";
        else
            lines[i] = shown.toHtmlEscaped();
    }
    if (link_line < 0)
        return lines.join('\n');
    // Kept as typed: names may hold runs of spaces that rich text would fold.
    return "<div style=\"white-space: pre\">" + lines.join("<br>") + "</div>";
}
