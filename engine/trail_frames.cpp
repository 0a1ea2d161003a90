#include "trail_frames.hpp"

#include "frame_pipeline.hpp"
#include "platform.hpp"
#include "text_format.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Recent frames kept for steps and returns: 16 at 1080p, 5 at 2160p.
constexpr double cache_bytes = 128e6;
constexpr std::size_t most_cached = 16;
// A step back decodes this many frames ending at the one asked for, at most.
constexpr int step_back_frames = 8;
// OpenCV's seek lands 16 frames early and decodes forward from the key frame before
// that: a frame up to this far ahead is cheaper to reach by decoding on.
constexpr int decode_ahead = 16;

std::string frames_text(int frames)
{
    return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

TrailVideoUnreadable unreadable(const std::string& path, const std::string& why)
{
    return TrailVideoUnreadable(printable_name(path) + ": " + why);
}

// The file's size and time, or why it can't be looked at.
std::pair<std::uintmax_t, fs::file_time_type> look_at(const std::string& path)
{
    std::error_code ec;
    const fs::path file = utf8_path(path);
    const std::uintmax_t bytes = fs::file_size(file, ec);
    fs::file_time_type modified{};
    if (!ec)
        modified = fs::last_write_time(file, ec);
    if (ec == std::errc::no_such_file_or_directory)
        throw unreadable(path, "the trail video is gone: it was moved or deleted after its run");
    if (ec)
        throw unreadable(path, "the trail video can't be read: " + ec.message());
    return {bytes, modified};
}

// FFmpeg reads "pipe:x" or "http:x" as a protocol: a relative name is given a folder,
// so that it can only be the file.
std::string library_name(const std::string& path)
{
    return utf8_path(path).has_root_path() ? path : "./" + path;
}

// Whether some other cv::Mat shares `m`'s storage: the receiver of a frame may let go
// of it on another thread at any time.
bool held_elsewhere(const cv::Mat& m)
{
    return m.u && std::atomic_ref<int>(m.u->refcount).load(std::memory_order_acquire) > 1;
}

}  // namespace

TrailVideoStamp TrailVideoStamp::take(const std::string& path, int frames_kept)
{
    const auto [bytes, modified] = look_at(path);
    return {path, bytes, modified, frames_kept};
}

TrailFrames::TrailFrames(const TrailVideoStamp& stamp) : stamp_(stamp)
{
    open();
}

void TrailFrames::check_file() const
{
    const auto [bytes, modified] = look_at(stamp_.path);
    if (bytes != stamp_.bytes || modified != stamp_.modified)
        throw unreadable(stamp_.path, "the trail video was replaced or changed after its run: its frames are no "
                                      "longer those of the chart");
}

void TrailFrames::open()
{
    check_file();
    next_ = -1;
    next_grabbed_ = false;
    if (stamp_.frames == 0)
        return;  // a run that kept nothing: no frame to ask for, and nothing FFmpeg can open
    try {
        cap_.open(library_name(stamp_.path), cv::CAP_FFMPEG);
    } catch (const cv::Exception&) {
        cap_.release();
    }
    if (!cap_.isOpened())
        throw unreadable(stamp_.path, "the trail video can't be read as a video: it is damaged");
    const double stated = cap_.get(cv::CAP_PROP_FRAME_COUNT);
    if (stated != stamp_.frames)
        throw unreadable(stamp_.path, "the trail video holds " + frames_text(int(stated)) + " where its run wrote "
                                          + std::to_string(stamp_.frames) + ": it was changed after its run");
    frame_rate_ = cap_.get(cv::CAP_PROP_FPS);
    const double frame_bytes = 3 * cap_.get(cv::CAP_PROP_FRAME_WIDTH) * cap_.get(cv::CAP_PROP_FRAME_HEIGHT);
    capacity_ = frame_bytes > 0 ? std::clamp(std::size_t(cache_bytes / frame_bytes), std::size_t(2), most_cached) : 2;
    next_ = 0;
}

