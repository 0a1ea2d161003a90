#include "trail_run.hpp"

#include "frame_pipeline.hpp"
#include "movie_reader.hpp"
#include "movie_source.hpp"
#include "photo_folder.hpp"
#include "output_files.hpp"
#include "platform.hpp"
#include "preview_fit.hpp"
#include "run_messages.hpp"
#include "text_format.hpp"
#include "trail_compositor.hpp"
#include "trail_video_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

namespace fs = std::filesystem;

namespace {

// OpenCV and FFmpeg print their own diagnostics on stderr; the run says what went
// wrong itself, so theirs stay quiet unless the user asked for them.
void quiet_video_libraries()
{
    if (!std::getenv("OPENCV_LOG_LEVEL"))
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // Read by OpenCV when it first starts FFmpeg; below every FFmpeg message level.
    if (!std::getenv("OPENCV_FFMPEG_DEBUG"))
        set_environment_default("OPENCV_FFMPEG_LOGLEVEL", "-8");
}

// A camera's frames come through OpenCV; a movie file's through FFmpeg's libraries,
// whose decoder then takes only the threads it can use.
struct SourceReader {
    cv::VideoCapture camera;
    std::optional<MovieReader> movie;

    bool is_open() const { return movie ? movie->is_open() : camera.isOpened(); }
    bool read(cv::Mat& frame) { return movie ? movie->read(frame) : camera.read(frame); }
    void release()
    {
        camera.release();
        movie.reset();
    }
};

// Opens the source, a camera or a movie file. Returns its frame rate, and puts its
// stated length into `progress`.
double open_source(SourceReader& cap, const MovieSource& source, RunProgress& progress)
{
    double library_rate = 0, stated_frames = 0;
    if (source.is_camera()) {
        cap.camera.open(source.camera, cv::CAP_ANY);
        library_rate = cap.camera.get(cv::CAP_PROP_FPS);
        stated_frames = cap.camera.get(cv::CAP_PROP_FRAME_COUNT);
    } else if (!source.name.empty()) {
        cap.movie.emplace(source.library_name, cv::getNumberOfCPUs());
        library_rate = cap.movie->frame_rate();
        stated_frames = cap.movie->stated_frames();
    }
    double frame = stated_frame_rate(source, library_rate);
    if (!std::isfinite(frame) || frame <= 0 || frame > highest_rate)
        frame = fallback_rate;
    if (std::isfinite(stated_frames) && stated_frames > frames_needed - 1 && stated_frames < 1e9)
        progress.stated_frames = int(stated_frames);
    return frame;
}

// FFmpeg's scaler writes past the end of OpenCV's frame buffer for frames two or
// three pixels wide (a heap corruption inside VideoWriter::write), so they never
// reach it; one pixel wide or high the writer refuses on its own.
bool writer_mishandles(cv::Size size)
{
    return size.width < 4 || size.height < 2;
}

// Reads the probe frame and returns its size.
cv::Size read_probe(SourceReader& cap, const MovieSource& source)
{
    cv::Mat probe;
    if (!cap.is_open() || !cap.read(probe))
        throw NoFirstFrame(no_first_frame(source, cap.is_open()));
    if (writer_mishandles(probe.size()))
        throw too_small_for_encoder(source, probe.size());
    return probe.size();
}

void refuse_directories(const OutputNames& names)
{
    std::error_code ec;
    for (const auto& [path, what] : {std::pair{names.filenameh, "trail video"}, std::pair{names.filenamej, "still image"}})
        if (fs::is_directory(utf8_path(path), ec))
            throw directory_in_the_way(path, what);
}

// Opens the trail video's writer on `path` at the rate `frame`, or at the fallback
// rate where the encoder can't express that one (0.001, 123.456789).
TrailVideoWriter open_writer(const std::string& path, double frame, cv::Size size, TrailVideoKind kind,
                             const MovieSource& source)
{
    try {
        return TrailVideoWriter(path, frame, size, 0, kind);
    } catch (const VideoWriteError& refusal) {
        throw encoder_refuses(source, size, frame, kind, refusal.what());
    }
}

// A folder's photos stand in for a movie: the first is the probe frame, the folder's
// count its stated length. Where it can't be read at all, the run has no first frame.
cv::Size open_photos(std::optional<PhotoFolder>& photos, const MovieSource& source, double& frame,
                     RunProgress& progress)
{
    try {
        photos.emplace(source);
    } catch (const RunFailure& failure) {
        throw NoFirstFrame(failure);
    }
    frame = photos->frame_rate();
    progress.stated_frames = photos->photo_count();
    cv::Mat probe;
    if (!photos->read(probe))
        throw NoFirstFrame(no_first_frame(source, true));
    if (writer_mishandles(probe.size()))
        throw too_small_for_encoder(source, probe.size());
    photos->recycle(std::move(probe));
    return photos->size();
}

// Where a photo of another size ended a folder's frames, the run fails naming it.
void refuse_size_change(const std::optional<PhotoFolder>& photos, const MovieSource& source)
{
    if (photos && photos->size_change()) {
        const PhotoSizeChange& change = *photos->size_change();
        throw photo_size_differs(source, change.photo, change.size, change.new_size);
    }
}

// The frame a run could not start with: the source ended, or its frames changed size,
// at frame `frame_number` (the probe frame is 1).
RunFailure no_start_frame(const ReadStage& reader, const std::optional<PhotoFolder>& photos,
                          const MovieSource& source, cv::Size size, int frame_number)
{
    refuse_size_change(photos, source);
    if (!reader.changed_size().empty())
        return size_changes_at_start(source, size, reader.changed_size(), frame_number);
    return too_short(source, frame_number - 1, frames_needed);
}

// Gives the sixteen start frames to the compositor as the reader decodes them, each
// summed while the next is decoded, then reads the first loop frame, which it returns:
// a source too short for a run is known before the loop.
cv::Mat start_compositor(TrailCompositor& compositor, ReadStage& reader, const std::optional<PhotoFolder>& photos,
                         const MovieSource& source, cv::Size size, RunObserver& observer,
                         const RunProgress& progress)
{
    try {
        for (int i = 0; i < start_frames; ++i) {
            cv::Mat frame;
            if (!reader.next(frame))
                throw no_start_frame(reader, photos, source, size, 2 + i);
            compositor.add_start_frame(frame);  // the history holds it from now on
            observer.frame_done(progress);
            // A stop waits for the loop, where both files can be finished.
            if (observer.request() == RunRequest::abandon)
                throw RunAbandoned();
        }
        cv::Mat im;
        if (!reader.next(im))
            throw no_start_frame(reader, photos, source, size, 2 + start_frames);
        return im;
    } catch (const std::bad_alloc&) {
        throw out_of_memory(source, size);
    } catch (const cv::Exception& failure) {
        if (failure.code != cv::Error::StsNoMem)
            throw;
        throw out_of_memory(source, size);
    }
}

// What the preview is handed of a kept composite: the composite itself where it fits
// whole, else its copy scaled into `fitted`.
const cv::Mat& preview_frame(const cv::Mat& im_sub, cv::Size drawn, cv::Mat& fitted)
{
    if (drawn == im_sub.size())
        return im_sub;
    fit_composite(im_sub, drawn, fitted);
    return fitted;
}

// Writes the still image; false where it could not be.
bool write_still(const std::string& path, const cv::Mat& im_sub)
{
    try {
        return write_image(path, im_sub);
    } catch (const cv::Exception&) {
        return false;
    }
}

// Both files are checked, then put in place: the still image first, so that the
// video's appearance means both are complete.
void put_in_place(PendingOutput& video_file, int frames_written, PendingOutput& still_file, bool still_written,
                  cv::Size still_size)
{
    if (const auto shortfall = video_shortfall(video_file, frames_written))
        throw not_written(video_file.final_path(), "trail video", *shortfall);
    if (const auto shortfall = still_shortfall(still_file, still_written, still_size))
        throw not_written(still_file.final_path(), "still image", *shortfall);
    still_file.put_in_place();
    video_file.put_in_place();
}

// Whether the source ended early: its frames changed size, or it gave fewer than it
// stated (give or take a hundredth: stated lengths are estimates).
bool ended_before_stated_length(const RunReport& report, cv::Size changed_size)
{
    const RunProgress& progress = report.progress;
    return !report.stopped_early
           && (!changed_size.empty()
               || progress.movie_frames() < progress.stated_frames - std::max(2, progress.stated_frames / 100));
}

// What the user should hear of a run that produced its outputs. `changed_size`: the
// size the frames changed to, `seconds` into the movie, where they did.
void add_warnings(RunReport& report, const MovieSource& source, cv::Size size, cv::Size changed_size,
                  double seconds)
{
    const RunProgress& progress = report.progress;
    if (!changed_size.empty())
        report.warnings.push_back(size_changes_warning(source, size, changed_size, seconds));
    // A change of frame size, said already, is where such a movie ends.
    if (report.ended_before_stated_length && report.warnings.empty())
        report.warnings.push_back(ended_early_warning(source, progress.seconds_read(), progress.stated_seconds()));
    if (progress.frames_kept == 0)
        report.warnings.push_back(nothing_kept_warning(source));
    // The encoder takes even sizes only: the writer drops an odd last column or row.
    const cv::Size video_size(size.width & ~1, size.height & ~1);
    if (video_size != size)
        report.warnings.push_back(trimmed_warning(report.video, video_size, size));
}

}  // namespace

