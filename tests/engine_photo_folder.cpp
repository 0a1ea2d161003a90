// A folder of photos read as a movie: the photos in a file manager's order, damaged
// ones skipped with a warning each, one of another size ending the frames, folders
// too small for a run refused, large photos scaled to fit, and the same frames in the
// same order however many threads decode them.

#include "photo_folder.hpp"
#include "run_messages.hpp"
#include "test_checks.hpp"
#include "test_movies.hpp"
#include "text_format.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A photo of its own for each index: smooth shades, as photos have, and the index
// written in them, so that a JPEG of it is nearer to it than to any other.
cv::Mat photo(int index, cv::Size size = {96, 64})
{
    cv::Mat image(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < size.width; ++x)
            row[x] = cv::Vec3b(uchar((x * 255 / size.width + index * 11) % 200), uchar((y * 255 / size.height + index * 29) % 200),
                               uchar((index * 53) % 200));
    }
    cv::putText(image, std::to_string(index), {4, std::min(size.height - 4, 40)}, cv::FONT_HERSHEY_SIMPLEX, 1.0,
                cv::Scalar::all(255), 2);
    return image;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The photo file's bytes, in the format its name's extension says, in any case.
std::string encoded(const std::string& name, const cv::Mat& image)
{
    std::string extension = lower(fs::path(name).extension().string());
    if (extension == ".jpeg")
        extension = ".jpg";
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes)) << name;
    return std::string(bytes.begin(), bytes.end());
}

// prefix, number, extension: "p12.jpg".
std::string numbered(std::string name, int number, const std::string& extension)
{
    name += std::to_string(number);
    name += extension;
    return name;
}

void write_photo(const std::string& folder, const std::string& name, const cv::Mat& image)
{
    write_file(folder + "/" + name, encoded(name, image));
}

// A folder of its own for one test, its name with a space and letters beyond ASCII.
std::string photo_folder(const std::string& test)
{
    const std::string folder = fresh_work_dir("engine_photo_folder_" + test) + "/Nacht über Ñandú";
    fs::create_directory(folder);
    return folder;
}

bool lossless(const std::string& name)
{
    const std::string extension = lower(fs::path(name).extension().string());
    return extension == ".png" || extension == ".tif" || extension == ".tiff";
}

// `frame` was made from `expected`, the photo `index` of `photos`: the same to the
// bit from a lossless file, else nearer to it than to any other, and close.
void expect_photo(const cv::Mat& frame, const std::vector<cv::Mat>& photos, std::size_t index, const std::string& name)
{
    SCOPED_TRACE(name);
    ASSERT_EQ(frame.size(), photos[index].size());
    ASSERT_EQ(frame.type(), CV_8UC3);
    if (lossless(name)) {
        EXPECT_TRUE(same_image(frame, photos[index]));
        return;
    }
    EXPECT_EQ(closest_image(frame, photos), index);
    cv::Mat difference;
    cv::absdiff(frame, photos[index], difference);
    EXPECT_LT(cv::mean(difference)[0], 8.0);  // JPEG's loss at its default quality
}

// Every frame the folder gives, each copied and handed back as the run does.
std::vector<cv::Mat> read_all(PhotoFolder& folder)
{
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    while (folder.read(frame)) {
        frames.push_back(frame.clone());
        folder.recycle(std::move(frame));
    }
    return frames;
}

std::string failure_of(const MovieSource& source)
{
    try {
        PhotoFolder folder(source);
    } catch (const RunFailure& failure) {
        return failure.what();
    }
    return "no failure";
}

