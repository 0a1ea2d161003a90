#include "chooser_window.hpp"

#include "engine_text.hpp"
#include "platform.hpp"

#include "activity_chart.hpp"
#include "batch_list.hpp"
#include "command_line_run.hpp"  // output_closed_status
#include "message_label.hpp"
#include "desktop_open.hpp"
#include "preview_window.hpp"
#include "press_button.hpp"
#include "result_panel.hpp"
#include "run_thread.hpp"
#include "moment_still.hpp"
#include "status_text.hpp"
#include "trail_frames.hpp"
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
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <exception>

namespace {

constexpr int wide_space = 40;          // pixels above and below the title and the button
constexpr int first_height = 350;       // the window's height as it opens, and its least after
constexpr int button_characters = 24;  // the button's width, in characters of its own font
constexpr int status_margin = 8;        // pixels kept clear at each side of the status line
constexpr int shown_every_ms = 50;      // how often a run's status line and chart are drawn anew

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

// Dropped movies are read, never taken: a drop is accepted as a copy, so that no file
// manager removes the user's movie after what it took for a move.
bool accept_as_copy(QDropEvent* event)
{
    if (!(event->possibleActions() & Qt::CopyAction))
        return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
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
      bottom_space_(new QSpacerItem(0, 0)),
      run_thread_(new RunThread(this)),
      preview_(std::make_unique<PreviewWindow>(this))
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
    connect(run_thread_, &RunThread::progressed, this, &ChooserWindow::run_progressed);
    connect(run_thread_, &QThread::finished, this, &ChooserWindow::run_finished);
    // Esc in the preview, or its close button, ends the batch as Stop does.
    connect(preview_.get(), &PreviewWindow::stop_asked, this, &ChooserWindow::stop_run);
    // A moment chosen on the chart shows the trail video's frame there in place of the still image.
    connect(chart_, &ActivityChart::moment_chosen, this, &ChooserWindow::moment_chosen);
    connect(result_, &ResultPanel::last_frame_asked, chart_, &ActivityChart::clear_moment);
    connect(result_, &ResultPanel::save_still_asked, this, &ChooserWindow::save_moment);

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
    const auto add_header_space = [this, layout] {
        header_spaces_.push_back(new QSpacerItem(0, wide_space, QSizePolicy::Minimum, QSizePolicy::Fixed));
        layout->addSpacerItem(header_spaces_.back());
    };
    add_header_space();
    layout->addWidget(make_label("Vornel", 24), 0, Qt::AlignHCenter);
    add_header_space();
    byline_ = make_label(tr("Leaves a trail where a movie moves"), 18);
    layout->addWidget(byline_, 0, Qt::AlignHCenter);
    add_header_space();
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    add_header_space();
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
    resize(500, first_height);
    button_->setFocus();
}

ChooserWindow::~ChooserWindow()
{
    stop_reading_moments();
    // A run still under way is abandoned; the preview lets it go before it is waited for.
    preview_->end_run();
    run_thread_->abandon();
    run_thread_->wait();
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
    if (!running_)
        return;
    stop_requested_ = true;
    run_thread_->stop();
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
    next_movie(0);
}

void ChooserWindow::next_movie(int index)
{
    // Stop, or Esc in the preview, ended the run under way and asks nothing of the rest.
    for (; index < int(runs_.size()) && stop_requested_ && !close_requested_; ++index) {
        set_movie_state(index, tr("skipped"));
        emit movie_done(movie_line(runs_[index].movie, runs_[index].state), {}, false);
    }
    if (index < int(runs_.size()) && !close_requested_) {
        start_run(index);
        return;
    }
    set_running(false);
    finish();
    emit runs_finished();
}

void ChooserWindow::finish()
{
    set_busy(false);
    if (close_requested_)
        emit closed();
}

void ChooserWindow::start_run(int index)
{
    MovieRun& run = runs_[index];
    // In the system's own form (backslashes on Windows), so that the outputs are named
    // as a name typed there would make them.
    const QString movie = QDir::toNativeSeparators(run.movie);
    RunOptions options;
    // Ctrl+C in the terminal the window came from ends the run as Esc does, so that
    // both files are complete, and then the program; closing the window abandons it.
    stop_signals_.emplace();
    stop_on_signals(options, *stop_signals_);
    preview_->begin_run(options);

    // The window shows this movie alone while it runs: no earlier result under it; and
    // no trail video stays open, which on Windows would keep the run from replacing it.
    stop_reading_moments();
    running_index_ = index;
    run.activity.running = true;
    show_movie(index);
    batch_list_->setCurrentRow(index);
    setCursor(Qt::BusyCursor);
    set_movie_state(index, tr("running"));
    run.status = running_text(movie, {}, 0);
    set_status(run.status);
    run_clock_.start();
    since_shown_.start();
    run_thread_->start_run(to_engine_text(movie), std::move(options));
}

void ChooserWindow::run_progressed(const RunProgress& progress)
{
    if (running_index_ < 0)
        return;
    MovieRun& run = runs_[running_index_];
    if (progress.activity >= 0 && progress.frames_read > int(run.activity.points.size())) {
        run.activity.stated_seconds = progress.stated_seconds();
        run.activity.add(progress.seconds_read(), progress.activity, progress.kept);
    }
    // Often enough to follow the run, seldom enough to cost it nothing.
    if (since_shown_.elapsed() < shown_every_ms)
        return;
    run.status = running_text(run.movie, progress, run_clock_.elapsed() / 1000.0);
    if (shown_ == running_index_) {
        set_status(run.status);
        chart_->refresh();
    }
    since_shown_.start();
}

void ChooserWindow::run_finished()
{
    const int index = running_index_;
    if (index < 0)
        return;
    preview_->end_run();
    MovieRun& run = runs_[index];
    const QString movie = QDir::toNativeSeparators(run.movie);
    const RunOutcome& outcome = run_thread_->outcome();
    const RunReport& report = outcome.report;
    bool failed = false;
    switch (outcome.kind) {
    case RunOutcome::done: {
        const QString video = from_engine_text(outcome.video);
        const RunProgress& progress = report.progress;
        QStringList warnings;
        for (const std::string& warning : report.warnings) {
            warnings << tr("Warning: ") + from_engine_text(warning);
            run.warning_lines << from_engine_text(warning);
        }
        run.video = video;
        run.still = from_engine_text(report.filenamej);
        // The trail video as it stands now, so that reading it back later tells it from
        // a file that replaced it since.
        try {
            run.stamp = std::make_shared<const TrailVideoStamp>(TrailVideoStamp::take(outcome.video, progress.frames_kept));
        } catch (const TrailVideoUnreadable&) {
            run.stamp.reset();
        }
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
                runs_[j].activity.moments = false;  // its trail video is no longer its own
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
        break;
    }
    case RunOutcome::abandoned:
        set_movie_state(index, tr("abandoned"));
        break;
    case RunOutcome::output_closed:
        // Nobody reads the progress lines: every later run would be thrown away the
        // same way, and the program ends as the command line's run does.
        exit_status_ = output_closed_status;
        stop_requested_ = true;
        failed = true;
        any_failed_ = true;
        set_movie_state(index, tr("abandoned: standard output was closed"));
        break;
    case RunOutcome::failed: {
        const QString text = failure_text(movie, to_engine_text(movie), outcome.failure.c_str());
        run.status = text;
        failed = true;
        any_failed_ = true;
        set_movie_state(index, tr("failed: ") + text.section('\n', 1));
        break;
    }
    }
    run.activity.running = false;
    running_index_ = -1;
    unsetCursor();
    show_movie(index);
    emit movie_done(movie_line(movie, run.state.section('\n', 0, 0)), run.warning_lines, failed);
    // A signal meant the program to end; it does, now that the files are whole.
    if (stop_signals_->caught() != 0) {
        exit_status_ = 128 + stop_signals_->caught();
        stop_requested_ = true;
        close_requested_ = true;
    }
    stop_signals_.reset();
    next_movie(index + 1);
}

void ChooserWindow::run_movies_once_placed(const QStringList& movies)
{
    // Asked again every 20 ms: shown (exposed), then its frame unchanged for 150 ms,
    // or at most 1.5 s in all.
    auto* timer = new QTimer(this);
    auto clock = std::make_shared<QElapsedTimer>();
    auto steady = std::make_shared<QElapsedTimer>();
    auto last = std::make_shared<QRect>();
    clock->start();
    timer->setInterval(20);
    connect(timer, &QTimer::timeout, this, [this, timer, clock, steady, last, movies] {
        const bool exposed = windowHandle() && windowHandle()->isExposed();
        if (!exposed || frameGeometry() != *last) {
            *last = frameGeometry();
            steady->start();
        }
        if (clock->elapsed() < 1500 && (!exposed || steady->elapsed() < 150))
            return;
        timer->deleteLater();
        if (close_requested_ || !isVisible())
            return;
        run_movies(movies);
    });
    timer->start();
}

void ChooserWindow::show_movie(int index)
{
    if (index < 0 || index >= int(runs_.size()))
        return;
    if (index != shown_)
        stop_reading_moments();
    shown_ = index;
    MovieRun& run = runs_[index];
    run.activity.moments = run.stamp && run.replaced_by < 0;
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

void ChooserWindow::stop_reading_moments()
{
    moments_.reset();
    ++moments_generation_;
    moment_shown_.release();
}

void ChooserWindow::moment_chosen(int kept_index, double seconds)
{
    // Not while a run goes: an open trail video could keep it, on Windows, from
    // putting its own outputs in place under the same names.
    if (shown_ < 0 || running_index_ >= 0 || !runs_[shown_].stamp)
        return;
    if (!moments_) {
        // The frames come on the reader's thread and cross to this one, each with the
        // reader it came from: a late one from a reader let go is dropped.
        const int generation = moments_generation_;
        moments_ = std::make_unique<TrailFrameWorker>(*runs_[shown_].stamp, [this, generation](TrailFrameResult result) {
            QImage trail;
            if (result.failure.empty())
                trail = QImage(result.image.data, result.image.cols, result.image.rows, int(result.image.step),
                               QImage::Format_BGR888)
                            .copy();
            QMetaObject::invokeMethod(
                this, [this, generation, result = std::move(result), trail] { moment_read(generation, result, trail); },
                Qt::QueuedConnection);
        });
    }
    (void)seconds;  // the frame's own time is looked up when it arrives
    moments_->request(kept_index);
}

void ChooserWindow::moment_read(int generation, const TrailFrameResult& result, const QImage& trail)
{
    // A frame from a reader let go since belongs to another movie; during a drag the
    // frames that arrive are shown as they come, the latest asked for last of all.
    if (generation != moments_generation_ || shown_ < 0)
        return;
    if (!result.failure.empty()) {
        result_->show_moment_failed(from_engine_text(result.failure));
        make_room_for_result();  // its line under the image takes room the image had
        return;
    }
    moment_shown_ = result.image;
    moment_shown_seconds_ = runs_[shown_].activity.kept_seconds(result.index);
    chart_->show_moment(result.index);
    result_->show_moment(trail, moment_clock(moment_shown_seconds_));
    make_room_for_result();  // its bar under the image takes room the image had
}

void ChooserWindow::save_moment()
{
    if (shown_ < 0 || moment_shown_.empty())
        return;
    try {
        const std::string saved = save_moment_still(to_engine_text(QDir::toNativeSeparators(runs_[shown_].still)),
                                                    moment_shown_seconds_, moment_shown_);
        result_->show_message(tr("Saved as ") + from_engine_text(saved));
    } catch (const std::exception& failure) {
        result_->show_message(tr("Not saved: ") + from_engine_text(failure.what()));
    }
    make_room_for_result();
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
    fit_to_content();
}

void ChooserWindow::set_compact(bool compact)
{
    // On a short screen the still image gets the room before the header does.
    compact_ = compact;
    for (QSpacerItem* space : header_spaces_)
        space->changeSize(0, compact ? status_margin : wide_space, QSizePolicy::Minimum, QSizePolicy::Fixed);
    byline_->setVisible(!compact);
    layout()->invalidate();
}

void ChooserWindow::fit_to_content()
{
    const QScreen* shown_on = screen();
    if (!shown_on || growing_ || !isVisible())
        return;
    // What the window shows now decides its height: as short as its first size allows
    // with nothing to show, tall enough for the texts and a still image worth seeing,
    // never taller than the screen; the header gives way first where that is short.
    growing_ = true;
    const int frame = frameGeometry().height() - height();
    const int tallest = shown_on->availableGeometry().height() - frame;
    set_compact(false);
    for (int attempt = 0; attempt < 2; ++attempt) {
        layout()->activate();
        int wanted = std::max(first_height, layout()->minimumSize().height());
        if (result_->isVisibleTo(this)) {
            resize(width(), std::min(wanted, tallest));
            layout()->activate();
            wanted = height() + result_->missing_height();
        }
        if (wanted <= tallest || compact_) {
            resize(width(), std::min(wanted, tallest));
            break;
        }
        set_compact(true);
    }
    keep_on_screen();
    growing_ = false;
}

void ChooserWindow::keep_on_screen()
{
    // Grown downwards past the screen's foot, the window moves up until it is whole:
    // size and place asked for together, which a window manager honours as one.
    const QRect room = screen()->availableGeometry();
    const QRect outer = frameGeometry();
    const int up = std::min(outer.bottom() - room.bottom(), outer.top() - room.top());
    if (up > 0)
        setGeometry(geometry().translated(0, -up));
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
        result_->layout()->activate();  // its image's room with its bar and line as they show now
        const int missing = std::max(result_->isVisibleTo(this) ? result_->missing_height() : 0,
                                     layout()->minimumSize().height() - height());
        const int wanted = std::min(height() + missing, tallest);
        if (wanted <= height())
            break;
        resize(width(), wanted);
    }
    keep_on_screen();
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
        accept_as_copy(event);
}

void ChooserWindow::dropEvent(QDropEvent* event)
{
    const QStringList movies = dropped_movies(event->mimeData());
    if (busy_ || movies.isEmpty() || !accept_as_copy(event))
        return;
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
    if (busy_) {
        close_requested_ = true;
        run_thread_->abandon();
    } else {
        emit closed();
    }
}
