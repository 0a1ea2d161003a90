#include "chooser_window.hpp"

#include "status_text.hpp"
#include "preview_room.hpp"
#include "stop_signals.hpp"
#include "trail_run.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyle>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>

namespace {

constexpr int wide_space = 40;          // pixels above and below the title and the button
constexpr int button_characters = 24;  // the button's width, in characters of its own font
constexpr int status_margin = 8;        // pixels kept clear at each side of the status line
constexpr int events_every_ms = 50;     // how often a run lets the window handle its events

void set_point_size(QWidget* widget, int points)
{
    QFont font = widget->font();
    font.setPointSize(points);
    widget->setFont(font);
}

QLabel* make_label(const QString& text, int points)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignHCenter);
    set_point_size(label, points);
    return label;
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
    return "Failed: " + shown_file_name(movie) + "\n" + QFile::decodeName(QByteArray::fromStdString(cause));
}

// The one local file that `mime` carries, or nothing.
QString dropped_movie(const QMimeData* mime)
{
    const QList<QUrl> urls = mime ? mime->urls() : QList<QUrl>();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return {};
    const QString path = urls.front().toLocalFile();
    return QFileInfo(path).isFile() ? path : QString();
}

}  // namespace

QString open_movie_dialog(QWidget* parent, const QString& directory, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, QObject::tr("Select movie file"), directory, filter);
}

QString program_directory(const std::string& program_path)
{
    namespace fs = std::filesystem;
    const fs::path directory = fs::path(program_path).parent_path();
    std::error_code ec;
    fs::path absolute = directory.empty() ? fs::current_path(ec) : fs::absolute(directory, ec).lexically_normal();
    // "./vornel" names the current directory; its normal form ends in a separator.
    if (absolute.filename().empty() && absolute.has_relative_path())
        absolute = absolute.parent_path();
    return QFile::decodeName(absolute.c_str());
}

void PressButton::set_busy(bool busy)
{
    // Its own look rather than the button's down state, which focus changes undo.
    setProperty("busy", busy);
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void PressButton::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    emit pressed_to_choose();
}

void PressButton::keyPressEvent(QKeyEvent* event)
{
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const int key = event->key();
    if (plain && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        // A held key repeats; one press is one choice.
        if (!event->isAutoRepeat())
            emit pressed_to_choose();
        return;
    }
    QPushButton::keyPressEvent(event);
}

