// The built program on damaged and hostile movies, made from small sound ones by a
// fixed table of mutations: it either finishes with whole outputs (exit status 0)
// or says why on one line and leaves no file (exit status 1); never a crash or a hang.

#include "run_program.hpp"
#include "test_movies.hpp"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr int movie_frames = 40;
const cv::Size movie_size{64, 48};

std::string read_bytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> files_in(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

void run_or_fail(const std::vector<std::string>& argv)
{
    const ProgramResult made = run_command(argv);
    if (made.exit_status != 0)
        throw std::runtime_error(argv[0] + " failed: " + made.err);
}

// ---- Where the parts of a file lie ------------------------------------------------

struct Span {
    std::size_t begin = 0, end = 0;
    std::size_t size() const { return end - begin; }
};

std::uint32_t little_endian_32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

std::uint32_t big_endian_32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

void put_little_endian_32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>(value >> (8 * i) & 0xff);
}

void put_big_endian_32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>(value >> (8 * (3 - i)) & 0xff);
}

// The chunks of an AVI file that the mutations aim at, found by walking its RIFF
// chunks: the headers, the frames' data and the index.
struct AviLayout {
    Span hdrl;                  // the header list, from its first chunk
    std::size_t avih = 0;       // data of the main header
    std::size_t strh = 0;       // data of the first stream header
    std::size_t strf = 0;       // data of the first stream format (a bitmap header)
    Span movi;                  // the frames, from the first frame chunk
    Span idx1;                  // the index's data
};

void walk_riff(const std::string& bytes, Span span, AviLayout& layout)
{
    for (std::size_t at = span.begin; at + 8 <= span.end;) {
        const std::string id = bytes.substr(at, 4);
        const std::size_t size = little_endian_32(bytes, at + 4);
        const Span data{at + 8, std::min(at + 8 + size, span.end)};
        if (id == "LIST" && data.size() >= 4) {
            const std::string type = bytes.substr(data.begin, 4);
            const Span inner{data.begin + 4, data.end};
            if (type == "hdrl")
                layout.hdrl = inner;
            if (type == "movi")
                layout.movi = inner;
            else
                walk_riff(bytes, inner, layout);
        } else if (id == "avih" && !layout.avih) {
            layout.avih = data.begin;
        } else if (id == "strh" && !layout.strh) {
            layout.strh = data.begin;
        } else if (id == "strf" && !layout.strf) {
            layout.strf = data.begin;
        } else if (id == "idx1") {
            layout.idx1 = data;
        }
        at = data.begin + size + (size & 1);  // chunks are padded to even sizes
    }
}

AviLayout avi_layout(const std::string& bytes)
{
    if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "AVI ") != 0)
        throw std::runtime_error("not an AVI file");
    AviLayout layout;
    walk_riff(bytes, {12, bytes.size()}, layout);
    if (!layout.avih || !layout.strh || !layout.strf || !layout.movi.size() || !layout.idx1.size())
        throw std::runtime_error("an AVI file without the usual chunks");
    return layout;
}

// The boxes of an MP4 file that the mutations aim at: the movie header with its
// sample tables, and the media data.
struct Mp4Layout {
    Span moov, mdat;
    Span stsz, stco;  // data of the first track's sample sizes and chunk offsets
};

void walk_boxes(const std::string& bytes, Span span, Mp4Layout& layout)
{
    static const std::set<std::string> containers = {"moov", "trak", "mdia", "minf", "stbl"};
    for (std::size_t at = span.begin; at + 8 <= span.end;) {
        const std::size_t size = big_endian_32(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        if (size < 8)
            break;  // 64-bit and to-the-end sizes don't occur in files this small
        const Span box{at, std::min(at + size, span.end)};
        const Span data{at + 8, box.end};
        if (type == "moov")
            layout.moov = box;
        if (type == "mdat")
            layout.mdat = data;
        if (type == "stsz" && !layout.stsz.size())
            layout.stsz = data;
        if (type == "stco" && !layout.stco.size())
            layout.stco = data;
        if (containers.count(type))
            walk_boxes(bytes, data, layout);
        at = box.end;
    }
}

Mp4Layout mp4_layout(const std::string& bytes)
{
    Mp4Layout layout;
    walk_boxes(bytes, {0, bytes.size()}, layout);
    if (!layout.moov.size() || !layout.mdat.size() || !layout.stsz.size() || !layout.stco.size())
        throw std::runtime_error("an MP4 file without the usual boxes");
    return layout;
}

// ---- Mutations ------------------------------------------------------------------

// `count` bytes in `span` changed to other values, where a fixed seed says.
std::string flipped(std::string bytes, Span span, int seed, int count = 4)
{
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    for (int i = 0; i < count; ++i) {
        const std::size_t at = span.begin + static_cast<std::size_t>(rng.uniform(0, static_cast<int>(span.size())));
        bytes[at] = static_cast<char>(bytes[at] ^ rng.uniform(1, 256));
    }
    return bytes;
}

std::string truncated(std::string bytes, double fraction)
{
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
    return bytes;
}

std::string zeroed(std::string bytes, std::size_t at, std::size_t length)
{
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), std::min(length, bytes.size() - at), '\0');
    return bytes;
}