TrailVideoUnreadable TrailFrames::damaged(int index, const std::string& why) const
{
    return unreadable(stamp_.path, "frame " + std::to_string(index) + " of the trail video can't be decoded: " + why);
}

cv::Mat TrailFrames::frame(int index)
{
    if (index < 0 || index >= stamp_.frames)
        throw unreadable(stamp_.path, "the trail video has no frame " + std::to_string(index) + ": it holds "
                                          + frames_text(stamp_.frames));
    const bool step_back = index + 1 == last_;
    last_ = index;
    if (const Cached* hit = cached(index))
        return hit->image;
    try {
        // A step back decodes the frames before it too, for the steps that follow.
        const int batch = step_back ? std::clamp(int(capacity_) - 1, 1, step_back_frames) : 1;
        const int first = std::max(0, index - batch + 1);
        reach(first);
        cv::Mat image;
        for (int i = first; i <= index; ++i) {
            image = read_next();
            keep(i, image);
        }
        return image;
    } catch (const cv::Exception& failure) {
        next_ = -1;
        throw damaged(index, "the video library says: " + failure.err);
    } catch (const std::bad_alloc&) {
        next_ = -1;
        throw damaged(index, "there is not enough memory");
    } catch (...) {
        next_ = -1;
        throw;
    }
}

void TrailFrames::prepare_steps(const std::function<bool()>& interrupted)
{
    const int index = last_;
    if (index < 0 || index >= stamp_.frames || !cap_.isOpened() || interrupted())
        return;
    try {
        // The frames before, leaving room in the cache for the last one and the one after.
        if (index > 0 && !cached(index - 1)) {
            const int batch = std::clamp(int(capacity_) - 2, 1, step_back_frames);
            const int first = std::max(0, index - batch);
            reach(first);
            for (int i = first; i < index; ++i) {
                if (i > first && interrupted())
                    return;
                if (cached(i))
                    pass_to(i + 1);
                else
                    keep(i, read_next());
            }
        }
        // The frame after, where the reader stands just before it: the step after that
        // is then one decode too.
        const int after = index + 1;
        if (after < stamp_.frames && !cached(after) && next_ >= 0 && next_ <= after && after - next_ <= 2
            && !interrupted()) {
            pass_to(after);
            keep(after, read_next());
        }
    } catch (...) {
        next_ = -1;
    }
}

// Leaves `index` as the next frame to read: decoding on where it lies just ahead,
// else by a seek.
void TrailFrames::reach(int index)
{
    if (next_ >= 0 && index >= next_ && index - next_ <= decode_ahead)
        pass_to(index);
    else
        seek(index);
}

// Leaves `index` as the next frame to read. OpenCV's seek finds the frame by its time
// stamp; the frame it lands on is checked by its own time stamp, and where that is
// not the one asked for, or there is none (never seen with the files the run writes),
// the file is read from its first frame, counting frames as FFmpeg does.
void TrailFrames::seek(int index)
{
    if (index == next_)
        return;
    ++work_.seeks;
    if (landed(index))
        return;
    if (!landed(0)) {
        cap_.release();
        open();  // the file as the run left it, or a failure saying it isn't
    }
    pass_to(index);
}

// Seeks to `index` and grabs the frame there: true where its time stamp says it is that frame.
bool TrailFrames::landed(int index)
{
    cap_.set(cv::CAP_PROP_POS_FRAMES, index);
    next_ = index;
    if (!cap_.grab())
        return false;
    const double at = cap_.get(cv::CAP_PROP_POS_MSEC) * frame_rate_ / 1000;
    next_grabbed_ = std::isfinite(at) && std::llround(at) == index;  // grabbed already: read_next converts it
    return next_grabbed_;
}

void TrailFrames::pass_to(int index)
{
    if (next_grabbed_ && next_ < index) {
        next_grabbed_ = false;  // grabbed by the seek: passed already
        ++next_;
        ++work_.passed;
    }
    while (next_ < index) {
        if (!cap_.grab())
            throw damaged(next_, "the file is damaged or cut short");
        ++next_;
        ++work_.passed;
    }
}

