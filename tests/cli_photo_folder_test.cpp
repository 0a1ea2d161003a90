// The built program run on a folder of photos from the command line: a time-lapse in
// the order a file manager shows the photos, at 30 frames per second, its outputs
// beside the folder and named after it, and what it says of photos it can't use.

#include "run_program.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int photo_count = 40;
const cv::Size photo_size{64, 48};

// Photo `i` (from 1) of the scene, named without leading zeros so that a plain sort
// puts IMG_10 before IMG_2 and only the natural one gives the scene's order.
std::string photo_name(int i)
{
    return "IMG_" + std::to_string(i) + ".png";
}

// The lines of `text` that mention `word`.
std::vector<std::string> lines_with(const std::string& text, const std::string& word)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(word) != std::string::npos)
            found.push_back(line);
    return found;
}

// Standard error less the note that the run goes on without a preview window.
std::string without_display_note(std::string err)
{
    const std::string note = "vornel: no display found; running without the preview window\n";
    if (err.rfind(note, 0) == 0)
        err.erase(0, note.size());
    return err;
}

// A work folder holding "night shots": the scene's frames as PNGs (losslessly, so
// that the run sees the very frames the reference compositor does), and a text file
// that is no photo.
struct PhotoFolderFixture {
    std::string dir;     // where the folder stands, and its outputs go
    std::string folder;  // dir + "/night shots"
    std::vector<cv::Mat> frames;

    explicit PhotoFolderFixture(const std::string& name) : dir(fresh_work_dir(name)), folder(dir + "/night shots")
    {
        fs::create_directory(folder);
        frames = moving_square_frames(photo_count, photo_size);
        for (int i = 1; i <= photo_count; ++i)
            EXPECT_TRUE(cv::imwrite(folder + "/" + photo_name(i), frames[i - 1]));
        write_file(folder + "/notes.txt", "taken from the balcony\n");
    }

    std::string video() const { return dir + "/night shots_vornel.mov"; }
    std::string still() const { return dir + "/night shots_vornel.jpg"; }
};

}  // namespace

// However the folder is named, the run reads its photos in natural order at 30 fps
// and writes FOLDER_vornel.mov and .jpg beside it, nothing inside it.
TEST(PhotoFolderRun, ReadsThePhotosInNaturalOrderAndWritesBesideTheFolder)
{
    struct Case {
        const char* label;
        std::string argument;  // "" for the fixture's folder as an absolute path
        bool from_parent;      // run in the folder's parent
    };
    const Case cases[] = {
        {"absolute path", "", false},
        {"trailing separator", "/", false},
        {"bare name from its parent", "night shots", true},
        {"bare name with a trailing separator", "night shots/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string work = std::string("cli_photo_folder_") + c.label;
        std::replace(work.begin(), work.end(), ' ', '_');
        const PhotoFolderFixture fixture(work);
        const std::set<std::string> photos_before = files_in(fixture.folder);
        const ExpectedRun expected = expected_run(fixture.frames, 30);
        ASSERT_GT(lines_in(expected.out), 10);

        ProgramOptions options;
        std::string argument = c.argument;
        if (c.from_parent)
            options.working_dir = fixture.dir;
        else
            argument = fixture.folder + argument;
        const ProgramResult run = run_program({argument}, options);

        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, expected.out);
        // One line for people: the outputs, named after the folder, and the photos kept.
        const std::string said = without_display_note(run.err);
        EXPECT_EQ(lines_in(said), 1) << run.err;
        EXPECT_NE(said.find("night shots_vornel.mov"), std::string::npos) << run.err;
        EXPECT_NE(said.find(" of 40 frames"), std::string::npos) << run.err;
        EXPECT_EQ(files_in(fixture.dir),
                  (std::set<std::string>{"night shots", "night shots_vornel.mov", "night shots_vornel.jpg"}));
        EXPECT_EQ(files_in(fixture.folder), photos_before);

        const VideoProbe video = probe_video(fixture.video());
        EXPECT_TRUE(video.readable);
        EXPECT_EQ(video.codec_tag, "mp4v");
        EXPECT_EQ(video.frames, lines_in(expected.out));
        EXPECT_EQ(video.frame_rate, "30/1");
        EXPECT_EQ(video.width, photo_size.width);
        EXPECT_EQ(video.height, photo_size.height);

        // In plain order the square would jump about; the frames would match other composites.
        const std::vector<cv::Mat> written = read_movie(fixture.video());
        ASSERT_EQ(written.size(), expected.written.size());
        for (std::size_t i = 0; i < written.size(); ++i)
            EXPECT_EQ(closest_image(written[i], expected.written), i) << "video frame " << i;
        std::vector<cv::Mat> earlier(expected.written.begin(), expected.written.end() - 1);
        EXPECT_TRUE(still_image_matches(fixture.still(), expected.still, earlier));
    }
}