// The AVI claims frames of width × height, in its main header and in its stream format.
std::string claiming_size(std::string bytes, std::uint32_t width, std::uint32_t height)
{
    const AviLayout layout = avi_layout(bytes);
    put_little_endian_32(bytes, layout.avih + 32, width);
    put_little_endian_32(bytes, layout.avih + 36, height);
    put_little_endian_32(bytes, layout.strf + 4, width);
    put_little_endian_32(bytes, layout.strf + 8, height);
    return bytes;
}

// The AVI's stream claims `rate` / `scale` frames per second.
std::string claiming_rate(std::string bytes, std::uint32_t rate, std::uint32_t scale)
{
    const AviLayout layout = avi_layout(bytes);
    put_little_endian_32(bytes, layout.strh + 20, scale);
    put_little_endian_32(bytes, layout.strh + 24, rate);
    return bytes;
}

// The AVI claims `frames` frames, in its main header and in its stream header.
std::string claiming_length(std::string bytes, std::uint32_t frames)
{
    const AviLayout layout = avi_layout(bytes);
    put_little_endian_32(bytes, layout.avih + 16, frames);
    put_little_endian_32(bytes, layout.strh + 32, frames);
    return bytes;
}

// Every 32-bit entry of an MP4 table (after its version, flags and `skip` more words) set to `value`.
std::string mp4_table_filled(std::string bytes, Span table, std::size_t skip, std::uint32_t value)
{
    for (std::size_t at = table.begin + 4 * (1 + skip); at + 4 <= table.end; at += 4)
        put_big_endian_32(bytes, at, value);
    return bytes;
}

// ---- Movies to mutate ---------------------------------------------------------------

// A still scene where, from frame 17 on, something changes: a moving square, or on
// frames too small for one, the whole frame flashing.
std::vector<cv::Mat> changing_frames(int count, cv::Size size)
{
    if (size.width >= 8 && size.height >= 8)
        return moving_square_frames(count, size);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i)
        frames.emplace_back(size, CV_8UC3, i >= 17 && i % 2 ? cv::Scalar(200, 220, 240) : cv::Scalar(60, 70, 80));
    return frames;
}

// FFV1 in an AVI of any size, odd ones too, through the ffmpeg command: OpenCV's
// writer trims odd sizes to even ones.
void write_lossless_movie_any_size(const std::string& path, const std::vector<cv::Mat>& frames)
{
    const std::string raw = path + ".bgr";
    {
        std::ofstream out(raw, std::ios::binary);
        for (const cv::Mat& frame : frames)
            out.write(reinterpret_cast<const char*>(frame.data), static_cast<std::streamsize>(frame.total() * 3));
    }
    const cv::Size size = frames.at(0).size();
    run_or_fail({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                 std::to_string(size.width) + "x" + std::to_string(size.height), "-r", "30", "-i", raw, "-c:v",
                 "ffv1", "-pix_fmt", "bgr0", path});
    fs::remove(raw);
}

// MPEG-4 part 2 in an MP4, as OpenCV writes it; grain keeps every frame a few hundred bytes.
void write_mp4v_movie(const std::string& path, const std::vector<cv::Mat>& frames)
{
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30, frames.at(0).size());
    if (!writer.isOpened())
        throw std::runtime_error("cannot write " + path);
    cv::RNG rng(11);
    for (const cv::Mat& frame : frames) {
        cv::Mat grain(frame.size(), CV_8UC3);
        rng.fill(grain, cv::RNG::UNIFORM, 0, 24);
        writer.write(frame + grain);
    }
}

