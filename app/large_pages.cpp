#include "large_pages.hpp"

#include <opencv2/core.hpp>

#if defined(__linux__)
#include <cstdint>
#include <sys/mman.h>

namespace {

constexpr std::uintptr_t large_page = std::uintptr_t(2) << 20;
constexpr std::size_t large_image = std::size_t(4) << 20;

// OpenCV's own allocator, but a large image's whole large pages are marked for the
// system to back with large pages when they are first touched.
class LargePageAllocator : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag,
                           cv::UMatUsageFlags) const override
    {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data0 && step[i] != cv::Mat::AUTO_STEP) {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= size_t(sizes[i]);
        }
        uchar* data = data0 ? static_cast<uchar*>(data0) : static_cast<uchar*>(cv::fastMalloc(total));
        if (!data0 && total >= large_image) {
            // The whole large pages inside the image; a refusal changes nothing.
            const auto at = reinterpret_cast<std::uintptr_t>(data);
            const std::uintptr_t begin = (at + large_page - 1) & ~(large_page - 1);
            const std::uintptr_t end = (at + total) & ~(large_page - 1);
            if (end > begin)
                madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        }
        cv::UMatData* u = new cv::UMatData(this);
        u->data = u->origdata = data;
        u->size = total;
        if (data0)
            u->flags |= cv::UMatData::USER_ALLOCATED;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override
    {
        if (!u)
            return;
        CV_Assert(u->urefcount == 0 && u->refcount == 0);
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
            cv::fastFree(u->origdata);
            u->origdata = nullptr;
        }
        delete u;
    }
};

}  // namespace

void use_large_pages_for_images()
{
    // Never destroyed: images that outlive main() still go back through it.
    static const auto* allocator = new LargePageAllocator;
    cv::Mat::setDefaultAllocator(const_cast<LargePageAllocator*>(allocator));
}

#else

void use_large_pages_for_images()
{
}

#endif
