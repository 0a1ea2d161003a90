// vornel --mp4 as a person uses it: the MP4 ffprobe reads (H.264, 4:2:0, the movie's
// rate, one frame a progress line, its index first), the same progress lines as the
// .mov's run, an earlier MP4 kept through a failed run, what the arguments may be, and
// a real browser that plays the file to its end at the movie's size and length.

#include "run_program.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What ffprobe says of the file's first video stream, key by key, its frames counted
// by decoding them all.
std::map<std::string, std::string> probe_stream(const std::string& path)
{
    const ProgramResult probe =
        run_command({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames", "-of",
                     "default=noprint_wrappers=1", path});
    EXPECT_EQ(probe.exit_status, 0) << path << ": " << probe.err;
    EXPECT_EQ(probe.err, "") << path;
    std::map<std::string, std::string> fields;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            fields.emplace(line.substr(0, equals), line.substr(equals + 1));
    return fields;
}

// The top-level boxes of an MP4, in file order: "ftyp", "moov", "mdat"...
std::vector<std::string> top_level_boxes(const std::string& path)
{
    const std::string bytes = read_file(path);
    std::vector<std::string> boxes;
    std::uint64_t at = 0;
    while (at + 8 <= bytes.size()) {
        const auto byte = [&](std::uint64_t i) { return std::uint64_t(std::uint8_t(bytes[at + i])); };
        std::uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        boxes.push_back(bytes.substr(at + 4, 4));
        if (size == 1 && at + 16 <= bytes.size()) {  // a 64-bit size follows the type
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | byte(i);
        } else if (size == 0) {
            size = bytes.size() - at;
        }
        if (size < 8)
            break;
        at += size;
    }
    return boxes;
}

// Standard error less the note that the run goes on without a preview.
std::string without_display_note(std::string err)
{
    const std::string note = "vornel: no display found; running without the preview window\n";
    if (err.rfind(note, 0) == 0)
        err.erase(0, note.size());
    return err;
}

std::ptrdiff_t position_of(const std::vector<std::string>& boxes, const std::string& type)
{
    const auto at = std::find(boxes.begin(), boxes.end(), type);
    return at == boxes.end() ? -1 : at - boxes.begin();
}

constexpr int movie_frames = 90;
constexpr double movie_rate = 25;
const cv::Size movie_size{96, 64};

}  // namespace

// The MP4 is what a player expects of one, in place of the .mov, and the run tells the
// same progress as the run that writes the .mov.
TEST(CommandLineMp4, WritesH264BesideTheMovieWithTheSameProgress)
{
    const std::string dir = fresh_work_dir("cli_mp4_writes");
    fs::create_directories(dir + "/mov");
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(movie_frames, movie_size), movie_rate);
    fs::copy_file(dir + "/walk.avi", dir + "/mov/walk.avi");

    const ProgramResult run = run_program({"--mp4", dir + "/walk.avi"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const ProgramResult mov_run = run_program({dir + "/mov/walk.avi"});
    ASSERT_EQ(mov_run.exit_status, 0) << mov_run.err;

    EXPECT_GT(lines_in(run.out), 0);
    EXPECT_EQ(run.out, mov_run.out);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"mov", "walk.avi", "walk_vornel.jpg", "walk_vornel.mp4"}));

    const std::string mp4 = dir + "/walk_vornel.mp4";
    const auto stream = probe_stream(mp4);
    EXPECT_EQ(stream.at("codec_name"), "h264");
    EXPECT_EQ(stream.at("pix_fmt"), "yuv420p");
    EXPECT_EQ(stream.at("r_frame_rate"), "25/1");
    EXPECT_EQ(stream.at("width"), std::to_string(movie_size.width));
    EXPECT_EQ(stream.at("height"), std::to_string(movie_size.height));
    EXPECT_EQ(stream.at("nb_read_frames"), std::to_string(lines_in(run.out)));

    // The index before the frames: a browser plays it while it still downloads.
    const std::vector<std::string> boxes = top_level_boxes(mp4);
    const auto moov = position_of(boxes, "moov"), mdat = position_of(boxes, "mdat");
    ASSERT_GE(moov, 0) << mp4;
    ASSERT_GE(mdat, 0) << mp4;
    EXPECT_LT(moov, mdat);
}

// A run that fails keeps an earlier MP4 byte for byte and leaves nothing else behind,
// saying why in one line that names the file.
TEST(CommandLineMp4, EarlierMp4SurvivesAFailedRun)
{
    const std::string dir = fresh_work_dir("cli_mp4_survives");
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(400, {160, 120}));
    write_file(dir + "/damaged.avi", std::string("RIFF\x10\0\0\0AVI LIST", 16) + std::string(4000, '\x5a'));

    const struct {
        const char* what;
        std::string movie;
        long file_size_limit;
        std::string message;  // a part of the one line the failure gives
    } cases[] = {
        {"damaged movie", "damaged", 0, "damaged.avi"},
        {"file too large", "walk", 8 * 1024, "walk_vornel.mp4: the trail video could not be written: " +
                                                std::string(std::strerror(EFBIG))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mp4 = dir + "/" + c.movie + "_vornel.mp4";
        const std::string still = dir + "/" + c.movie + "_vornel.jpg";
        write_file(mp4, "an earlier MP4");
        write_file(still, "an earlier still image");
        const std::set<std::string> before = files_in(dir);

        ProgramOptions options;
        options.file_size_limit = c.file_size_limit;
        const ProgramResult run = run_program({"--mp4", dir + "/" + c.movie + ".avi"}, options);

        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_EQ(read_file(mp4), "an earlier MP4");
        EXPECT_EQ(read_file(still), "an earlier still image");
        EXPECT_EQ(files_in(dir), before);
        const std::string failure = without_display_note(run.err);
        EXPECT_EQ(lines_in(failure), 1) << run.err;
        EXPECT_NE(failure.find(c.message), std::string::npos) << run.err;
    }
}