// Motion JPEG segments of the given sizes and lengths, joined without re-encoding:
// every frame carries its own size, so the decoder's frame size changes at each joint.
void write_size_changing_movie(const std::string& path, const std::vector<std::pair<cv::Size, int>>& segments)
{
    const std::string list = path + ".txt";
    std::ofstream names(list);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string segment = path + ".part" + std::to_string(i) + ".avi";
        cv::VideoWriter writer(segment, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                               segments[i].first);
        if (!writer.isOpened())
            throw std::runtime_error("cannot write " + segment);
        for (const cv::Mat& frame : moving_square_frames(segments[i].second, segments[i].first, 1))
            writer.write(frame);
        names << "file '" << segment << "'\n";
    }
    names.close();
    run_or_fail({"ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy", path});
    for (std::size_t i = 0; i < segments.size(); ++i)
        fs::remove(path + ".part" + std::to_string(i) + ".avi");
    fs::remove(list);
}

// ---- The cases and their check ----------------------------------------------------------

struct DamagedMovie {
    std::string name;                              // the movie's file name, extension and all
    std::function<void(const std::string&)> make;  // writes the movie at the path given
};

// Material the mutations start from: a sound FFV1 AVI and a sound mp4v MP4, both
// 64×48 with 40 frames, made once per test in a folder of their own.
struct SoundMovies {
    std::string avi, mp4;
    AviLayout avi_parts;
    Mp4Layout mp4_parts;
};

SoundMovies sound_movies(const std::string& name)
{
    const std::string dir = fresh_work_dir("cli_damaged_movies/" + name + "/sound");
    write_lossless_movie(dir + "/sound.avi", moving_square_frames(movie_frames, movie_size));
    write_mp4v_movie(dir + "/sound.mp4", moving_square_frames(movie_frames, movie_size));
    SoundMovies sound{read_bytes(dir + "/sound.avi"), read_bytes(dir + "/sound.mp4"), {}, {}};
    sound.avi_parts = avi_layout(sound.avi);
    sound.mp4_parts = mp4_layout(sound.mp4);
    return sound;
}

DamagedMovie bytes_case(const std::string& name, const std::string& bytes)
{
    return {name, [bytes](const std::string& path) { write_bytes(path, bytes); }};
}

std::string describe_status(int status)
{
    if (status == 128 + SIGKILL)
        return " (killed: still running at the time limit, or out of memory)";
    if (status > 128)
        return std::string(" (ended by ") + strsignal(status - 128) + ")";
    return "";
}

// Each case's movie goes alone into a folder of its own, the program runs on it,
// and what it leaves there is checked: whole outputs, or one line and nothing.
void expect_survived(const std::string& test, const DamagedMovie& movie)
{
    SCOPED_TRACE(movie.name);
    const std::string stem = movie.name.substr(0, movie.name.rfind('.'));
    // The folder is named by the stem alone, so that only a message naming the movie names movie.name.
    const std::string dir = fresh_work_dir("cli_damaged_movies/" + test + "/" + stem);
    const std::string path = dir + "/" + movie.name;
    movie.make(path);
    ASSERT_EQ(files_in(dir), std::set<std::string>{movie.name}) << "the case left files of its making";

    ProgramOptions options;
    options.timeout_seconds = 60;
    const ProgramResult run = run_program({path}, options);

    ASSERT_TRUE(run.exit_status == 0 || run.exit_status == 1)
        << "exit status " << run.exit_status << describe_status(run.exit_status) << "; stderr:\n" << run.err;
    if (run.exit_status == 0) {
        EXPECT_EQ(files_in(dir), (std::set<std::string>{movie.name, stem + "_vornel.mov", stem + "_vornel.jpg"}));
        const VideoProbe video = probe_video(dir + "/" + stem + "_vornel.mov");
        EXPECT_TRUE(video.readable);
        EXPECT_EQ(video.frames, std::count(run.out.begin(), run.out.end(), '\n')) << run.out;
        EXPECT_FALSE(cv::imread(dir + "/" + stem + "_vornel.jpg").empty());
        // Notes of the program's own only; no library chatter.
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line.rfind("vornel: ", 0), 0u) << run.err;
    } else {
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("vornel: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(movie.name), std::string::npos) << "the message doesn't name the movie: " << run.err;
        EXPECT_EQ(files_in(dir), std::set<std::string>{movie.name});
    }
}

}  // namespace