cv::Mat TrailFrames::read_next()
{
    cv::Mat image = spare_storage();
    // After a seek the frame is grabbed already, its time stamp checked.
    const bool grabbed = next_grabbed_ || cap_.grab();
    next_grabbed_ = false;
    if (!grabbed || !cap_.retrieve(image) || image.empty())
        throw damaged(next_, "the file is damaged or cut short");
    ++next_;
    ++work_.converted;
    return image;
}

const TrailFrames::Cached* TrailFrames::cached(int index)
{
    for (Cached& entry : cache_)
        if (entry.index == index) {
            entry.used = ++clock_;
            return &entry;
        }
    return nullptr;
}

// The storage of the frame used longest ago, where the cache is full: taken out of the
// cache, and handed on for the next read unless its receiver still holds it.
cv::Mat TrailFrames::spare_storage()
{
    if (cache_.size() < capacity_)
        return {};
    const auto oldest = std::min_element(cache_.begin(), cache_.end(),
                                         [](const Cached& a, const Cached& b) { return a.used < b.used; });
    cv::Mat storage = std::move(oldest->image);
    cache_.erase(oldest);
    return held_elsewhere(storage) ? cv::Mat() : storage;
}

void TrailFrames::keep(int index, const cv::Mat& image)
{
    for (Cached& entry : cache_)
        if (entry.index == index) {
            entry = {index, image, ++clock_};
            return;
        }
    if (cache_.size() >= capacity_)
        spare_storage();
    cache_.push_back({index, image, ++clock_});
}

TrailFrameWorker::TrailFrameWorker(TrailVideoStamp stamp, std::function<void(TrailFrameResult)> deliver,
                                   std::function<void(bool done)> preparing)
    : stamp_(std::move(stamp)), deliver_(std::move(deliver)), preparing_(std::move(preparing)), thread_([this] { run(); })
{
}

TrailFrameWorker::~TrailFrameWorker()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        asked_or_stopping_ = true;
    }
    asked_.notify_all();
    thread_.join();
}

void TrailFrameWorker::request(int index)
{
    {
        const std::lock_guard lock(mutex_);
        pending_ = index;
        asked_or_stopping_ = true;
    }
    asked_.notify_all();
}

void TrailFrameWorker::run()
{
    name_this_thread("vornel-scrub");
    // Opened, and its decoder started, before the first request: a failure is said,
    // and opening tried again, when a request comes.
    try {
        frames_.emplace(stamp_);
        if (frames_->count() > 0)
            frames_->frame(0);
    } catch (const std::exception&) {
        frames_.reset();
    }
    bool prepared = true;  // the steps from the last frame delivered
    for (;;) {
        int index;
        {
            std::unique_lock lock(mutex_);
            const auto asked = [this] { return stopping_ || pending_; };
            if (!prepared && !asked()) {
                prepared = true;
                if (!asked_.wait_for(lock, quiet, asked) && frames_) {
                    lock.unlock();
                    if (preparing_)
                        preparing_(false);
                    frames_->prepare_steps([this] { return asked_or_stopping_.load(); });
                    if (preparing_)
                        preparing_(true);
                    lock.lock();
                }
            }
            asked_.wait(lock, asked);
            if (stopping_)
                return;
            index = *pending_;
            pending_.reset();
            asked_or_stopping_ = false;
        }
        deliver_(fetch(index));
        prepared = false;
    }
}

TrailFrameResult TrailFrameWorker::fetch(int index)
{
    TrailFrameResult result;
    result.index = index;
    try {
        if (!frames_)
            frames_.emplace(stamp_);
        result.image = frames_->frame(index);
    } catch (const TrailVideoUnreadable& failure) {
        result.failure = failure.what();
    } catch (const std::bad_alloc&) {
        result.failure = printable_name(stamp_.path) + ": there is not enough memory to read the trail video";
    } catch (const std::exception& failure) {  // nothing may end the thread
        result.failure = printable_name(stamp_.path) + ": the trail video can't be read: " + failure.what();
    }
    return result;
}
