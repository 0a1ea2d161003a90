#pragma once
// The one queue between the run's stages: first in, first out, at most `capacity`
// items, each item moved in and out so that whoever holds it owns it. Closing it
// wakes everyone: pushes are refused from then on, pops drain what is left.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Waits for room, then takes `item`; false, `item` dropped, once the queue is closed.
    bool push(T item)
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_)
            return false;
        items_.push_back(std::move(item));
        lock.unlock();
        ready_.notify_one();
        return true;
    }

    // Takes `item` if there is room now; never waits. False, `item` dropped, when full or closed.
    bool try_push(T item)
    {
        std::unique_lock lock(mutex_);
        if (closed_ || items_.size() >= capacity_)
            return false;
        items_.push_back(std::move(item));
        lock.unlock();
        ready_.notify_one();
        return true;
    }

    // Waits for an item; none once the queue is closed and empty.
    std::optional<T> pop()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        return take_front(lock);
    }

    // An item if one is there now; never waits.
    std::optional<T> try_pop()
    {
        std::unique_lock lock(mutex_);
        return take_front(lock);
    }

    void close()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        room_.notify_all();
        ready_.notify_all();
    }

private:
    // The first item, if any, taken out under `lock`, which it lets go of.
    std::optional<T> take_front(std::unique_lock<std::mutex>& lock)
    {
        if (items_.empty())
            return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        lock.unlock();
        room_.notify_one();
        return item;
    }

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::deque<T> items_;
    bool closed_ = false;
};