int RunProgress::percent_done() const
{
    if (stated_frames <= 0)
        return -1;
    return int(100LL * std::min(movie_frames(), stated_frames) / stated_frames);
}

double RunProgress::seconds_left(double elapsed_seconds) const
{
    const int done = std::min(movie_frames(), stated_frames);
    // A second of frames makes a fair measure of the pace; fewer tell little.
    if (stated_frames <= 0 || done <= 0 || elapsed_seconds < 1)
        return -1;
    return std::ceil(elapsed_seconds * (stated_frames - done) / done);
}

std::string progress_line(int count, double frame_rate, double activity)
{
    const auto seconds = static_cast<long long>(count / frame_rate);
    return std::to_string(seconds) + " " + shortest_decimal(activity) + "\n";
}

RunReport vornel(const std::string& filename, const RunOptions& options, RunObserver& observer)
{
    RunReport report;
    RunProgress& progress = report.progress;

    // 0. Only the run's own messages reach the terminal.
    quiet_video_libraries();

    // 1. The source, formed once: what it is, how messages name it, its outputs' names.
    //    Open it, and read its frame rate and stated length.
    const MovieSource source = movie_source(filename);
    SourceReader cap;
    std::optional<PhotoFolder> photos;
    double frame = fallback_rate;
    cv::Size size;
    if (source.is_photo_folder()) {
        // 2. The folder's first readable photo shows that it holds frames, and their size.
        size = open_photos(photos, source, frame, progress);
    } else {
        frame = open_source(cap, source, progress);
        // 2. The probe frame shows that the source can be decoded at all, and its size.
        size = read_probe(cap, source);
    }

    // 3. Open the writer on a temporary of the video beside the source, so that a
    //    refusal comes before any work. Nothing appears under the outputs' names
    //    until both are complete.
    OutputNames names = source.outputs;
    if (options.video_kind == TrailVideoKind::h264_mp4)
        names.filenameh = names.filenamem;
    report.video = names.filenameh;
    report.filenamej = names.filenamej;
    refuse_directories(names);
    PendingOutput video_file(names.filenameh);
    PendingOutput still_file(names.filenamej);
    TrailVideoWriter video = open_writer(video_file.path(), frame, size, options.video_kind, source);
    frame = video.rate();
    video_file.hide();
    still_file.hide();
    progress.frame_rate = frame;
    observer.started();

    // 4. The reader starts decoding; its first sixteen frames form the first
    //    background, and the next is the first loop frame. The encoder waits behind.
    const cv::Size preview_size = options.show_kept ? fitted_size(size, options.preview_room) : cv::Size();
    TrailCompositor compositor;
    FrameRead read = [&cap](cv::Mat& frame) { return cap.read(frame); };
    if (photos)
        read = [&photos](cv::Mat& frame) {
            photos->recycle(std::move(frame));
            return photos->read(frame);
        };
    ReadStage reader(std::move(read), size);
    EncodeStage encoder(video);
    cv::Mat im = start_compositor(compositor, reader, photos, source, size, observer, progress);

    // 5. Compose every further frame; keep those with enough activity. The reader
    //    decodes the next frames and the encoder encodes the last kept ones meanwhile.
    cv::Mat im_sub;
    cv::Mat fitted;  // the preview's scaled copy, its storage reused
    PreviewPace pace(cv::getNumberOfCPUs());
    cv::Mat last_kept;             // the latest kept composite, the trail since
    bool last_kept_shown = true;   // whether the preview was handed it
    int count = 0;
    try {
        for (;;) {
            // One more pass: compose the frame in hand.
            ++count;
            const Composite composite = compositor.compose(im);
            im_sub = composite.im_sub;
            progress.frames_read = count;
            progress.activity = composite.activity;
            progress.kept = keeps(composite.activity);

            // A kept frame is reported, handed to the encoder and the preview (each
            // takes its own copy before returning), and committed: the frame enters
            // the history, and the one that left it is the frame to give back. A
            // reader that stops reading (`vornel x | head -2`) abandons the run: its
            // partial outputs must not replace earlier whole ones.
            if (progress.kept) {
                ++progress.frames_kept;
                if (!observer.kept(progress, progress_line(count, frame, composite.activity)))
                    throw OutputClosed();
                encoder.write(im_sub);
                last_kept = im_sub;  // unchanged while it is the trail
                last_kept_shown = false;
                if (options.show_kept && pace.due(PreviewPace::Clock::now())) {
                    const auto began = PreviewPace::Clock::now();
                    const cv::Mat& shown = preview_frame(im_sub, preview_size, fitted);
                    pace.fitted(began, PreviewPace::Clock::now());
                    observer.show_kept(shown);
                    last_kept_shown = true;
                }
                im = compositor.accept(im, im_sub);
            }
            reader.recycle(std::move(im));
            observer.frame_done(progress);

            // The observer may abandon the run (the temporaries go as the stack
            // unwinds), or stop it as Esc does (a signal, the chooser's Stop).
            const RunRequest request = observer.request();
            if (request == RunRequest::abandon)
                throw RunAbandoned();
            if (request == RunRequest::stop) {
                report.stopped_early = true;
                break;
            }

            // The next frame, until the source ends or its frames change size.
            if (!reader.next(im))
                break;
        }
        // The reader lets go of the source, and every kept composite is in the file,
        // its index written, before the still image is.
        reader.stop();
        refuse_size_change(photos, source);  // a time-lapse of two sizes is no movie
        encoder.finish();
    } catch (const VideoWriteError& failure) {
        throw not_written(names.filenameh, "trail video", failure.what());
    } catch (const cv::Exception& failure) {
        // A frame the run can't take: the temporaries go with the run.
        if (failure.code == cv::Error::StsNoMem)
            throw out_of_memory(source, size);
        throw frame_not_processed(source, 1 + start_frames + count, failure.err);
    }
    const cv::Size changed_size = reader.changed_size();  // where the frames change size, the run ends
    // A folder's skipped photos are said one by one, and shorten nothing.
    report.ended_before_stated_length = !photos && ended_before_stated_length(report, changed_size);
    if (photos)
        report.warnings = photos->warnings();

    // The preview ends on the latest kept composite, whatever its pace left out.
    if (options.show_kept && !last_kept_shown)
        observer.show_kept(preview_frame(last_kept, preview_size, fitted));
    last_kept.release();

    // 6. The last composite, kept or not, becomes the still image; the compositor's
    //    other images, the history among them, are let go first.
    compositor.release();
    const bool still_written = write_still(still_file.path(), im_sub);

    // 7. Release the source.
    cap.release();
    photos.reset();

    // 8. Both files are checked and put in place, and the report is completed.
    put_in_place(video_file, progress.frames_kept, still_file, still_written, im_sub.size());
    add_warnings(report, source, size, changed_size, progress.seconds_read());
    return report;
}
