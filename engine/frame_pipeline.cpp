#include "frame_pipeline.hpp"

#include "keep_rule.hpp"
#include "preview_fit.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif
#include <utility>

void name_this_thread(const char* name)
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;  // names are for Linux's profilers
#endif
}

FrameReader::FrameReader(cv::VideoCapture& cap, int depth)
    : cap_(cap), depth_(std::size_t(std::max(1, depth))), thread_(&FrameReader::run, this)
{
}

FrameReader::~FrameReader()
{
    stop();
}

void FrameReader::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ended_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    ready_.clear();
    spare_.clear();
}

void FrameReader::run()
{
    name_this_thread("vornel-read");
    for (;;) {
        cv::Mat frame;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || ready_.size() < depth_; });
            if (stopping_)
                return;
            if (!spare_.empty()) {
                frame = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        bool got = false;
        std::exception_ptr failure;
        try {
            got = cap_.read(frame);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            if (got)
                ready_.push_back(std::move(frame));
            else {
                ended_ = true;
                failure_ = failure;
            }
        }
        changed_.notify_all();
        if (!got)
            return;
    }
}

bool FrameReader::read(cv::Mat& frame)
{
    std::unique_lock lock(mutex_);
    if (!frame.empty())
        spare_.push_back(std::move(frame));
    frame.release();
    changed_.wait(lock, [&] { return !ready_.empty() || ended_; });
    if (ready_.empty()) {
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
        return false;
    }
    frame = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return true;
}

FrameWriter::FrameWriter(cv::VideoWriter& video, int depth)
    : video_(video), depth_(std::size_t(std::max(1, depth))), thread_(&FrameWriter::run, this)
{
}

FrameWriter::~FrameWriter()
{
    try {
        finish();
    } catch (...) {
        // A destructor has no one to tell; finish() is where a failure is heard.
    }
}

void FrameWriter::run()
{
    name_this_thread("vornel-write");
    for (;;) {
        cv::Mat frame;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return finishing_ || !queued_.empty(); });
            if (queued_.empty())
                return;
            frame = std::move(queued_.front());
            queued_.pop_front();
            writing_ = true;
        }
        std::exception_ptr failure;
        try {
            video_.write(frame);
        } catch (...) {
            failure = std::current_exception();
        }
        frame.release();  // the caller's storage is free again
        {
            std::lock_guard lock(mutex_);
            writing_ = false;
            if (failure && !failure_)
                failure_ = failure;
        }
        changed_.notify_all();
    }
}

void FrameWriter::write(const cv::Mat& frame)
{
    {
        std::unique_lock lock(mutex_);
        CV_Assert(!finishing_);
        changed_.wait(lock, [&] { return queued_.size() + (writing_ ? 1 : 0) < depth_; });
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
        queued_.push_back(frame);
    }
    changed_.notify_all();
}

void FrameWriter::finish()
{
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

SideWorker::SideWorker(const char* name, std::function<void()> job)
    : name_(name), job_(std::move(job)), thread_(&SideWorker::run, this)
{
}

SideWorker::~SideWorker()
{
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !asked_; });
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SideWorker::run()
{
    name_this_thread(name_);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || asked_; });
            if (!asked_)
                return;
        }
        job_();
        {
            std::lock_guard lock(mutex_);
            asked_ = false;
        }
        changed_.notify_all();
    }
}

void SideWorker::begin()
{
    {
        std::lock_guard lock(mutex_);
        CV_Assert(!asked_);
        asked_ = true;
    }
    changed_.notify_all();
}

void SideWorker::wait()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !asked_; });
}

FramePipeline::FramePipeline(cv::VideoCapture& cap, cv::VideoWriter& video, TrailCompositor& compositor,
                             cv::Size size, cv::Size preview_size)
    : compositor_(compositor), size_(size), preview_size_(preview_size), reader_(cap), writer_(video)
{
    if (!preview_size_.empty())
        side_.emplace("vornel-ahead", [this] { pass_ahead(); });
}

Composite FramePipeline::compose(const cv::Mat& im)
{
    fitted_ready_ = std::exchange(fitted_ahead_ready_, false);
    if (fitted_ready_)
        std::swap(fitted_, fitted_ahead_);
    if (!std::exchange(side_pass_, false))
        return compositor_.compose(im);
    if (ahead_failure_)
        std::rethrow_exception(std::exchange(ahead_failure_, nullptr));
    CV_Assert(ahead_.has_value());
    Composite composite = std::move(*ahead_);
    ahead_.reset();
    return composite;
}

void FramePipeline::write(const cv::Mat& im_sub)
{
    writer_.write(im_sub);
}

void FramePipeline::accept(cv::Mat& im, const cv::Mat& im_sub)
{
    if (!side_) {
        im = compositor_.accept(im, im_sub);
        return;
    }
    ahead_im_ = std::move(im);
    im.release();
    kept_ = im_sub;
    ahead_more_ = true;
    side_pass_ = true;
    side_->begin();
}

void FramePipeline::wait()
{
    if (side_)
        side_->wait();
}

bool FramePipeline::read(cv::Mat& im)
{
    if (!side_pass_)
        return read_sized(im);
    // A failed side pass still counts as more: its failure comes with the next compose().
    im = std::move(ahead_im_);
    ahead_im_.release();
    return ahead_more_;
}

void FramePipeline::finish()
{
    writer_.finish();
    reader_.stop();
}

bool FramePipeline::read_sized(cv::Mat& im)
{
    if (!reader_.read(im))
        return false;
    if (im.size() == size_)
        return true;
    changed_size_ = im.size();
    return false;
}

void FramePipeline::pass_ahead()
{
    try {
        // The frame that left the history is free; the next read fills it.
        ahead_im_ = compositor_.accept(ahead_im_, kept_);
        kept_.release();
        ahead_more_ = read_sized(ahead_im_);
        if (!ahead_more_)
            return;
        ahead_ = compositor_.compose(ahead_im_);
        if (keeps(ahead_->activity) && preview_size_ != size_) {
            fit_composite(ahead_->im_sub, preview_size_, fitted_ahead_);
            fitted_ahead_ready_ = true;
        }
    } catch (...) {
        kept_.release();
        ahead_failure_ = std::current_exception();
    }
}