// Bytes changed at fixed places in the headers, the frames' data and the index.
TEST(DamagedMovies, BytesChangedAreSurvived)
{
    const SoundMovies sound = sound_movies("bytes_changed");
    std::vector<DamagedMovie> cases;
    for (int seed = 1; seed <= 6; ++seed) {
        cases.push_back(bytes_case("avi_header_" + std::to_string(seed) + ".avi",
                                   flipped(sound.avi, sound.avi_parts.hdrl, seed)));
        cases.push_back(bytes_case("avi_frames_" + std::to_string(seed) + ".avi",
                                   flipped(sound.avi, sound.avi_parts.movi, seed, 16)));
        cases.push_back(bytes_case("mp4_header_" + std::to_string(seed) + ".mp4",
                                   flipped(sound.mp4, sound.mp4_parts.moov, seed)));
        cases.push_back(bytes_case("mp4_frames_" + std::to_string(seed) + ".mp4",
                                   flipped(sound.mp4, sound.mp4_parts.mdat, seed, 16)));
    }
    for (int seed = 1; seed <= 2; ++seed)
        cases.push_back(bytes_case("avi_index_" + std::to_string(seed) + ".avi",
                                   flipped(sound.avi, sound.avi_parts.idx1, seed, 16)));
    for (const DamagedMovie& movie : cases)
        expect_survived("bytes_changed", movie);
}

// Files cut short anywhere: in the header, among the frames, in the index.
TEST(DamagedMovies, TruncatedFilesAreSurvived)
{
    const SoundMovies sound = sound_movies("truncated");
    std::vector<DamagedMovie> cases;
    for (const double fraction : {0.01, 0.03, 0.06, 0.1, 0.2, 0.3, 0.45, 0.6, 0.75, 0.9, 0.97, 0.995}) {
        const std::string percent = std::to_string(static_cast<int>(fraction * 1000));
        cases.push_back(bytes_case("avi_cut_" + percent + ".avi", truncated(sound.avi, fraction)));
        cases.push_back(bytes_case("mp4_cut_" + percent + ".mp4", truncated(sound.mp4, fraction)));
    }
    for (const DamagedMovie& movie : cases)
        expect_survived("truncated", movie);
}

// Blocks of zeros over the header, the first frames, the middle and the index.
TEST(DamagedMovies, ZeroedBlocksAreSurvived)
{
    const SoundMovies sound = sound_movies("zeroed");
    const AviLayout& avi = sound.avi_parts;
    const Mp4Layout& mp4 = sound.mp4_parts;
    const std::vector<DamagedMovie> cases = {
        bytes_case("avi_header_zeroed.avi", zeroed(sound.avi, avi.hdrl.begin, 128)),
        bytes_case("avi_first_frames_zeroed.avi", zeroed(sound.avi, avi.movi.begin, 4096)),
        bytes_case("avi_middle_zeroed.avi", zeroed(sound.avi, avi.movi.begin + avi.movi.size() / 2, 1024)),
        bytes_case("avi_index_zeroed.avi", zeroed(sound.avi, avi.idx1.begin, avi.idx1.size())),
        bytes_case("mp4_header_zeroed.mp4", zeroed(sound.mp4, mp4.moov.begin + mp4.moov.size() / 3, 256)),
        bytes_case("mp4_sample_sizes_zeroed.mp4", zeroed(sound.mp4, mp4.stsz.begin, mp4.stsz.size())),
        bytes_case("mp4_first_frames_zeroed.mp4", zeroed(sound.mp4, mp4.mdat.begin, 2048)),
        bytes_case("mp4_middle_zeroed.mp4", zeroed(sound.mp4, mp4.mdat.begin + mp4.mdat.size() / 2, 1024)),
    };
    for (const DamagedMovie& movie : cases)
        expect_survived("zeroed", movie);
}

