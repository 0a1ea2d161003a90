#include "chooser_window.hpp"

#include "engine_text.hpp"
#include "platform.hpp"

#include "activity_chart.hpp"
#include "batch_list.hpp"
#include "message_label.hpp"
#include "desktop_open.hpp"
#include "preview_room.hpp"
#include "press_button.hpp"
#include "result_panel.hpp"
#include "status_text.hpp"
#include "stop_signals.hpp"
#include "trail_run.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QScreen>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <exception>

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

// The local files that `mime` carries, in order; folders and remote files are left out.
QStringList dropped_movies(const QMimeData* mime)
{
    QStringList movies;
    for (const QUrl& url : mime ? mime->urls() : QList<QUrl>())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            movies << url.toLocalFile();
    return movies;
}

}  // namespace

ChooserWindow::ChooserWindow(QString initial_directory, FileDialog dialog, QWidget* parent)
    : QWidget(parent),
      dialog_folder_(std::move(initial_directory)),
      dialog_(std::move(dialog)),
      button_(new PressButton(tr("select movie file"))),
      status_line_(new MessageLabel(12)),
      warnings_(new MessageLabel(10)),
      batch_list_(new BatchList),
      chart_(new ActivityChart),
      result_(new ResultPanel),
      bottom_space_(new QSpacerItem(0, 0))
{
    set_point_size(button_, 20);
    const QFontMetrics metrics(button_->font());
    button_->setFixedSize(button_characters * metrics.horizontalAdvance(QLatin1Char('0')), metrics.height());
    // The border is the focus's outline, the lighter grey the pointer's hover.
    button_->setStyleSheet("QPushButton { background-color: #999999; border: 2px solid #999999; padding: 0; }"
                           "QPushButton:hover { background-color: #b3b3b3; border-color: #b3b3b3; }"
                           "QPushButton:focus { border-color: #1d4f91; }"
                           "QPushButton:pressed, QPushButton[busy=\"true\"] { background-color: #aaaaaa; }");
    connect(button_, &PressButton::pressed_to_choose, this, &ChooserWindow::button_pressed);
    connect(batch_list_, &BatchList::movie_selected, this, &ChooserWindow::show_movie);

    status_line_->setText(file_name_);
    warnings_->hide();
    batch_list_->hide();
    chart_->hide();
    // A little air between what the status line says and what follows it.
    warnings_->setContentsMargins(0, 4, 0, 0);

    auto* open_action = new QAction(tr("Select movie file"), this);
    open_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    addAction(open_action);
    connect(open_action, &QAction::triggered, this, &ChooserWindow::file_dialog);

    auto* stop_action = new QAction(tr("Stop"), this);
    stop_action->setShortcut(QKeySequence(Qt::Key_Escape));
    addAction(stop_action);
    connect(stop_action, &QAction::triggered, this, &ChooserWindow::stop_run);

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
    layout->addWidget(warnings_, 0, Qt::AlignHCenter);
    auto* below = new QVBoxLayout;
    below->setContentsMargins(status_margin, 6, status_margin, 0);
    below->setSpacing(6);
    below->addWidget(batch_list_);
    below->addWidget(chart_);
    layout->addLayout(below);
    layout->addWidget(result_, 1);
    layout->addSpacerItem(bottom_space_);
    show_result(false);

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

void ChooserWindow::set_running(bool running)
{
    running_ = running;
    button_->setText(running ? tr("Stop") : tr("select movie file"));
    button_->setToolTip(running ? tr("End the run here, keeping what it made (Esc)") : QString());
}

void ChooserWindow::button_pressed()
{
    if (running_)
        stop_run();
    else
        file_dialog();
}

void ChooserWindow::stop_run()
{
    if (running_)
        stop_requested_ = true;
}

void ChooserWindow::forget_runs()
{
    // A new choice starts afresh: nothing of the last one stays on show.
    runs_.clear();
    shown_ = -1;
    batch_list_->start({});
    batch_list_->hide();
    chart_->show_series(nullptr);
    chart_->hide();
    show_result(false);
}

void ChooserWindow::file_dialog()
{
    // During a run the window handles its events: one dialog or run at a time.
    if (busy_)
        return;
    set_busy(true);
    const QStringList movies = dialog_(this, dialog_folder_, movie_filter);
    if (movies.isEmpty()) {
        forget_runs();
        set_status("Canceled");
        finish();
    } else if (close_requested_) {
        finish();
    } else {
        // The next dialog opens where this movie was found.
        dialog_folder_ = QFileInfo(movies.first()).absolutePath();
        set_busy(false);
        run_movies(movies);
    }
}

void ChooserWindow::run_movies(const QStringList& movies)
{
    if (busy_ || movies.isEmpty())
        return;
    set_busy(true);
    forget_runs();
    for (const QString& movie : movies) {
        runs_.emplace_back();
        runs_.back().movie = movie;
    }
    batch_list_->start(movies);
    batch_list_->setVisible(movies.size() > 1);
    stop_requested_ = false;
    set_running(true);
    for (int i = 0; i < int(movies.size()); ++i) {
        if (close_requested_)
            break;
        // Stop, or Esc in the preview, ends the run under way and asks nothing of the rest.
        if (stop_requested_) {
            set_movie_state(i, tr("skipped"));
            continue;
        }
        run_on(i);
    }
    set_running(false);
    finish();
}

void ChooserWindow::finish()
{
    set_busy(false);
    if (close_requested_)
        emit closed();
}

void ChooserWindow::run_on(int index)
{
    MovieRun& run = runs_[index];
    // In the system's own form (backslashes on Windows), so that the outputs are named
    // as a name typed there would make them.
    const QString movie = QDir::toNativeSeparators(run.movie);
    const std::string encoded_movie = to_engine_text(movie);
    RunOptions options;
    // Ctrl+C in the terminal the window came from ends the run as Esc does, so that
    // both files are complete, and then the program; closing the window abandons it.
    StopSignals stop_signals;
    options.stop_requested = [this, &stop_signals] { return stop_requested_ || stop_signals.caught() != 0; };
    options.abandon_requested = [this] { return close_requested_; };
    options.started = [&stop_signals] { stop_signals.outputs_opened(); };
    options.on_frame = [this, index](const RunProgress& progress) { keep_alive(index, progress); };
    const PreviewPlacement placement(this);
    placement.guide(options);
    RunReport report;
    options.report = &report;

    // The window shows this movie alone while it runs: no earlier result under it.
    running_index_ = index;
    run.activity.running = true;
    show_movie(index);
    batch_list_->setCurrentRow(index);
    setCursor(Qt::BusyCursor);
    set_movie_state(index, tr("running"));
    run.status = running_text(movie, {}, 0);
    set_status(run.status);
    run_clock_.start();
    since_events_.start();
    bool failed = false;
    try {
        const QString video = from_engine_text(vornel(encoded_movie, options));
        const RunProgress& progress = report.progress;
        QStringList warnings;
        for (const std::string& warning : report.warnings)
            warnings << tr("Warning: ") + from_engine_text(warning);
        run.video = video;
        run.still = from_engine_text(report.filenamej);
        run.kept_any = progress.frames_kept > 0;
        run.status = generated_text(video, report);
        run.warnings = warnings.join('\n');
        QString state = (report.stopped_early ? tr("stopped at ") + movie_clock(progress.seconds_read()) : tr("done"))
                        + ", " + frames_text(progress);
        // The naming rule gives movies of one base name the same outputs: the later
        // run's replace the earlier's, and both lines say so.
        for (int j = 0; j < index; ++j) {
            if (runs_[j].video == video && runs_[j].replaced_by < 0) {
                runs_[j].replaced_by = index;
                state += tr("; its results replaced those just made from ") + shown_file_name(runs_[j].movie);
                set_movie_state(j, runs_[j].state + tr("; results since replaced by ")
                                       + shown_file_name(movie) + tr("'s"));
            }
        }
        if (!run.warnings.isEmpty())
            state += "\n" + run.warnings;
        set_movie_state(index, state);
        // Esc in the preview ends the batch as the window's Stop does.
        if (report.stopped_early)
            stop_requested_ = true;
    } catch (const RunAbandoned&) {
        set_movie_state(index, tr("abandoned"));
    } catch (const std::exception& failure) {
        const QString text = failure_text(movie, encoded_movie, failure.what());
        run.status = text;
        failed = true;
        any_failed_ = true;
        set_movie_state(index, tr("failed: ") + text.section('\n', 1));
    }
    run.activity.running = false;
    running_index_ = -1;
    unsetCursor();
    show_movie(index);
    emit movie_done(movie_line(movie, run.state), failed);
    // A signal meant the program to end; it does, now that the files are whole.
    if (stop_signals.caught() != 0) {
        exit_status_ = 128 + stop_signals.caught();
        stop_requested_ = true;
        close_requested_ = true;
    }
}

void ChooserWindow::wait_until_placed()
{
    if (!isVisible())
        return;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500 && !(windowHandle() && windowHandle()->isExposed()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (QRect last; clock.elapsed() < 1500 && frameGeometry() != last;) {
        last = frameGeometry();
        const qint64 until = clock.elapsed() + 150;
        while (clock.elapsed() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void ChooserWindow::show_movie(int index)
{
    if (index < 0 || index >= int(runs_.size()))
        return;
    shown_ = index;
    const MovieRun& run = runs_[index];
    QString status = run.status.isEmpty() ? movie_line(run.movie, run.state) : run.status;
    if (run.replaced_by >= 0)
        status += "\n" + tr("Its results were replaced by those of ") + shown_file_name(runs_[run.replaced_by].movie);
    set_status(status, run.warnings);
    const bool has_chart = !run.activity.points.empty() || index == running_index_;
    chart_->show_series(has_chart ? &run.activity : nullptr);
    chart_->setVisible(has_chart);
    const bool has_result = !run.video.isEmpty() && run.replaced_by < 0 && index != running_index_;
    if (has_result)
        result_->show_result(run.video, run.still, run.kept_any);
    show_result(has_result);
}

void ChooserWindow::keep_alive(int index, const RunProgress& progress)
{
    MovieRun& run = runs_[index];
    if (progress.activity >= 0 && progress.frames_read > int(run.activity.points.size())) {
        run.activity.stated_seconds = progress.stated_seconds();
        run.activity.add(progress.seconds_read(), progress.activity, progress.kept);
    }
    // Often enough to repaint and answer, seldom enough to cost the run nothing.
    if (since_events_.elapsed() < events_every_ms)
        return;
    run.status = running_text(run.movie, progress, run_clock_.elapsed() / 1000.0);
    if (shown_ == index) {
        set_status(run.status);
        chart_->refresh();
    }
    QCoreApplication::processEvents();
    since_events_.start();
}

void ChooserWindow::set_status(const QString& text, const QString& warnings)
{
    file_name_ = text;
    warnings_text_ = warnings;
    show_texts();
}

void ChooserWindow::set_movie_state(int index, const QString& state)
{
    if (index < 0 || index >= int(runs_.size()))
        return;
    runs_[index].state = state;
    batch_list_->set_state(index, state);
}

void ChooserWindow::show_texts()
{
    // Each text is shown whole, wrapped to the window's width; the window grows
    // downwards when there is more to say.
    const int room = std::max(1, width() - 2 * status_margin);
    status_line_->show_whole(file_name_, room);
    warnings_->show_whole(warnings_text_, room);
    warnings_->setVisible(!warnings_text_.isEmpty());
    // Laid out at once: during a run the window handles its events only now and then.
    if (layout()) {
        layout()->activate();
        make_room_for_result();  // more to say leaves the still image less room
    }
}

void ChooserWindow::show_result(bool shown)
{
    // The room below the texts stays empty, or holds the still image.
    result_->setVisible(shown);
    bottom_space_->changeSize(0, 0, QSizePolicy::Minimum, shown ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    layout()->invalidate();
    make_room_for_result();
}

void ChooserWindow::make_room_for_result()
{
    const QScreen* shown_on = screen();
    if (!shown_on || growing_)
        return;
    // The window grows to hold what it shows, as far as the screen lets it; the texts
    // above may wrap anew as it does, so it is measured again.
    growing_ = true;
    const int frame = frameGeometry().height() - height();
    const int tallest = shown_on->availableGeometry().height() - frame;
    for (int attempt = 0; attempt < 3; ++attempt) {
        layout()->activate();
        const int missing = std::max(result_->isVisibleTo(this) ? result_->missing_height() : 0,
                                     layout()->minimumSize().height() - height());
        const int wanted = std::min(height() + missing, tallest);
        if (wanted <= height())
            break;
        resize(width(), wanted);
    }
    growing_ = false;
}

void ChooserWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    show_texts();
}

void ChooserWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!busy_ && !dropped_movies(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void ChooserWindow::dropEvent(QDropEvent* event)
{
    const QStringList movies = dropped_movies(event->mimeData());
    if (busy_ || movies.isEmpty())
        return;
    event->acceptProposedAction();
    set_busy(true);
    // The runs start once the drop is over, so that what it came from is not kept waiting.
    QMetaObject::invokeMethod(
        this,
        [this, movies] {
            set_busy(false);
            if (close_requested_)
                emit closed();
            else
                run_movies(movies);
        },
        Qt::QueuedConnection);
}

void ChooserWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    // Closing is no request for a half result: a run under way is abandoned, its
    // temporaries go and earlier outputs stay; the end is announced when it has unwound.
    if (busy_)
        close_requested_ = true;
    else
        emit closed();
}
