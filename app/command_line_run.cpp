#include "command_line_run.hpp"

#include "platform.hpp"
#include "preview_window.hpp"
#include "program_run.hpp"
#include "run_thread.hpp"
#include "stop_signals.hpp"
#include "terminal_status.hpp"
#include "text_format.hpp"
#include "trail_run.hpp"

#include <QEventLoop>
#include <filesystem>
#include <iostream>

namespace {

// "vornel: wrote clips/walk_vornel.mov and clips/walk_vornel.jpg; kept 120 of 300 frames"
std::string summary(const RunReport& report)
{
    const RunProgress& progress = report.progress;
    std::string line = "vornel: wrote " + printable_name(report.video) + " and " + printable_name(report.filenamej)
                       + "; kept " + std::to_string(progress.frames_kept) + " of "
                       + std::to_string(progress.movie_frames()) + (progress.movie_frames() == 1 ? " frame" : " frames");
    if (report.stopped_early)
        line += "; stopped early at " + clock_time(progress.seconds_read());
    return line;
}

// What a run from the command line tells besides its progress lines: a status line
// on the terminal that follows each frame, and once the first frame is composed, a
// missing display, so that a failing run prints just its failure.
class CommandLineObserver : public ProgramRunObserver {
public:
    CommandLineObserver(const StopSignals& stop_signals, TerminalStatus& status, bool display)
        : ProgramRunObserver(stop_signals), status_(status), display_noted_(display)
    {
    }

    void frame_done(const RunProgress& progress) override
    {
        if (!display_noted_ && progress.frames_read > 0) {
            status_.clear();
            std::cerr << "vornel: no display found; running without the preview window\n";
            display_noted_ = true;
        }
        status_.update(progress);
    }

    // The status line and the progress lines share the screen: never on one line, and
    // the status line stays at the bottom, below the latest progress line.
    bool kept(const RunProgress& progress, const std::string& line) override
    {
        if (status_.shares_screen())
            return status_.print_with_line(line, progress);
        status_.step_aside();
        if (!ProgramRunObserver::kept(progress, line))
            return false;
        status_.come_back(progress);
        return true;
    }

private:
    TerminalStatus& status_;
    bool display_noted_;
};

// The run on a thread of its own while this one shows the preview, in the middle of
// the screen; Esc or its close button ends the run as a stop signal does.
RunOutcome run_with_preview(const std::string& filename, RunOptions options, ProgramRunObserver& observer)
{
    PreviewWindow preview;
    RunThread thread;
    QObject::connect(&preview, &PreviewWindow::stop_asked, &thread, &RunThread::stop);
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    observer.show_in(preview.begin_run(options));
    thread.start_run(filename, options, observer);
    loop.exec();
    preview.end_run();
    return thread.outcome();
}

}  // namespace

int run_command_line(const std::string& filename, bool display, TrailVideoKind kind)
{
    const StopSignals stop_signals;

    TerminalStatus status(utf8_name(utf8_path(filename).filename()));
    CommandLineObserver observer(stop_signals, status, display);
    RunOptions options;
    options.video_kind = kind;
    const RunOutcome outcome =
        display ? run_with_preview(filename, options, observer) : run_trail(filename, options, observer);
    status.clear();
    switch (outcome.kind) {
    case RunOutcome::output_closed:
        // Nobody reads on: the run is given up as a closed window gives it up.
        std::cerr << "vornel: standard output was closed; the run on " << printable_name(filename)
                  << " was abandoned and earlier outputs left as they were" << std::endl;
        return output_closed_status;
    case RunOutcome::failed:
    case RunOutcome::abandoned: {
        std::cerr << "vornel: " << (outcome.kind == RunOutcome::failed ? outcome.failure : "the run was abandoned")
                  << std::endl;
        std::error_code ec;
        if (filename.size() > 1 && filename[0] == '-' && !std::filesystem::exists(utf8_path(filename), ec))
            std::cerr << "vornel: " << printable_name(filename)
                      << " is taken as a movie's name; for what vornel understands: vornel --help" << std::endl;
        return 1;
    }
    case RunOutcome::done:
        break;
    }
    for (const std::string& warning : outcome.report.warnings)
        std::cerr << "vornel: warning: " << warning << '\n';
    std::cerr << summary(outcome.report) << std::endl;
    return stop_signals.caught() != 0 ? 128 + stop_signals.caught() : 0;
}
