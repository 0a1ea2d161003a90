#pragma once
// A trail run as the program makes one, from the command line or the chooser: its
// progress lines go to standard output, its kept composites to the preview where one
// shows them, the stop signals stop it, and how it ended comes back as one value.

#include "stop_signals.hpp"
#include "trail_run.hpp"

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

struct TrailVideoStamp;

// The exit status of a run whose standard output was closed by its reader, as a shell
// shows a program ended by SIGPIPE.
inline constexpr int output_closed_status = 141;

// How a run ended, with what it said.
struct RunOutcome {
    enum Kind { done, failed, abandoned, output_closed };
    Kind kind = abandoned;
    std::string failure;  // failed: the run's own message
    RunReport report;     // done: its outputs, where it ended, its warnings
    // done, on a RunThread: the trail video as the run left it, taken on the run's thread.
    std::shared_ptr<const TrailVideoStamp> stamp;
};

// Runs `vornel` on `filename` on the calling thread and tells how it ended. A source
// without a first frame puts "ERROR" and an empty line on standard output.
RunOutcome run_trail(const std::string& filename, const RunOptions& options, RunObserver& observer);

// Puts a progress line on standard output; false where its reader closed it. Any
// other failure (no standard output at all) costs only the line.
bool write_standard_output(const std::string& line);

// What the program's runs tell and ask: each progress line on standard output, each
// kept composite to the preview given, and Ctrl+C and the other stop signals end the
// run as Esc does once its outputs are open (before that, they end the program).
class ProgramRunObserver : public RunObserver {
public:
    explicit ProgramRunObserver(const StopSignals& stop_signals) : stop_signals_(stop_signals) {}

    // Where the run's kept composites go; called on the run's thread.
    void show_in(std::function<void(const cv::Mat& fitted)> preview) { preview_ = std::move(preview); }

    void started() override { stop_signals_.outputs_opened(); }
    bool kept(const RunProgress&, const std::string& line) override { return write_standard_output(line); }
    void show_kept(const cv::Mat& fitted) override;
    RunRequest request() override { return stop_signals_.caught() != 0 ? RunRequest::stop : RunRequest::go_on; }

private:
    const StopSignals& stop_signals_;
    std::function<void(const cv::Mat& fitted)> preview_;
};
