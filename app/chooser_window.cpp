#include "chooser_window.hpp"

#include "activity_chart.hpp"
#include "batch_list.hpp"
#include "chooser_button.hpp"
#include "chooser_geometry.hpp"
#include "dropped_sources.hpp"
#include "message_label.hpp"
#include "movie_batch.hpp"
#include "preview_window.hpp"
#include "result_panel.hpp"
#include "shown_movie.hpp"
#include "status_text.hpp"
#include "trail_moments.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QVBoxLayout>
#include <utility>

namespace {

QLabel* make_label(const QString& text, int points)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignHCenter);
    QFont font = label->font();
    font.setPointSize(points);
    label->setFont(font);
    return label;
}

}  // namespace

ChooserWindow::ChooserWindow(QString initial_directory, FileDialog dialog, FolderDialog folder_dialog,
                             QWidget* parent)
    : QWidget(parent),
      dialog_folder_(std::move(initial_directory)),
      dialog_(std::move(dialog)),
      folder_dialog_(std::move(folder_dialog)),
      button_(new ChooserButton),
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

    batch_list_->hide();
    chart_->hide();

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
    layout->addWidget(status_.status_line(), 0, Qt::AlignHCenter);
    layout->addWidget(status_.warnings(), 0, Qt::AlignHCenter);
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
    button_->show_running(running);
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
    }
    set_choosing(false);
    if (batch_->close_requested())
        emit closed();
    else if (!chosen.isEmpty())
        run_chosen(chosen);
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
    handed_.hold();
    geometry_->once_placed([this, movies] {
        // What other starts handed over meanwhile runs with these, after them.
        const QStringList all = handed_.release(movies);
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
    handed_.add(movies);
    run_handed();
    return true;
}

void ChooserWindow::run_handed()
{
    if (!is_busy() && !handed_.held() && !batch_->close_requested())
        run_movies(handed_.take());
}

void ChooserWindow::show_movie(int index)
{
    if (index < 0 || index >= int(batch_->movies().size()))
        return;
    if (index != shown_)
        moments_->let_go();
    shown_ = index;
    const ShownMovie shown = shown_movie(*batch_, index);
    set_status(shown.status, shown.warnings);
    chart_->show_series(shown.activity);
    chart_->setVisible(shown.activity != nullptr);
    if (shown.result)
        result_->show_result(shown.result->video, shown.result->still, shown.result->kept_any);
    show_result(shown.result != nullptr);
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
    status_.set(text, warnings);
    show_texts();
}

void ChooserWindow::show_texts()
{
    // Each text is shown whole, wrapped to the window's width; the window grows
    // downwards when there is more to say.
    status_.show_in(std::max(1, width() - 2 * status_margin));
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
    if (!is_busy())
        accept_dropped(event);
}

void ChooserWindow::dropEvent(QDropEvent* event)
{
    const QStringList movies = is_busy() ? QStringList() : accept_dropped(event);
    if (movies.isEmpty())
        return;
    set_choosing(true);
    // The runs start once the drop is over, so that what it came from is not kept waiting.
    QMetaObject::invokeMethod(this, [this, movies] { take_choice(movies); }, Qt::QueuedConnection);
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
