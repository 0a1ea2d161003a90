#include "large_pages.hpp"

#include <opencv2/core.hpp>

#if defined(__linux__)
#include <cstdint>
#include <sys/mman.h>

namespace {

constexpr std::uintptr_t large_page = std::uintptr_t(2) << 20;
constexpr std::size_t large_image = std::size_t(4) << 20;

// OpenCV's own allocator does the allocating and the freeing (an image's storage
// goes back to it directly); this one only marks a large image's whole large pages
// for the system to back with large pages when they are first touched.
class LargePageAllocator : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override
    {
        cv::UMatData* u = standard_->allocate(dims, sizes, type, data0, step, flags, usage);
        if (u && !data0 && u->size >= large_image) {
            const auto at = reinterpret_cast<std::uintptr_t>(u->data);
            const std::uintptr_t begin = (at + large_page - 1) & ~(large_page - 1);
            const std::uintptr_t end = (at + u->size) & ~(large_page - 1);
            if (end > begin)  // a hint: where the system says no, nothing changes
                madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        }
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return standard_->allocate(u, flags, usage);
    }

    void deallocate(cv::UMatData* u) const override { standard_->deallocate(u); }

private:
    const cv::MatAllocator* standard_ = cv::Mat::getStdAllocator();
};

}  // namespace

void use_large_pages_for_images()
{
    // Never destroyed: images that outlive main() may still be made through it.
    static const auto* allocator = new LargePageAllocator;
    cv::Mat::setDefaultAllocator(const_cast<LargePageAllocator*>(allocator));
}

#else

void use_large_pages_for_images()
{
}

#endif