ChooserWindow::ChooserWindow(QString initial_directory, FileDialog dialog, QWidget* parent)
    : QWidget(parent),
      initial_directory_(std::move(initial_directory)),
      dialog_(std::move(dialog)),
      button_(new PressButton(tr("select movie file"))),
      status_line_(make_label("-", 12))
{
    set_point_size(button_, 20);
    const QFontMetrics metrics(button_->font());
    button_->setFixedSize(button_characters * metrics.horizontalAdvance(QLatin1Char('0')), metrics.height());
    button_->setStyleSheet("QPushButton { background-color: #999999; border: none; padding: 0; }"
                           "QPushButton:pressed, QPushButton[busy=\"true\"] { background-color: #aaaaaa; }");
    connect(button_, &PressButton::pressed_to_choose, this, &ChooserWindow::file_dialog);

    // Selectable, so that a path or a failure can be copied; the path opens its folder.
    status_line_->setTextFormat(Qt::PlainText);
    status_line_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // The status line is fitted to the window, never the window to it.
    status_line_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    connect(status_line_, &QLabel::linkActivated, this, &ChooserWindow::open_folder);

    auto* open_action = new QAction(tr("Select movie file"), this);
    open_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    addAction(open_action);
    connect(open_action, &QAction::triggered, this, &ChooserWindow::file_dialog);

    auto* close_action = new QAction(tr("Close"), this);
    close_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    addAction(close_action);
    connect(close_action, &QAction::triggered, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(wide_space);
    layout->addWidget(make_label("Vornel", 24), 0, Qt::AlignHCenter);
    layout->addSpacing(wide_space);
    layout->addWidget(make_label(tr("Leaves a trail where a movie moves"), 18), 0, Qt::AlignHCenter);
    layout->addSpacing(wide_space);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    layout->addSpacing(wide_space);
    layout->addWidget(status_line_, 0, Qt::AlignHCenter);
    layout->addStretch();

    setAcceptDrops(true);
    setWindowTitle("Vornel");
    resize(500, 350);
    button_->setFocus();
}

void ChooserWindow::set_busy(bool busy)
{
    busy_ = busy;
    button_->set_busy(busy);
}

void ChooserWindow::file_dialog()
{
    // During a run the window handles its events: one dialog or run at a time.
    if (busy_)
        return;
    set_busy(true);
    const QString movie = dialog_(this, initial_directory_, movie_filter);
    if (movie.isEmpty())
        set_status("Canceled");
    else if (!close_requested_)
        run_on(movie);
    finish();
}

void ChooserWindow::run_dropped(const QString& movie)
{
    if (!close_requested_)
        run_on(movie);
    finish();
}

void ChooserWindow::finish()
{
    set_busy(false);
    if (close_requested_)
        emit closed();
}

void ChooserWindow::run_on(const QString& movie)
{
    const std::string encoded_movie = QFile::encodeName(movie).toStdString();
    RunOptions options;
    // Closing the window, or Ctrl+C in the terminal it came from, ends the run as Esc
    // does, so that both files are complete.
    StopSignals stop_signals;
    options.stop_requested = [this, &stop_signals] { return close_requested_ || stop_signals.caught() != 0; };
    options.started = [&stop_signals] { stop_signals.outputs_opened(); };
    options.on_frame = [this, &movie](const RunProgress& progress) { keep_alive(movie, progress); };
    fit_preview_to_screen(options);
    RunReport report;
    options.report = &report;

    setCursor(Qt::BusyCursor);
    set_status(running_text(movie, {}, 0));
    run_clock_.start();
    since_events_.start();
    try {
        const QString video = QFile::decodeName(QByteArray::fromStdString(vornel(encoded_movie, options)));
        QString warnings;
        for (const std::string& warning : report.warnings)
            warnings += "\n" + QFile::decodeName(QByteArray::fromStdString(warning));
        set_status(generated_text(video, report), video, warnings.trimmed());
    } catch (const std::exception& failure) {
        set_status(failure_text(movie, encoded_movie, failure.what()));
    }
    unsetCursor();
    // A signal meant the program to end; it does, now that the files are whole.
    if (stop_signals.caught() != 0) {
        exit_status_ = 128 + stop_signals.caught();
        close_requested_ = true;
    }
}

void ChooserWindow::keep_alive(const QString& movie, const RunProgress& progress)
{
    // Often enough to repaint and answer, seldom enough to cost the run nothing.
    if (since_events_.elapsed() < events_every_ms)
        return;
    set_status(running_text(movie, progress, run_clock_.elapsed() / 1000.0));
    QCoreApplication::processEvents();
    since_events_.start();
}

void ChooserWindow::set_status(const QString& text, const QString& video, const QString& details)
{
    file_name_ = text;
    status_video_ = video;
    status_details_ = details;
    show_status();
}

void ChooserWindow::show_status()
{
    const int room = std::max(1, width() - 2 * status_margin);
    const bool linked = !status_video_.isEmpty();
    const QString folder = QUrl::fromLocalFile(QFileInfo(status_video_).absolutePath()).toString();
    bool elided = false;
    const QString shown = fitted_status(file_name_, status_line_->fontMetrics(), room, linked ? 1 : -1, folder, &elided);
    status_line_->setTextFormat(linked ? Qt::RichText : Qt::PlainText);
    status_line_->setText(shown);
    QString tip = elided ? file_name_ : QString();
    if (!status_details_.isEmpty())
        tip += (tip.isEmpty() ? "" : "\n\n") + status_details_;
    status_line_->setToolTip(tip.isEmpty() ? tip : Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal));
}

void ChooserWindow::open_folder(const QString& link)
{
    QDesktopServices::openUrl(QUrl(link));
}

void ChooserWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    show_status();
}

void ChooserWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!busy_ && !dropped_movie(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void ChooserWindow::dropEvent(QDropEvent* event)
{
    const QString movie = dropped_movie(event->mimeData());
    if (busy_ || movie.isEmpty())
        return;
    event->acceptProposedAction();
    set_busy(true);
    // The run starts once the drop is over, so that what it came from is not kept waiting.
    QMetaObject::invokeMethod(this, [this, movie] { run_dropped(movie); }, Qt::QueuedConnection);
}

void ChooserWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    // A run under way finishes its files first; the end is announced when it returns.
    if (busy_)
        close_requested_ = true;
    else
        emit closed();
}
