#include "status_text.hpp"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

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
    if (progress.percent_done() < 0)
        return first + movie_clock(progress.seconds_read()) + " into the movie";
    const QString share = QString::number(progress.percent_done()) + "%";
    const double left = progress.seconds_left(elapsed_seconds);
    if (left < 0)
        return first + share;
    return first + share + ", about " + movie_clock(left) + " left";
}

QString generated_text(const QString& video, const RunReport& report)
{
    const RunProgress& progress = report.progress;
    const QString at = movie_clock(progress.seconds_read());
    QStringList notes;
    if (report.stopped_early)
        notes << "stopped early at " + at;
    if (report.ended_before_stated_length)
        notes << (progress.stated_frames > 0 ? "the movie ended at " + at + ", before its stated "
                                                   + movie_clock(progress.stated_seconds())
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
