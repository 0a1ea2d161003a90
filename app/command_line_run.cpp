#include "command_line_run.hpp"

#include "platform.hpp"
#include "preview_window.hpp"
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
std::string summary(const std::string& video, const RunReport& report)
{
    const RunProgress& progress = report.progress;
    std::string line = "vornel: wrote " + printable_name(video) + " and " + printable_name(report.filenamej)
                       + "; kept " + std::to_string(progress.frames_kept) + " of "
                       + std::to_string(progress.movie_frames()) + (progress.movie_frames() == 1 ? " frame" : " frames");
    if (report.stopped_early)
        line += "; stopped early at " + clock_time(progress.seconds_read());
    return line;
}

// The run on a thread of its own while this one shows the preview, in the middle of
// the screen; Esc or its close button ends the run as a stop signal does.
RunOutcome run_with_preview(const std::string& filename, RunOptions options)
{
    PreviewWindow preview;
    RunThread thread;
    QObject::connect(&preview, &PreviewWindow::stop_asked, &thread, &RunThread::stop);
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    preview.begin_run(options);
    thread.start_run(filename, std::move(options));
    loop.exec();
    preview.end_run();
    return thread.outcome();
}

}  // namespace

int run_command_line(const std::string& filename, bool display)
{
    const StopSignals stop_signals;

    RunOptions options;
    RunReport report;
    options.report = &report;
    stop_on_signals(options, stop_signals);
    TerminalStatus status(utf8_name(utf8_path(filename).filename()));
    // Said once the first frame is composed, so that a failing run prints just its failure.
    bool display_noted = display;
    options.on_frame = [&](const RunProgress& progress) {
        if (!display_noted && progress.frames_read > 0) {
            status.clear();
            std::cerr << "vornel: no display found; running without the preview window\n";
            display_noted = true;
        }
        status.update(progress);
    };
    // The status line and the progress lines share the screen: never on one line, and
    // the status line stays at the bottom, below the latest progress line.
    if (status.shares_screen())
        options.write_progress_line = [&](const std::string& line) { return status.print_with_line(line, report.progress); };
    else {
        options.before_progress_line = [&] { status.step_aside(); };
        options.after_progress_line = [&] { status.come_back(report.progress); };
    }
    const RunOutcome outcome = display ? run_with_preview(filename, options) : run_trail(filename, options);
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
    for (const std::string& warning : report.warnings)
        std::cerr << "vornel: warning: " << warning << '\n';
    std::cerr << summary(outcome.video, report) << std::endl;
    return stop_signals.caught() != 0 ? 128 + stop_signals.caught() : 0;
}
