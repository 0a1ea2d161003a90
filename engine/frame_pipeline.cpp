#include "frame_pipeline.hpp"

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
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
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
        changed_.wait(lock, [&] { return queued_.size() < depth_; });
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
