// Outputs that survive a power cut: each output's data reaches the disk before its
// name does, and its folder's entries after the last rename. Seen from outside, with
// strace recording the program's file calls; strace also makes those calls fail, as a
// failing disk would, to show that such a failure is heard and harms no earlier output.

#include "run_program.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One traced call: `fd_path` is what its file descriptor names (strace -y), `paths`
// its quoted arguments, in order.
struct Call {
    std::string thread;
    std::string name;
    std::string fd_path;
    std::vector<std::string> paths;
    long result = 0;
};

// strace -f -y -s 4096 -o output: "<tid> name(args) = result", where a call that another
// thread's call interrupted comes in two lines, "<unfinished ...>" and "<... name resumed>".
std::vector<Call> parse_trace(const std::string& text)
{
    std::vector<Call> calls;
    std::map<std::string, std::string> unfinished;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The thread's number is padded to a width: "4858  fsync(...".
        const std::size_t space = line.find(' ');
        const std::size_t call_start = line.find_first_not_of(' ', space);
        if (space == std::string::npos || call_start == std::string::npos)
            continue;
        const std::string thread = line.substr(0, space);
        std::string rest = line.substr(call_start);
        const std::size_t cut = rest.find(" <unfinished ...>");
        if (cut != std::string::npos) {
            unfinished[thread] = rest.substr(0, cut);
            continue;
        }
        if (rest.rfind("<... ", 0) == 0) {
            const std::size_t resumed = rest.find("resumed>");
            if (resumed == std::string::npos || !unfinished.count(thread))
                continue;
            rest = unfinished[thread] + rest.substr(resumed + 8);
            unfinished.erase(thread);
        }
        const std::size_t open = rest.find('(');
        const std::size_t equals = rest.rfind(") = ");
        if (open == std::string::npos || equals == std::string::npos || rest[0] == '+' || rest[0] == '-')
            continue;
        Call call{thread, rest.substr(0, open), "", {}, std::strtol(rest.c_str() + equals + 4, nullptr, 10)};
        const std::string args = rest.substr(open + 1, equals - open - 1);
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == '"') {
                const std::size_t end = args.find('"', i + 1);
                call.paths.push_back(args.substr(i + 1, end - i - 1));
                i = end;
            } else if (args[i] == '<' && call.fd_path.empty()) {
                const std::size_t end = args.find('>', i + 1);
                call.fd_path = args.substr(i + 1, end - i - 1);
                i = end;
            }
        }
        calls.push_back(call);
    }
    return calls;
}

bool is_sync(const Call& call)
{
    return call.name == "fsync" || call.name == "fdatasync";
}

bool is_rename(const Call& call)
{
    return call.name.rfind("rename", 0) == 0;
}

// Where in `calls` the rename onto `final_path` is; calls.size() if there is none.
std::size_t rename_onto(const std::vector<Call>& calls, const std::string& final_path)
{
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (is_rename(calls[i]) && calls[i].paths.size() == 2 && calls[i].paths[1] == final_path)
            return i;
    return calls.size();
}

// Where in `calls` the last sync of `path` before `before` is; calls.size() if none.
std::size_t last_sync_of(const std::vector<Call>& calls, const std::string& path, std::size_t before)
{
    std::size_t found = calls.size();
    for (std::size_t i = 0; i < before && i < calls.size(); ++i)
        if (is_sync(calls[i]) && calls[i].fd_path == path)
            found = i;
    return found;
}

// strace's "when=" for the call at `index`: calls of its kind are counted per thread.
std::string invocation_number(const std::vector<Call>& calls, std::size_t index)
{
    int number = 0;
    for (std::size_t i = 0; i <= index; ++i)
        number += calls[i].thread == calls[index].thread && calls[i].name == calls[index].name;
    return std::to_string(number);
}

std::string without_display_note(std::string err)
{
    const std::string note = "vornel: no display found; running without the preview window\n";
    if (err.rfind(note, 0) == 0)
        err.erase(0, note.size());
    return err;
}

struct Traced {
    ProgramResult run;
    std::vector<Call> calls;
};

// The program on `movie` under strace, with `inject` ("" for none) as strace's -e inject.
Traced run_traced(const std::string& movie, const std::string& trace_file, const std::string& inject = "")
{
    std::vector<std::string> argv = {"strace", "-f", "-y", "-s", "4096", "-o", trace_file, "-e",
                                     "trace=fsync,fdatasync,rename,renameat,renameat2,openat"};
    if (!inject.empty())
        argv.insert(argv.end(), {"-e", "inject=" + inject});
    argv.insert(argv.end(), {VORNEL_PROGRAM, movie});
    ProgramOptions options;
    options.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    Traced traced{run_command(argv, options), {}};
    traced.calls = parse_trace(read_file(trace_file));
    return traced;
}

// Why strace can't trace here (no strace, ptrace refused in this container), or "".
std::string tracing_refused(const std::string& trace_file)
{
    const ProgramResult probe = run_command({"strace", "-f", "-o", trace_file, "true"});
    if (probe.exit_status == 127)
        return "no strace";
    if (probe.exit_status != 0)
        return probe.err.empty() ? "exit status " + std::to_string(probe.exit_status) : probe.err;
    return "";
}

}  // namespace

