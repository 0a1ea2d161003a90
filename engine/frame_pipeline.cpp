#include "frame_pipeline.hpp"

#include "keep_rule.hpp"

#include <utility>

// Frames the loop hands back: those in the decoded queue, the one in hand and the
// history's, with room to spare; beyond that a frame's storage is simply let go.
static constexpr int spare_frames = read_depth + history_length + 4;

ReadStage::ReadStage(FrameRead read, cv::Size size, int depth)
    : read_(std::move(read)), size_(size), decoded_(std::size_t(depth)), spare_(spare_frames), thread_(&ReadStage::run, this)
{
}

ReadStage::~ReadStage()
{
    stop();
}

void ReadStage::stop()
{
    decoded_.close();
    spare_.close();
    if (thread_.joinable())
        thread_.join();
    // Frames decoded ahead are dropped: a stopped reader gives no more.
    while (decoded_.try_pop()) {
    }
}

void ReadStage::run()
{
    name_this_thread("vornel-read");
    for (;;) {
        // Storage handed back is decoded into again, where the size fits.
        cv::Mat frame = spare_.try_pop().value_or(cv::Mat());
        bool got = false;
        try {
            got = read_(frame);
        } catch (...) {
            failure_ = std::current_exception();
        }
        if (got && frame.size() != size_) {
            changed_size_ = frame.size();
            got = false;
        }
        if (!got || !decoded_.push(std::move(frame))) {
            decoded_.close();  // after failure_ and changed_size_: next() reads them once it sees the close
            return;
        }
    }
}

bool ReadStage::next(cv::Mat& frame)
{
    if (std::optional<cv::Mat> decoded = decoded_.pop()) {
        frame = std::move(*decoded);
        return true;
    }
    frame.release();
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
    return false;
}

void ReadStage::recycle(cv::Mat frame)
{
    if (!frame.empty())
        spare_.try_push(std::move(frame));
}

EncodeStage::EncodeStage(TrailVideoWriter& writer, int depth)
    : writer_(writer), queued_(std::size_t(depth)), free_(std::size_t(depth))
{
    for (int i = 0; i < depth; ++i)
        free_.push(writer_.new_picture());
    thread_ = std::thread(&EncodeStage::run, this);
}

EncodeStage::~EncodeStage()
{
    queued_.close();
    free_.close();
    if (thread_.joinable())
        thread_.join();
}

void EncodeStage::run()
{
    name_this_thread("vornel-encode");
    while (std::optional<EncoderPicture> picture = queued_.pop()) {
        try {
            writer_.encode(**picture);
        } catch (...) {
            failure_ = std::current_exception();
            queued_.close();  // after failure_: write() reads it once it sees the close
            free_.close();
            return;
        }
        free_.push(std::move(*picture));
    }
}

void EncodeStage::rethrow_failure()
{
    if (failure_)
        std::rethrow_exception(failure_);
    throw VideoWriteError("the encoder has stopped");
}

void EncodeStage::write(const cv::Mat& bgr)
{
    std::optional<EncoderPicture> picture = free_.pop();
    if (!picture)
        rethrow_failure();
    writer_.convert(bgr, **picture);
    if (!queued_.push(std::move(*picture)))
        rethrow_failure();
}

void EncodeStage::finish()
{
    queued_.close();
    if (thread_.joinable())
        thread_.join();
    free_.close();
    if (failure_)
        std::rethrow_exception(failure_);
    writer_.finish();
}
