#include "chooser_window.hpp"

#include "stop_signals.hpp"
#include "trail_run.hpp"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>

namespace {

constexpr int wide_space = 40;          // pixels above and below the title and the button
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

// What the status line says of a failed run: the file's name, then the cause,
// without repeating the path when the cause begins with it.
QString failure_text(const QString& movie, const std::string& encoded_movie, const char* what)
{
    std::string cause = what;
    const std::string prefix = encoded_movie + ": ";
    if (cause.rfind(prefix, 0) == 0)
        cause.erase(0, prefix.size());
    return "Failed: " + QFileInfo(movie).fileName() + "\n" + QFile::decodeName(QByteArray::fromStdString(cause));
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

void PressButton::mousePressEvent(QMouseEvent* event)
{
    // Held down while the press is handled, which is while the dialog and the run last.
    setDown(true);
    event->accept();
    emit pressed_by_any_mouse_button();
    setDown(false);
}

ChooserWindow::ChooserWindow(QString initial_directory, FileDialog dialog, QWidget* parent)
    : QWidget(parent),
      initial_directory_(std::move(initial_directory)),
      dialog_(std::move(dialog)),
      file_name_(make_label("-", 12))
{
    auto* button = new PressButton(tr("select movie file"));
    set_point_size(button, 20);
    const QFontMetrics metrics(button->font());
    button->setFixedSize(button_characters * metrics.horizontalAdvance(QLatin1Char('0')), metrics.height());
    button->setStyleSheet("QPushButton { background-color: #999999; border: none; padding: 0; }"
                          "QPushButton:pressed { background-color: #aaaaaa; }");
    connect(button, &PressButton::pressed_by_any_mouse_button, this, &ChooserWindow::file_dialog);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(wide_space);
    layout->addWidget(make_label("Vornel", 24), 0, Qt::AlignHCenter);
    layout->addSpacing(wide_space);
    layout->addWidget(make_label(tr("Leaves a trail where a movie moves"), 18), 0, Qt::AlignHCenter);
    layout->addSpacing(wide_space);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addSpacing(wide_space);
    layout->addWidget(file_name_, 0, Qt::AlignHCenter);
    layout->addStretch();

    setWindowTitle("Vornel");
    resize(500, 350);
}

void ChooserWindow::file_dialog()
{
    // The preview's key waits deliver events during a run: one dialog or run at a time.
    if (busy_)
        return;
    busy_ = true;
    const QString movie = dialog_(this, initial_directory_, movie_filter);
    if (movie.isEmpty())
        file_name_->setText("Canceled");
    else if (!close_requested_)
        run_on(movie);
    busy_ = false;
    if (close_requested_)
        emit closed();
}

void ChooserWindow::run_on(const QString& movie)
{
    const std::string encoded_movie = QFile::encodeName(movie).toStdString();
    RunOptions options;
    // Closing the window, or Ctrl+C in the terminal it came from, ends the run as Esc
    // does, so that both files are complete.
    const StopSignals stop_signals;
    options.stop_requested = [this, &stop_signals] { return close_requested_ || stop_signals.caught() != 0; };
    try {
        const std::string video = vornel(encoded_movie, options);
        file_name_->setText("Generated\n" + QFile::decodeName(QByteArray::fromStdString(video)));
    } catch (const std::exception& failure) {
        file_name_->setText(failure_text(movie, encoded_movie, failure.what()));
    }
    // A signal meant the program to end; it does, now that the files are whole.
    if (stop_signals.caught() != 0) {
        exit_status_ = 128 + stop_signals.caught();
        close_requested_ = true;
    }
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
