/*
 * Turns a run's return or exception into one RunOutcome, and passes its progress lines and
 * composites on meanwhile.
 */
#include "program_run.hpp"

#include <cerrno>
#include <iostream>

RunOutcome run_trail(const std::string& filename, const RunOptions& options, RunObserver& observer)
{
    RunOutcome outcome;
    try {
        // A throw skips this assignment, so the report stays empty unless the run is done.
        outcome.report = vornel(filename, options, observer);
        outcome.kind = RunOutcome::done;
    } catch (const OutputClosed&) {
        outcome.kind = RunOutcome::output_closed;
    } catch (const RunAbandoned&) {
        outcome.kind = RunOutcome::abandoned;
    } catch (const NoFirstFrame& failure) {
        // What a script reading standard output waits for from a source it can't read.
        std::cout << "ERROR\n" << std::endl;
        outcome.kind = RunOutcome::failed;
        outcome.failure = failure.what();
    } catch (const std::exception& failure) {
        outcome.kind = RunOutcome::failed;
        outcome.failure = failure.what();
    }
    return outcome;
}

bool write_standard_output(const std::string& line)
{
    // An EPIPE left from an earlier call would otherwise pass for a closed reader below.
    errno = 0;
    std::cout << line << std::flush;
    if (std::cout)
        return true;
    const bool closed = errno == EPIPE;
    // Until cleared, the failed stream would drop every later line.
    std::cout.clear();
    return !closed;
}

void ProgramRunObserver::show_kept(const cv::Mat& fitted)
{
    // Calling an empty std::function throws.
    if (preview_)
        preview_(fitted);
}