TEST(CommandLineDurableOutputs, EachOutputReachesTheDiskBeforeItsNameAndTheFolderAfter)
{
    const std::string dir = fs::canonical(fresh_work_dir("cli_durable_outputs")).string();
    const std::string trace = (fs::path(dir).parent_path() / "cli_durable_outputs.trace").string();
    const std::string refused = tracing_refused(trace);
    ASSERT_NE(refused, "no strace") << "strace is missing: install-deps.sh installs it";
    if (!refused.empty())
        GTEST_SKIP() << "strace cannot trace processes here (" << refused << "): the file calls can't be seen";

    write_lossless_movie(dir + "/walk.avi", moving_square_frames(40, {160, 120}));
    const std::string movie = dir + "/walk.avi";
    const std::string video = dir + "/walk_vornel.mov";
    const std::string still = dir + "/walk_vornel.jpg";

    const Traced whole = run_traced(movie, trace);
    ASSERT_EQ(whole.run.exit_status, 0) << whole.run.err;
    const VideoProbe probe = probe_video(video);
    EXPECT_TRUE(probe.readable);
    EXPECT_EQ(probe.frames, lines_in(whole.run.out));
    EXPECT_FALSE(cv::imread(still).empty());

    const std::vector<Call>& calls = whole.calls;
    const std::size_t still_renamed = rename_onto(calls, still);
    const std::size_t video_renamed = rename_onto(calls, video);
    ASSERT_LT(still_renamed, calls.size()) << "no rename onto " << still << " in " << trace;
    ASSERT_LT(video_renamed, calls.size()) << "no rename onto " << video << " in " << trace;
    // The still image first: the video's appearance means both are complete.
    EXPECT_LT(still_renamed, video_renamed);

    // Each temporary's data was synced, successfully, before its rename.
    std::map<std::string, std::size_t> data_synced;
    for (const std::size_t renamed : {still_renamed, video_renamed}) {
        const std::string temporary = calls[renamed].paths[0];
        SCOPED_TRACE(temporary);
        EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(dir));
        const std::size_t synced = last_sync_of(calls, temporary, renamed);
        ASSERT_LT(synced, calls.size()) << "not synced before its rename";
        EXPECT_EQ(calls[synced].result, 0);
        data_synced[calls[renamed].paths[1]] = synced;
    }

    // The folder was synced after the last rename.
    const std::size_t last_rename = std::max(still_renamed, video_renamed);
    const auto folder_sync = std::find_if(calls.begin() + long(last_rename), calls.end(),
                                          [&](const Call& call) { return is_sync(call) && call.fd_path == dir; });
    ASSERT_NE(folder_sync, calls.end()) << "the folder is not synced after the last rename";
    EXPECT_EQ(folder_sync->result, 0);

    // A disk that fails a sync: the run fails, naming the file, and every earlier output
    // stays as it was; a folder sync the file system doesn't do is no failure.
    const std::size_t first_folder_sync = std::size_t(
        std::find_if(calls.begin(), calls.end(), [&](const Call& call) { return is_sync(call) && call.fd_path == dir; })
        - calls.begin());
    const struct {
        const char* what;
        std::size_t failing_call;
        const char* error;
        bool and_later_ones;  // every later call of its kind in its thread fails too
        std::string named;    // the output the message names; "" for a run that succeeds
    } cases[] = {
        {"the trail video's data", data_synced[video], "EIO", false, video},
        {"the still image's data", data_synced[still], "EIO", false, still},
        {"folder syncs the file system doesn't do", first_folder_sync, "EINVAL", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(video, "an earlier trail video");
        write_file(still, "an earlier still image");
        const std::set<std::string> before = files_in(dir);
        const Call& failing = calls[c.failing_call];
        const std::string when = invocation_number(calls, c.failing_call) + (c.and_later_ones ? "+" : "");
        const std::string inject = failing.name + ":error=" + c.error + ":when=" + when;
        const Traced failed = run_traced(movie, trace, inject);
        if (c.named.empty()) {
            EXPECT_EQ(failed.run.exit_status, 0) << failed.run.err;
            EXPECT_EQ(probe_video(video).frames, lines_in(failed.run.out));
            EXPECT_FALSE(cv::imread(still).empty());
            continue;
        }
        EXPECT_EQ(failed.run.exit_status, 1) << failed.run.err;
        const std::string message = without_display_note(failed.run.err);
        EXPECT_EQ(lines_in(message), 1) << failed.run.err;
        EXPECT_NE(message.find(c.named + ": "), std::string::npos) << failed.run.err;
        EXPECT_NE(message.find(std::strerror(EIO)), std::string::npos) << failed.run.err;
        EXPECT_TRUE(read_file(video) == "an earlier trail video") << "the earlier trail video was replaced";
        EXPECT_TRUE(read_file(still) == "an earlier still image") << "the earlier still image was replaced";
        EXPECT_EQ(files_in(dir), before);
    }
}
