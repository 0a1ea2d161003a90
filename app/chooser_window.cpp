#include "chooser_window.hpp"

#include "activity_chart.hpp"
#include "batch_list.hpp"
#include "chooser_geometry.hpp"
#include "message_label.hpp"
#include "movie_batch.hpp"
#include "preview_window.hpp"
#include "press_button.hpp"
#include "result_panel.hpp"
#include "status_text.hpp"
#include "trail_moments.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

namespace {

constexpr int button_characters = 24;  // the button's width, in characters of its own font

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

// The local files and folders that `mime` carries, in order; remote files are left out.
QStringList dropped_movies(const QMimeData* mime)
{
    QStringList movies;
    for (const QUrl& url : mime ? mime->urls() : QList<QUrl>())
        if (const QFileInfo info(url.toLocalFile()); url.isLocalFile() && (info.isFile() || info.isDir()))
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

ChooserWindow::ChooserWindow(QString initial_directory, FileDialog dialog, FolderDialog folder_dialog,
                             QWidget* parent)
    : QWidget(parent),
      dialog_folder_(std::move(initial_directory)),
      dialog_(std::move(dialog)),
      folder_dialog_(std::move(folder_dialog)),
      button_(new PressButton(tr("select movie file"))),
      status_line_(new MessageLabel(12)),
      warnings_(new MessageLabel(10)),
      batch_list_(new BatchList),
      chart_(new ActivityChart),
      result_(new ResultPanel),
      bottom_space_(new QSpacerItem(0, 0)),
      preview_(std::make_unique<PreviewWindow>(this)),
      moments_(new TrailMoments(this))
{
    MovieBatch::Hooks hooks;
    // No trail video stays open while a run goes: on Windows it would keep the run
    // from putting its own outputs in place under the same names.
    hooks.free_files = [this](std::function<void()> go) { moments_->let_go(std::move(go)); };
    hooks.begin_run = [this](RunOptions& options) { return preview_->begin_run(options); };
    hooks.end_run = [this] { preview_->end_run(); };
    batch_ = std::make_unique<MovieBatch>(std::move(hooks), this);

    set_point_size(button_, 20);
    const QFontMetrics metrics(button_->font());
    button_->setFixedSize(button_characters * metrics.horizontalAdvance(QLatin1Char('0')), metrics.height());
    // The border is the focus's outline, the lighter grey the pointer's hover.
    button_->setStyleSheet("QPushButton { background-color: #999999; border: 2px solid #999999; padding: 0; }"
                           "QPushButton:hover { background-color: #b3b3b3; border-color: #b3b3b3; }"
                           "QPushButton:focus { border-color: #1d4f91; }"
                           "QPushButton:pressed, QPushButton[busy=\"true\"] { background-color: #aaaaaa; }");
    connect(button_, &PressButton::pressed_down, this, &ChooserWindow::button_pressed);
    connect(batch_list_, &BatchList::movie_selected, this, &ChooserWindow::show_movie);
    connect(batch_.get(), &MovieBatch::movie_started, this, &ChooserWindow::movie_started);
    connect(batch_.get(), &MovieBatch::movie_progressed, this, &ChooserWindow::movie_progressed);
    connect(batch_.get(), &MovieBatch::line_changed, batch_list_, &BatchList::set_state);
    connect(batch_.get(), &MovieBatch::movie_finished, this, &ChooserWindow::movie_finished);
    connect(batch_.get(), &MovieBatch::movie_done, this, &ChooserWindow::movie_done);
    connect(batch_.get(), &MovieBatch::runs_finished, this, &ChooserWindow::batch_finished);
    // Esc in the preview, or its close button, ends the batch as Stop does.
    connect(preview_.get(), &PreviewWindow::stop_asked, this, &ChooserWindow::stop_run);
    // A moment chosen on the chart shows the trail video's frame there in place of the still image.
    connect(chart_, &ActivityChart::moment_chosen, this, &ChooserWindow::moment_chosen);
    connect(result_, &ResultPanel::last_frame_asked, chart_, &ActivityChart::clear_moment);
    connect(result_, &ResultPanel::save_still_asked, this, &ChooserWindow::save_moment);
    connect(moments_, &TrailMoments::moment_ready, this, &ChooserWindow::moment_ready);
    connect(moments_, &TrailMoments::moment_failed, this, [this](const QString& reason) {
        result_->show_moment_failed(reason);
        geometry_->fit(false);  // its line under the image takes room the image had
    });
    connect(moments_, &TrailMoments::saved, this, [this](const QString& path) { moment_said(tr("Saved as ") + path); });
    connect(moments_, &TrailMoments::not_saved, this,
            [this](const QString& reason) { moment_said(tr("Not saved: ") + reason); });

    status_line_->setText(file_name_);
    warnings_->hide();
    batch_list_->hide();
    chart_->hide();
    // A little air between what the status line says and what follows it.
    warnings_->setContentsMargins(0, 4, 0, 0);

    const auto add_shortcut = [this](const QString& text, const QKeySequence& keys, auto action) {
        auto* shortcut = new QAction(text, this);
        shortcut->setShortcut(keys);
        addAction(shortcut);
        connect(shortcut, &QAction::triggered, this, action);
    };
    add_shortcut(tr("Select movie file"), QKeySequence(QStringLiteral("Ctrl+O")), &ChooserWindow::file_dialog);
    add_shortcut(tr("Select folder of photos"), QKeySequence(QStringLiteral("Ctrl+Shift+O")),
                 &ChooserWindow::photo_folder_dialog);
    add_shortcut(tr("Stop"), QKeySequence(Qt::Key_Escape), &ChooserWindow::stop_run);
    add_shortcut(tr("Close"), QKeySequence(QStringLiteral("Ctrl+Q")), &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    std::vector<QSpacerItem*> header_spaces;  // above the title, the byline, the button and the status line
    const auto add_header_space = [&header_spaces, layout] {
        header_spaces.push_back(new QSpacerItem(0, wide_space, QSizePolicy::Minimum, QSizePolicy::Fixed));
        layout->addSpacerItem(header_spaces.back());
    };
    add_header_space();
    layout->addWidget(make_label("Vornel", 24), 0, Qt::AlignHCenter);
    add_header_space();
    QLabel* byline = make_label(tr("Leaves a trail where a movie moves"), 18);
    layout->addWidget(byline, 0, Qt::AlignHCenter);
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
    geometry_.emplace(this, result_, std::move(header_spaces), byline, std::vector<QWidget*>{batch_list_, chart_});
    show_result(false);

    setAcceptDrops(true);
    setWindowTitle("Vornel");
    resize(500, first_height);
    set_running(false);
    button_->setFocus();
}

ChooserWindow::~ChooserWindow() = default;

int ChooserWindow::exit_status() const
{
    return batch_->exit_status();
}

bool ChooserWindow::is_busy() const
{
    return choosing_ || batch_->under_way();
}

void ChooserWindow::set_choosing(bool choosing)
{
    choosing_ = choosing;
    button_->set_busy(is_busy());
}

void ChooserWindow::set_running(bool running)
{
    button_->set_busy(is_busy());
    button_->setText(running ? tr("Stop") : tr("select movie file"));
    // The folder's dialog has no button of its own: the window's four widgets stay as they are.
    button_->setToolTip(running ? tr("End the run here, keeping what it made (Esc)")
                                : tr("Movies, or a folder of photos as a time-lapse: all of its photos, "
                                     "the folder dropped here, or Ctrl+Shift+O"));
}

void ChooserWindow::button_pressed()
{
    if (batch_->under_way())
        stop_run();
    else
        file_dialog();
}

void ChooserWindow::stop_run()
{
    if (!batch_->under_way())
        result_->stop_saving_mp4();  // Esc with no run under way stops a Save as MP4
    batch_->stop();
}

void ChooserWindow::forget_runs()
{
    // A new choice starts afresh: nothing of the last one stays on show, nor open.
    moments_->let_go();
    result_->stop_saving_mp4();
    batch_->forget();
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
    if (is_busy())
        return;
    set_choosing(true);
    take_choice(dialog_(this, dialog_folder_, movie_filter));
}

void ChooserWindow::photo_folder_dialog()
{
    if (is_busy())
        return;
    set_choosing(true);
    const QString folder = folder_dialog_(this, dialog_folder_);
    take_choice(folder.isEmpty() ? QStringList() : QStringList{folder});
}

void ChooserWindow::take_choice(const QStringList& chosen)
{
    if (chosen.isEmpty()) {
        forget_runs();
        set_status("Canceled");
        finish_choosing();
    } else if (batch_->close_requested()) {
        finish_choosing();
    } else {
        set_choosing(false);
        run_chosen(chosen);
    }
    run_handed();
}

void ChooserWindow::run_chosen(const QStringList& chosen)
{
    const ChosenSources sources = chosen_sources(chosen);
    if (sources.refusal.isEmpty()) {
        run_movies(sources.sources);
        return;
    }
    forget_runs();
    set_status(sources.refusal);
}

void ChooserWindow::finish_choosing()
{
    set_choosing(false);
    if (batch_->close_requested())
        emit closed();
}

void ChooserWindow::run_movies(const QStringList& movies)
{
    if (is_busy() || movies.isEmpty() || batch_->close_requested())
        return;
    forget_runs();
    // The next dialog opens where these movies were, however they were chosen.
    dialog_folder_ = chosen_movies_folder(movies, dialog_folder_);
    batch_list_->start(movies);
    batch_list_->setVisible(movies.size() > 1);
    batch_->run(movies);
    set_running(batch_->under_way());
}

void ChooserWindow::movie_started(int index)
{
    // The window shows this movie alone while it runs: no earlier result under it.
    show_movie(index);
    batch_list_->setCurrentRow(index);
    setCursor(Qt::BusyCursor);
}

void ChooserWindow::movie_progressed(int index)
{
    if (shown_ != index)
        return;
    set_status(batch_->movies()[index].status);
    chart_->refresh();
}

void ChooserWindow::movie_finished(int index)
{
    unsetCursor();
    show_movie(index);
}

void ChooserWindow::batch_finished()
{
    set_running(false);
    if (batch_->close_requested())
        emit closed();
    emit runs_finished();
    // Started after the batch's own signal is handled, as a new choice.
    QMetaObject::invokeMethod(this, &ChooserWindow::run_handed, Qt::QueuedConnection);
}

void ChooserWindow::run_movies_once_placed(const QStringList& movies)
{
    placing_ = true;
    geometry_->once_placed([this, movies] {
        placing_ = false;
        // What other starts handed over meanwhile runs with these, after them.
        const QStringList all = movies + std::exchange(handed_, {});
        if (!batch_->close_requested() && isVisible())
            run_movies(all);
    });
}

bool ChooserWindow::take_movies(const QStringList& movies)
{
    if (batch_->close_requested())
        return false;
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    // Movies handed over during a batch join it, each with its line, in turn.
    if (batch_->append(movies) >= 0) {
        batch_list_->append(movies);
        batch_list_->setVisible(true);
        return true;
    }
    handed_ << movies;
    if (!placing_)
        run_handed();
    return true;
}

void ChooserWindow::run_handed()
{
    if (!is_busy() && !placing_ && !handed_.isEmpty() && !batch_->close_requested())
        run_movies(std::exchange(handed_, {}));
}

void ChooserWindow::show_movie(int index)
{
    const std::deque<BatchMovie>& movies = batch_->movies();
    if (index < 0 || index >= int(movies.size()))
        return;
    if (index != shown_)
        moments_->let_go();
    shown_ = index;
    const BatchMovie& run = movies[index];
    QString status = run.status.isEmpty() ? movie_line(run.movie, run.state) : run.status;
    if (run.replaced_by >= 0)
        status += "\n" + tr("Its results were replaced by those of ") + shown_file_name(movies[run.replaced_by].movie);
    set_status(status, run.warnings);
    const bool running = index == batch_->running_index();
    const bool has_chart = !run.activity.points.empty() || running;
    chart_->show_series(has_chart ? &run.activity : nullptr);
    chart_->setVisible(has_chart);
    const bool has_result = !run.video.isEmpty() && run.replaced_by < 0 && !running;
    if (has_result)
        result_->show_result(run.video, run.still, run.kept_any);
    show_result(has_result);
}

void ChooserWindow::moment_chosen(int kept_index)
{
    // Not while a run goes: an open trail video could keep it, on Windows, from
    // putting its own outputs in place under the same names.
    if (shown_ < 0 || batch_->running_index() >= 0)
        return;
    moments_->request(batch_->movies()[shown_].stamp, kept_index);
}

void ChooserWindow::moment_ready(int kept_index, const QImage& trail)
{
    if (shown_ < 0)
        return;
    chart_->show_moment(kept_index);
    result_->show_moment(trail, moment_clock(batch_->movies()[shown_].activity.kept_seconds(kept_index)));
    geometry_->fit(false);  // its bar under the image takes room the image had
}

void ChooserWindow::save_moment()
{
    if (shown_ >= 0)
        moments_->save(batch_->movies()[shown_].still,
                       batch_->movies()[shown_].activity.kept_seconds(moments_->shown_index()));
}

void ChooserWindow::moment_said(const QString& text)
{
    result_->show_message(text);
    geometry_->fit(false);
}

void ChooserWindow::set_status(const QString& text, const QString& warnings)
{
    file_name_ = text;
    warnings_text_ = warnings;
    show_texts();
}

void ChooserWindow::show_texts()
{
    // Each text is shown whole, wrapped to the window's width; the window grows
    // downwards when there is more to say.
    const int room = std::max(1, width() - 2 * status_margin);
    status_line_->show_whole(file_name_, room);
    warnings_->show_whole(warnings_text_, room);
    warnings_->setVisible(!warnings_text_.isEmpty());
    if (geometry_) {
        layout()->activate();
        geometry_->fit(false);  // more to say leaves the still image less room
    }
}

void ChooserWindow::show_result(bool shown)
{
    // The room below the texts stays empty, or holds the still image.
    result_->setVisible(shown);
    bottom_space_->changeSize(0, 0, QSizePolicy::Minimum, shown ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    layout()->invalidate();
    geometry_->fit(true);
}

void ChooserWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    show_texts();
}

void ChooserWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!is_busy() && !dropped_movies(event->mimeData()).isEmpty())
        accept_as_copy(event);
}

void ChooserWindow::dropEvent(QDropEvent* event)
{
    const QStringList movies = dropped_movies(event->mimeData());
    if (is_busy() || movies.isEmpty() || !accept_as_copy(event))
        return;
    set_choosing(true);
    // The runs start once the drop is over, so that what it came from is not kept waiting.
    QMetaObject::invokeMethod(
        this,
        [this, movies] {
            set_choosing(false);
            if (batch_->close_requested())
                emit closed();
            else
                run_chosen(movies);
            run_handed();
        },
        Qt::QueuedConnection);
}

void ChooserWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    // Closing is no request for a half result: a run under way is abandoned, its
    // temporaries go and earlier outputs stay; the end is announced when it has unwound.
    if (is_busy())
        batch_->close();
    else
        emit closed();
}