// Headers that lie: absurd frame sizes, frame rates and lengths, sample tables that
// point past the end of the file.
TEST(DamagedMovies, HostileHeadersAreSurvived)
{
    const SoundMovies sound = sound_movies("hostile");
    const Mp4Layout& mp4 = sound.mp4_parts;
    const std::vector<DamagedMovie> cases = {
        bytes_case("claims_65536x576.avi", claiming_size(sound.avi, 65536, 576)),
        bytes_case("claims_576x65536.avi", claiming_size(sound.avi, 576, 65536)),
        bytes_case("claims_1x1.avi", claiming_size(sound.avi, 1, 1)),
        bytes_case("claims_0x0.avi", claiming_size(sound.avi, 0, 0)),
        bytes_case("claims_64x-48.avi", claiming_size(sound.avi, 64, static_cast<std::uint32_t>(-48))),
        bytes_case("claims_30000x30000.avi", claiming_size(sound.avi, 30000, 30000)),
        bytes_case("claims_8200x48.avi", claiming_size(sound.avi, 8200, 48)),
        bytes_case("rate_0_scale_1.avi", claiming_rate(sound.avi, 0, 1)),
        bytes_case("rate_1_scale_0.avi", claiming_rate(sound.avi, 1, 0)),
        bytes_case("rate_1_scale_10000.avi", claiming_rate(sound.avi, 1, 10000)),
        bytes_case("rate_99999_scale_100.avi", claiming_rate(sound.avi, 99999, 100)),
        bytes_case("rate_4294967295_scale_1.avi", claiming_rate(sound.avi, 4294967295u, 1)),
        bytes_case("rate_7_scale_3.avi", claiming_rate(sound.avi, 7, 3)),
        bytes_case("length_4294967295.avi", claiming_length(sound.avi, 4294967295u)),
        bytes_case("length_0.avi", claiming_length(sound.avi, 0)),
        bytes_case("mp4_sample_sizes_huge.mp4", mp4_table_filled(sound.mp4, mp4.stsz, 2, 0x7fffffff)),
        bytes_case("mp4_chunk_offsets_past_end.mp4", mp4_table_filled(sound.mp4, mp4.stco, 1, 0xfffffff0)),
        bytes_case("mp4_chunk_offsets_zero.mp4", mp4_table_filled(sound.mp4, mp4.stco, 1, 0)),
    };
    for (const DamagedMovie& movie : cases)
        expect_survived("hostile", movie);
}

// Frames whose size changes at a joint: after the probe frame, among the start
// frames, and in the loop, growing and shrinking, in AVI and Matroska.
TEST(DamagedMovies, FrameSizeChangingMidStreamIsSurvived)
{
    const cv::Size small{64, 48}, large{96, 64};
    const struct {
        std::string name;
        std::vector<std::pair<cv::Size, int>> segments;
    } joints[] = {
        {"after_probe.avi", {{large, 1}, {small, 39}}},
        {"among_start_frames.avi", {{small, 8}, {large, 32}}},
        {"grows_in_loop.avi", {{small, 24}, {large, 24}}},
        {"shrinks_in_loop.mkv", {{large, 24}, {small, 24}}},
        {"back_and_forth.mkv", {{small, 22}, {large, 10}, {small, 10}}},
    };
    for (const auto& joint : joints)
        expect_survived("size_changing", {joint.name, [&joint](const std::string& path) {
                                              write_size_changing_movie(path, joint.segments);
                                          }});
}

// Frames of tiny, odd and very thin sizes, which the decoder takes and the
// encoder may not.
TEST(DamagedMovies, TinyAndOddFrameSizesAreSurvived)
{
    const cv::Size sizes[] = {{1, 1},  {1, 64}, {64, 1},  {2, 2},    {2, 8},    {2, 64}, {3, 3},
                              {4, 4},  {5, 7},  {17, 17}, {33, 2},   {4096, 2}, {2, 2048}, {8190, 2}};
    for (const cv::Size size : sizes) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) + ".avi";
        expect_survived("tiny_and_odd", {name, [size](const std::string& path) {
                                             write_lossless_movie_any_size(path, changing_frames(movie_frames, size));
                                         }});
    }
}

// Files named as movies that hold no video: sound alone, a still image, noise.
TEST(DamagedMovies, FilesWithoutVideoAreSurvived)
{
    const std::vector<DamagedMovie> cases = {
        {"sound_only.mp4",
         [](const std::string& path) {
             run_or_fail({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                          "-c:a", "aac", path});
         }},
        {"still_png.mp4",
         [](const std::string& path) {
             cv::imwrite(path + ".png", moving_square_frames(1, movie_size)[0]);
             fs::rename(path + ".png", path);
         }},
        {"still_jpeg.mov",
         [](const std::string& path) {
             cv::imwrite(path + ".jpg", moving_square_frames(1, movie_size)[0]);
             fs::rename(path + ".jpg", path);
         }},
        {"noise.avi",
         [](const std::string& path) {
             cv::Mat noise(1, 64 * 1024, CV_8UC1);
             cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
             write_bytes(path, std::string(reinterpret_cast<const char*>(noise.data), noise.total()));
         }},
        {"riff_header_only.avi",
         [](const std::string& path) { write_bytes(path, std::string("RIFF\xff\xff\xff\x7f" "AVI ", 12)); }},
    };
    for (const DamagedMovie& movie : cases)
        expect_survived("without_video", movie);
}