// --mp4 takes exactly one movie; standing alone where a file of that name is, it is that movie.
TEST(CommandLineMp4, TakesExactlyOneMovie)
{
    const std::string dir = fresh_work_dir("cli_mp4_arguments");
    write_lossless_movie(dir + "/a.avi", moving_square_frames(30));
    write_lossless_movie(dir + "/b.avi", moving_square_frames(30));

    const std::vector<std::vector<std::string>> wrong = {{"--mp4"}, {"--mp4", dir + "/a.avi", dir + "/b.avi"}};
    for (const auto& args : wrong) {
        SCOPED_TRACE(std::to_string(args.size()) + " arguments");
        ProgramOptions options;
        options.working_dir = dir;
        const ProgramResult run = run_program(args, options);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(lines_in(run.err), 1) << run.err;
        EXPECT_NE(run.err.find("--mp4"), std::string::npos) << run.err;
    }
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"a.avi", "b.avi"}));

    fs::rename(dir + "/a.avi", dir + "/--mp4");
    ProgramOptions options;
    options.working_dir = dir;
    const ProgramResult run = run_program({"--mp4"}, options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_GT(lines_in(run.out), 0);
    const VideoProbe video = probe_video(dir + "/--mp4_vornel.mov");
    EXPECT_TRUE(video.readable);
    EXPECT_EQ(video.frames, lines_in(run.out));
}

// What the page in the browser says: the first request for /result on 127.0.0.1, at a
// port of the system's choice, answered with nothing, its query kept.
class ResultListener {
public:
    ResultListener()
    {
        socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(socket_, 8) != 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error(std::string("no local port to listen on: ") + std::strerror(errno));
        port_ = ntohs(address.sin_port);
        serving_ = std::thread([this] { serve(); });
    }
    ~ResultListener()
    {
        shutdown(socket_, SHUT_RDWR);  // wakes the accept below
        serving_.join();
        close(socket_);
    }
    ResultListener(const ResultListener&) = delete;
    ResultListener& operator=(const ResultListener&) = delete;

    int port() const { return port_; }
    std::optional<std::string> result() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return result_;
    }

private:
    void serve()
    {
        for (;;) {
            const int client = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            std::string request;
            char buffer[4096];
            for (ssize_t n; request.find("\r\n") == std::string::npos
                            && (n = read(client, buffer, sizeof buffer)) > 0;)
                request.append(buffer, std::size_t(n));
            static const char answer[] =
                "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] const ssize_t sent = write(client, answer, sizeof answer - 1);
            close(client);
            const std::string line = request.substr(0, request.find("\r\n"));
            if (const auto at = line.find("/result?"); at != std::string::npos) {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (!result_)
                    result_ = line.substr(at + 8, line.rfind(' ') - at - 8);
            }
        }
    }

    int socket_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::optional<std::string> result_;
    std::thread serving_;
};

// What a browser must play: Chromium loads a page holding the MP4 and plays it through
// to its end, at the movie's size and for its frames' time.
TEST(CommandLineMp4, PlaysInABrowser)
{
    const std::string dir = fresh_work_dir("cli_mp4_browser");
    write_lossless_movie(dir + "/walk.avi", moving_square_frames(movie_frames, movie_size), movie_rate);
    const ProgramResult run = run_program({"--mp4", dir + "/walk.avi"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const int frames = lines_in(run.out);
    ASSERT_GT(frames, 1);

    // The page tells what the video says of itself once it has played to its end, or its error.
    const ResultListener listener;
    write_file(dir + "/page.html", R"(<!DOCTYPE html>
<html><body>
<video id="video" src="walk_vornel.mp4" muted autoplay playsinline></video>
<script>
const video = document.getElementById('video');
let played = false;
const tell = (how) => fetch('http://127.0.0.1:)" + std::to_string(listener.port()) + R"(/result?width=' +
  video.videoWidth + '&height=' + video.videoHeight + '&duration=' + video.duration +
  '&played=' + (played ? 1 : 0) + '&end=' + how, {mode: 'no-cors'});
video.addEventListener('timeupdate', () => { played = played || video.currentTime > 0; });
video.addEventListener('ended', () => { played = played || video.currentTime > 0; tell('ended'); });
video.addEventListener('error', () => tell('error' + (video.error ? video.error.code : '')));
</script></body></html>
)");
    // The video plays in real time; the browser is ended once the page has told.
    // --no-sandbox: Chromium's sandbox refuses to start as root, as in CI containers.
    ProgramOptions browsing;
    browsing.env = {{"HOME", dir}};  // its profile and caches in the test's folder
    browsing.on_tick = [&listener](pid_t pid) {
        if (listener.result())
            kill(pid, SIGTERM);
    };
    const ProgramResult browser = run_command(
        {"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + dir + "/profile",
         "file://" + dir + "/page.html"},
        browsing);

    const std::optional<std::string> told = listener.result();
    ASSERT_TRUE(told) << "the page told nothing; the browser said (status " << browser.exit_status
                      << "): " << browser.err;
    const std::regex said(R"(width=(\d+)&height=(\d+)&duration=([0-9.e+-]+)&played=(\d)&end=(\w+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*told, m, said)) << *told;
    EXPECT_EQ(m[5], "ended") << *told;
    EXPECT_EQ(m[4], "1") << *told;
    EXPECT_EQ(std::stoi(m[1]), movie_size.width);
    EXPECT_EQ(std::stoi(m[2]), movie_size.height);
    EXPECT_NEAR(std::stod(m[3]), frames / movie_rate, 1 / movie_rate) << *told;
}
