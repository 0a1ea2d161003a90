#include "status_text.hpp"

#include "engine_text.hpp"
#include "text_format.hpp"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

QString movie_clock(double seconds)
{
    return QString::fromStdString(clock_time(seconds));
}

QString moment_clock(double seconds)
{
    return QString::fromStdString(clock_time_tenths(seconds));
}

QString shown_file_name(const QString& path)
{
    return from_engine_text(printable_name(to_engine_text(QFileInfo(path).fileName())));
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
    QStringList notes;
    if (report.stopped_early)
        notes << "stopped early at " + movie_clock(progress.seconds_read());
    // A movie that ended early is told of by its warning, shown below, once.
    // Counted rather than read from the warnings, whose sentences are for people.
    if (progress.frames_kept == 0)
        notes << "no frame was kept: the activity never reached " + QString::number(thresh);

    QString text = "Generated\n" + video;
    if (!notes.isEmpty()) {
        QString more = notes.join("; ");
        more[0] = more[0].toUpper();
        text += "\n" + more;
    }
    return text;
}

namespace {

constexpr QChar break_here(0x200B);  // a zero-width space: a place to wrap, unseen

bool is_separator(QChar c)
{
    return c == '/' || c == '\\';
}

constexpr QChar keep_together(0x2060);  // a word joiner: no wrap here, unseen

// Whether the separator at `at` in `word` is a drive's, as in "Z:\" or "(C:/".
bool after_drive(const QString& word, int at)
{
    return at >= 2 && word[at - 1] == ':' && word[at - 2].isLetter() && (at == 2 || !word[at - 3].isLetterOrNumber());
}

// Whether a path in `word` may wrap after its separator at `at`: not after a drive's,
// nor between the two of "\\server", which hold to what follows them.
bool may_break_after(const QString& word, int at)
{
    return !(at + 1 < word.size() && is_separator(word[at + 1])) && !after_drive(word, at);
}

// `word` with a drive's colon held to its separator, and a pair of separators to each
// other: a label would otherwise wrap a path between them, leaving "Z:" or "(\" alone
// at a line's end.
QString path_starts_kept_whole(QString word)
{
    for (int at = word.size() - 1; at >= 1; --at)
        if (is_separator(word[at]) && (after_drive(word, at) || is_separator(word[at - 1])))
            word.insert(at, keep_together);
    return word;
}

}  // namespace

QString wrappable(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList lines = text.split('\n');
    for (QString& line : lines) {
        QStringList words = line.split(' ');
        for (QString& word : words) {
            if (metrics.horizontalAdvance(word) <= width) {
                word = path_starts_kept_whole(word);
                continue;  // ordinary text wraps between words, and copies as it reads
            }
            QString broken;
            QString piece;
            for (int at = 0; at < word.size(); ++at) {
                const QChar c = word[at];
                if (!piece.isEmpty() && metrics.horizontalAdvance(piece + c) > width) {
                    broken += piece + break_here;
                    piece.clear();
                }
                piece += c;
                if (is_separator(c) && may_break_after(word, at)) {  // a path wraps after a separator where it can
                    broken += piece + break_here;
                    piece.clear();
                }
            }
            word = path_starts_kept_whole(broken + piece);
        }
        line = words.join(' ');
    }
    return lines.join('\n');
}

QString without_break_marks(QString text)
{
    return text.remove(break_here).remove(keep_together);
}

QString movie_line(const QString& movie, const QString& state)
{
    return shown_file_name(movie) + ": " + state;
}

// What the status line says of a failed run: the file's name, then the cause,
// without repeating the name when the cause begins with it.
QString failure_text(const QString& movie, const std::string& encoded_movie, const char* what)
{
    std::string cause = what;
    for (const std::string& name : {printable_name(encoded_movie), encoded_movie}) {
        const std::string prefix = name + ": ";
        if (cause.rfind(prefix, 0) == 0) {
            cause.erase(0, prefix.size());
            break;
        }
    }
    return "Failed: " + shown_file_name(movie) + "\n" + from_engine_text(cause);
}

QString frames_text(const RunProgress& progress)
{
    return "kept " + QString::number(progress.frames_kept) + " of " + QString::number(progress.movie_frames())
           + (progress.movie_frames() == 1 ? " frame" : " frames");
}