TEST(PhotoNames, PhotosByTheirExtensionInAnyCase)
{
    const struct {
        const char* name;
        bool photo;
    } cases[] = {
        {"a.jpg", true},    {"a.JPG", true},     {"a.jpeg", true},   {"a.JPEG", true},  {"a.Png", true},
        {"a.tif", true},    {"a.TIFF", true},    {"a b.c.jpg", true}, {"a.gif", false}, {"a.jpg.txt", false},
        {"a.jpe", false},   {"a.webp", false},   {"jpg", false},     {"a.", false},     {"", false},
        // Hidden files: what macOS leaves beside each photo copied to a card is no photo.
        {".jpg", false},    {"._IMG_0001.JPG", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_photo_name(c.name), c.photo) << '"' << c.name << '"';
}

TEST(PhotoNames, NaturalOrder)
{
    // Each pair in order; never the other way round.
    const std::pair<const char*, const char*> ordered[] = {
        {"IMG_2.jpg", "IMG_10.jpg"},
        {"IMG_9.jpg", "IMG_0010.jpg"},
        {"img_2.jpg", "IMG_3.jpg"},
        {"IMG_3.jpg", "img_4.jpg"},
        {"photo 2.jpg", "photo 10.jpg"},
        {"x2y9.jpg", "x2y10.jpg"},
        {"x10y1.jpg", "x11y0.jpg"},
        {"a.jpg", "a1.jpg"},
        {"a.jpg", "B.jpg"},
        {"2.jpg", "a.jpg"},
        // Numbers beyond any integer type still compare by their value.
        {"x99999999999999999999998.jpg", "x99999999999999999999999.jpg"},
        {"x9999999999999999999999.jpg", "x10000000000000000000000.jpg"},
        // Alike but for zeros or case: by their bytes, so that the order is total.
        {"IMG_02.jpg", "IMG_2.jpg"},
        {"IMG_2.jpg", "img_2.jpg"},
    };
    for (const auto& [first, second] : ordered) {
        EXPECT_TRUE(natural_less(first, second)) << first << " before " << second;
        EXPECT_FALSE(natural_less(second, first)) << first << " before " << second;
    }
    EXPECT_FALSE(natural_less("IMG_1.jpg", "IMG_1.jpg"));

    std::vector<std::string> names = {"IMG_10.jpg", "img_1.jpg", "IMG_100.jpg", "IMG_9.jpg", "IMG_2.jpg", "IMG_010.jpg"};
    std::sort(names.begin(), names.end(), natural_less);
    EXPECT_EQ(names, (std::vector<std::string>{"img_1.jpg", "IMG_2.jpg", "IMG_9.jpg", "IMG_010.jpg", "IMG_10.jpg",
                                               "IMG_100.jpg"}));
}

// The frames are the folder's photos in natural order, whatever their format and the
// case of their names; other files and sub-folders are no frames, and no warning.
TEST(PhotoFolder, ReadsThePhotosInNaturalOrder)
{
    const std::string folder = photo_folder("order");
    std::vector<std::string> names;
    std::vector<cv::Mat> photos;
    for (int i = 0; i < 20; ++i) {
        const std::string extension = i == 4 ? ".png" : i == 9 ? ".TIFF" : i == 13 ? ".tif" : i == 6 ? ".JPEG"
                                                                                       : i % 3 ? ".jpg" : ".JPG";
        names.push_back(numbered(i % 2 ? "img_" : "IMG_", i + 1, extension));
        photos.push_back(photo(i));
        write_photo(folder, names.back(), photos.back());
    }
    write_file(folder + "/notes.txt", "clear sky, 5 s between shots\n");
    write_file(folder + "/IMG_5.jpg.txt", "not a photo\n");
    write_file(folder + "/._IMG_1.jpg", "what macOS keeps of a file's attributes");
    fs::create_directory(folder + "/IMG_100.jpg");
    write_photo(folder + "/IMG_100.jpg", "IMG_101.jpg", photo(99));
    std::vector<std::string> plain_order = names;
    std::sort(plain_order.begin(), plain_order.end());
    ASSERT_NE(plain_order, names) << "the names must sort otherwise by their bytes";

    const MovieSource source = movie_source(folder);
    EXPECT_EQ(photo_names(source), names);
    PhotoFolder photo_folder(source);
    EXPECT_EQ(photo_folder.photo_count(), 20);
    EXPECT_EQ(photo_folder.frame_rate(), 30);
    EXPECT_EQ(photo_folder.size(), photos[0].size());
    const std::vector<cv::Mat> frames = read_all(photo_folder);
    ASSERT_EQ(frames.size(), names.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        expect_photo(frames[i], photos, i, names[i]);
    EXPECT_TRUE(photo_folder.warnings().empty()) << photo_folder.warnings().front();
    EXPECT_FALSE(photo_folder.size_change());
    cv::Mat frame;
    EXPECT_FALSE(photo_folder.read(frame)) << "the end stays the end";
}

// A folder is a source of its own kind: shown as a folder, its outputs beside it.
TEST(PhotoFolder, IsNamedAfterItselfBesideItself)
{
    const std::string folder = photo_folder("names");
    const std::string parent = fs::path(folder).parent_path().string();
    for (const std::string& name : {folder, folder + "/"}) {
        SCOPED_TRACE(name);
        const MovieSource source = movie_source(name);
        EXPECT_TRUE(source.is_photo_folder());
        EXPECT_FALSE(source.is_camera());
        EXPECT_EQ(source.shown, folder + "/");
        EXPECT_EQ(source.outputs.filenameh, parent + "/Nacht über Ñandú_vornel.mov");
        EXPECT_EQ(source.outputs.filenamej, parent + "/Nacht über Ñandú_vornel.jpg");
    }
    // Given as ".", from inside it, it is named after the folder it is.
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    const MovieSource here = movie_source(".");
    fs::current_path(before);
    EXPECT_TRUE(here.is_photo_folder());
    EXPECT_EQ(here.shown, "./");
    EXPECT_EQ(here.outputs.filenameh, parent + "/Nacht über Ñandú_vornel.mov");

    write_file(folder + "/clip.mp4", "");
    EXPECT_FALSE(movie_source(folder + "/clip.mp4").is_photo_folder());
}

// What a card copied in haste holds: photos that are no photos, cut short, or whose
// end never came. Each is left out with a warning naming it, in order, the decoder's
// own complaints never printed; the first photo that reads sets the size.
TEST(PhotoFolder, SkipsDamagedPhotosWithAWarningEach)
{
    const std::string folder = photo_folder("damaged");
    std::vector<std::string> names;
    std::vector<cv::Mat> photos;
    for (int i = 0; i < 22; ++i) {
        names.push_back(numbered("p", i + 1, i == 11 ? ".png" : ".jpg"));
        photos.push_back(photo(i));
        std::string bytes = encoded(names.back(), photos.back());
        if (i == 0)
            bytes = "not a photo at all";
        else if (i == 5 || i == 11)
            bytes.resize(bytes.size() / 2);  // half copied
        else if (i == 15)
            std::fill(bytes.begin() + std::ptrdiff_t(bytes.size() / 2), bytes.end(), '\0');  // space kept, never filled
        write_file(folder + "/" + names.back(), bytes);
    }
    const MovieSource source = movie_source(folder);
    testing::internal::CaptureStderr();
    PhotoFolder photo_folder(source);
    const std::vector<cv::Mat> frames = read_all(photo_folder);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");

    const std::vector<std::size_t> damaged = {0, 5, 11, 15};
    std::vector<std::size_t> whole;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (std::find(damaged.begin(), damaged.end(), i) == damaged.end())
            whole.push_back(i);
    ASSERT_EQ(frames.size(), whole.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        expect_photo(frames[i], photos, whole[i], names[whole[i]]);

    const std::vector<std::string> warnings = photo_folder.warnings();
    ASSERT_EQ(warnings.size(), damaged.size());
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        const std::string& name = names[damaged[i]];
        EXPECT_EQ(warnings[i].rfind(source.shown + name + ": cannot be read: ", 0), 0u) << warnings[i];
        EXPECT_NE(warnings[i].find("; the run goes on without it"), std::string::npos) << warnings[i];
        EXPECT_EQ(warnings[i].find('\n'), std::string::npos) << warnings[i];
    }
    EXPECT_NE(warnings[0].find("damaged, or not a JPEG, PNG or TIFF image"), std::string::npos) << warnings[0];
    for (const std::size_t i : {1, 2, 3})
        EXPECT_NE(warnings[i].find("ends before its picture does"), std::string::npos) << warnings[i];
}

// Photos of one size are a movie; one of another size (a portrait among landscapes)
// ends it, and the caller can say which photo and both sizes.
TEST(PhotoFolder, APhotoOfAnotherSizeEndsTheFrames)
{
    const std::string folder = photo_folder("size_change");
    std::vector<cv::Mat> photos;
    for (int i = 0; i < 24; ++i) {
        photos.push_back(photo(i, i == 12 ? cv::Size(64, 96) : cv::Size(96, 64)));
        write_photo(folder, numbered("p", i + 1, ".png"), photos.back());
    }
    const MovieSource source = movie_source(folder);
    PhotoFolder photo_folder(source);
    const std::vector<cv::Mat> frames = read_all(photo_folder);
    ASSERT_EQ(frames.size(), 12u);
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(same_image(frames[i], photos[i])) << i;
    ASSERT_TRUE(photo_folder.size_change());
    const PhotoSizeChange change = *photo_folder.size_change();
    EXPECT_EQ(change.photo, "p13.png");
    EXPECT_EQ(change.size, cv::Size(96, 64));
    EXPECT_EQ(change.new_size, cv::Size(64, 96));
    EXPECT_EQ(std::string(photo_size_differs(source, change.photo, change.size, change.new_size).what()),
              source.shown + "p13.png: 64x96, where the photos before it are 96x64; a run needs photos of one size");
    cv::Mat frame;
    EXPECT_FALSE(photo_folder.read(frame)) << "the photos after it are never read";
}

// A run needs eighteen frames; a folder that can't give them says what it found.
TEST(PhotoFolder, RefusesFoldersWithTooFewPhotos)
{
    const struct {
        int photos;
        bool readable;
        const char* message;  // after the folder's name
    } cases[] = {
        {0, true, ": no JPEG, PNG or TIFF images in it"},
        {1, true, ": only 1 image; a run needs at least 18"},
        {10, true, ": only 10 images; a run needs at least 18"},
        {17, true, ": only 17 images; a run needs at least 18"},
        {18, false, ": none of its 18 images can be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photos);
        const std::string folder = photo_folder("too_few_" + std::to_string(c.photos));
        write_file(folder + "/notes.txt", "no photo\n");
        fs::create_directory(folder + "/sub");
        write_photo(folder + "/sub", "IMG_1.jpg", photo(1));
        for (int i = 0; i < c.photos; ++i) {
            const std::string name = numbered("IMG_", i, ".jpg");
            write_file(folder + "/" + name, c.readable ? encoded(name, photo(i)) : "garbage");
        }
        const MovieSource source = movie_source(folder);
        EXPECT_EQ(failure_of(source), source.shown + c.message);
    }
    // A folder that no longer exists, or can't be listed.
    const std::string gone = photo_folder("gone");
    MovieSource source = movie_source(gone);
    fs::remove(gone);
    EXPECT_EQ(failure_of(source).rfind(source.shown + ": its files cannot be listed: ", 0), 0u) << failure_of(source);
}

// Photos larger than 4K are scaled to fit it, all alike, with one warning.
TEST(PhotoFolder, ScalesLargePhotosToFitWithAWarning)
{
    const struct {
        cv::Size size;
        cv::Size scaled;
    } cases[] = {
        {{7700, 300}, {3840, 150}},
        {{300, 4320}, {150, 2160}},
        {{3840, 2160}, {3840, 2160}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(size_text(c.size));
        const std::string folder = photo_folder("scaled_" + size_text(c.size));
        // One photo over and over: what matters here is its scale, and such photos are slow to make.
        const cv::Mat original = photo(7, c.size);
        const std::string bytes = encoded("p.png", original);
        for (int i = 0; i < 18; ++i)
            write_file(folder + "/" + numbered("p", i, ".png"), bytes);
        const MovieSource source = movie_source(folder);
        PhotoFolder photo_folder(source);
        EXPECT_EQ(photo_folder.photo_size(), c.size);
        EXPECT_EQ(photo_folder.size(), c.scaled);
        const std::vector<cv::Mat> frames = read_all(photo_folder);
        ASSERT_EQ(frames.size(), 18u);
        cv::Mat expected;
        cv::resize(original, expected, c.scaled, 0, 0, cv::INTER_AREA);
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(same_image(frames[i], expected)) << i;
        if (c.scaled == c.size) {
            EXPECT_TRUE(photo_folder.warnings().empty());
            continue;
        }
        EXPECT_EQ(photo_folder.warnings(),
                  std::vector<std::string>{source.shown + ": photos of " + size_text(c.size) + " are scaled down to "
                                           + size_text(c.scaled) + ", to fit within 3840x2160"});
    }
}

// A phone's photo held sideways is stored as taken, with an EXIF orientation that says
// how to turn it: it is read turned, as imread reads it.
TEST(PhotoFolder, TurnsPhotosAsTheirExifOrientationSays)
{
    const std::string folder = photo_folder("orientation");
    // An APP1 segment whose one tag, Orientation, is 6: turn 90 degrees clockwise.
    const std::string exif("\xFF\xE1\x00\x22" "Exif\0\0" "MM\x00\x2A\x00\x00\x00\x08"
                           "\x00\x01" "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00" "\x00\x00\x00\x00",
                           36);
    std::vector<std::string> paths;
    for (int i = 0; i < 18; ++i) {
        std::string bytes = encoded("p.jpg", photo(i));
        bytes.insert(2, exif);  // after the start-of-image marker
        paths.push_back(folder + "/" + numbered("IMG_", i, ".jpg"));
        write_file(paths.back(), bytes);
    }
    PhotoFolder photo_folder(movie_source(folder));
    EXPECT_EQ(photo_folder.size(), cv::Size(64, 96));
    const std::vector<cv::Mat> frames = read_all(photo_folder);
    ASSERT_EQ(frames.size(), paths.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(same_image(frames[i], cv::imread(paths[i], cv::IMREAD_COLOR))) << paths[i];
}

// However many threads decode the photos, and whether or not frames are handed back
// to decode into, the frames are the same, in the same order; and a reader that stops
// early stops them all.
TEST(PhotoFolder, DecodesInParallelAsOneAtATime)
{
    const std::string folder = photo_folder("parallel");
    for (int i = 0; i < 60; ++i)
        write_photo(folder, numbered("DSC", 1000 + i, ".jpg"), photo(i, {320, 240}));
    const MovieSource source = movie_source(folder);

    PhotoFolder one(source, 1);
    EXPECT_EQ(one.workers(), 1);
    std::vector<cv::Mat> alone;
    cv::Mat frame;
    while (one.read(frame))
        alone.push_back(frame);  // never handed back: fresh storage each time
    ASSERT_EQ(alone.size(), 60u);

    for (const int workers : {2, 8, 0}) {
        SCOPED_TRACE(workers);
        PhotoFolder many(source, workers);
        const std::vector<cv::Mat> frames = read_all(many);
        ASSERT_EQ(frames.size(), alone.size());
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(same_image(frames[i], alone[i])) << i;
    }
    for (std::size_t i = 1; i < alone.size(); ++i)
        EXPECT_NE(alone[i].data, alone[i - 1].data) << "each frame not handed back is the caller's own";

    {
        SCOPED_TRACE("stopped after three frames");
        PhotoFolder stopped(source, 8);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(stopped.read(frame));
        EXPECT_TRUE(same_image(frame, alone[2]));
        stopped.stop();
        EXPECT_FALSE(stopped.read(frame));
        stopped.stop();
    }
    {
        SCOPED_TRACE("let go of after one frame");
        PhotoFolder left(source, 8);
        ASSERT_TRUE(left.read(frame));
    }
}

}  // namespace