// A photo cut short, as one copied off a card that was pulled out: that photo is
// left out with one warning that names it, and the time-lapse goes on without it.
TEST(PhotoFolderRun, DamagedPhotoIsSkippedWithOneWarningAndTheRunGoesOn)
{
    PhotoFolderFixture fixture("cli_photo_folder_damaged");
    // Photo 25 becomes a JPEG of its frame with its second half gone.
    const int damaged = 25;
    fs::remove(fixture.folder + "/" + photo_name(damaged));
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", fixture.frames[damaged - 1], jpeg));
    jpeg.resize(jpeg.size() / 2);
    write_file(fixture.folder + "/IMG_25.jpg", std::string(jpeg.begin(), jpeg.end()));

    std::vector<cv::Mat> readable = fixture.frames;
    readable.erase(readable.begin() + (damaged - 1));
    const ExpectedRun expected = expected_run(readable, 30);

    const ProgramResult run = run_program({fixture.folder});

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, expected.out);
    const std::string said = without_display_note(run.err);
    const std::vector<std::string> warnings = lines_with(said, "IMG_25.jpg");
    ASSERT_EQ(warnings.size(), 1u) << run.err;
    EXPECT_NE(warnings[0].find("cannot be read"), std::string::npos) << run.err;
    // That warning, and the line naming the outputs.
    EXPECT_EQ(lines_in(said), 2) << run.err;
    const VideoProbe video = probe_video(fixture.video());
    EXPECT_TRUE(video.readable);
    EXPECT_EQ(video.frames, lines_in(expected.out));
    EXPECT_EQ(video.frame_rate, "30/1");
    EXPECT_TRUE(still_image_matches(fixture.still(), expected.still, {}));
}

// A photo of another size makes no time-lapse: the run fails naming it and both
// sizes, writes nothing, and leaves the outputs of an earlier run as they were.
TEST(PhotoFolderRun, PhotoOfAnotherSizeFailsNamingItAndKeepsEarlierOutputs)
{
    PhotoFolderFixture fixture("cli_photo_folder_other_size");
    const ProgramResult first = run_program({fixture.folder});
    ASSERT_EQ(first.exit_status, 0) << first.err;
    const std::string video_before = read_file(fixture.video());
    const std::string still_before = read_file(fixture.still());
    ASSERT_FALSE(video_before.empty());

    // Past the start frames, so that the run has begun writing when it meets it.
    cv::Mat larger;
    cv::resize(fixture.frames[29], larger, cv::Size(80, 60));
    ASSERT_TRUE(cv::imwrite(fixture.folder + "/" + photo_name(30), larger));
    const std::set<std::string> photos_before = files_in(fixture.folder);

    const ProgramResult run = run_program({fixture.folder});

    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(lines_in(without_display_note(run.err)), 1) << run.err;
    EXPECT_NE(run.err.find("IMG_30.png"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("80x60"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("64x48"), std::string::npos) << run.err;
    EXPECT_EQ(files_in(fixture.dir),
              (std::set<std::string>{"night shots", "night shots_vornel.mov", "night shots_vornel.jpg"}));
    EXPECT_EQ(files_in(fixture.folder), photos_before);
    EXPECT_TRUE(read_file(fixture.video()) == video_before) << "the earlier trail video changed";
    EXPECT_TRUE(read_file(fixture.still()) == still_before) << "the earlier still image changed";
}

// Folders that can't make a run: status 1, one line saying what the folder holds,
// and nothing written beside it.
TEST(PhotoFolderRun, FolderWithoutEnoughPhotosIsRefusedSayingWhatItFound)
{
    struct Case {
        const char* label;
        int photos;
        const char* said;  // what the message must hold
    };
    const Case cases[] = {
        {"empty", 0, "no JPEG, PNG or TIFF images"},
        {"ten photos", 10, "only 10 images"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = fresh_work_dir(std::string("cli_photo_folder_few_") + std::to_string(c.photos));
        const std::string folder = dir + "/few photos";
        fs::create_directory(folder);
        const std::vector<cv::Mat> frames = moving_square_frames(std::max(c.photos, 1), photo_size);
        for (int i = 1; i <= c.photos; ++i)
            ASSERT_TRUE(cv::imwrite(folder + "/" + photo_name(i), frames[i - 1]));
        write_file(folder + "/notes.txt", "not a photo\n");

        const ProgramResult run = run_program({folder});

        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_EQ(run.out, "ERROR\n\n");  // as for any source without a first frame
        EXPECT_EQ(lines_in(without_display_note(run.err)), 1) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("few photos"), std::string::npos) << run.err;
        EXPECT_EQ(files_in(dir), std::set<std::string>{"few photos"});
    }
}
