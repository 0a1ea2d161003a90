#include "photo_folder.hpp"

#include "keep_rule.hpp"
#include "platform.hpp"
#include "run_messages.hpp"
#include "thread_name.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace fs = std::filesystem;

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

unsigned char lower_ascii(char c)
{
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// -1, 0 or 1 as `a` comes before, with or after `b` in a file manager's order.
int natural_compare(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t a_end = i, b_end = j;
            while (a_end < a.size() && is_digit(a[a_end]))
                ++a_end;
            while (b_end < b.size() && is_digit(b[b_end]))
                ++b_end;
            // Leading zeros aside, the longer number is the larger; compared as text,
            // a run of digits never overflows.
            while (i + 1 < a_end && a[i] == '0')
                ++i;
            while (j + 1 < b_end && b[j] == '0')
                ++j;
            if (a_end - i != b_end - j)
                return a_end - i < b_end - j ? -1 : 1;
            if (const int order = a.substr(i, a_end - i).compare(b.substr(j, b_end - j)))
                return order < 0 ? -1 : 1;
            i = a_end;
            j = b_end;
        } else {
            const unsigned char ca = lower_ascii(a[i]), cb = lower_ascii(b[j]);
            if (ca != cb)
                return ca < cb ? -1 : 1;
            ++i;
            ++j;
        }
    }
    if (i == a.size())
        return j == b.size() ? 0 : -1;
    return 1;
}

// The whole file, into `bytes` (its storage kept from photo to photo). "" or the
// system's reason.
std::string read_whole_file(const std::string& path, std::vector<unsigned char>& bytes)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(utf8_path(path), ec);
    if (ec)
        return error_text(ec);
    std::FILE* file = open_file(path, "rb");
    if (!file)
        return error_text(errno);
    bytes.resize(std::size_t(size));
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    const int error_number = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error_number)
        return error_text(error_number);
    bytes.resize(got);  // shorter where it shrank meanwhile: the check for a whole photo tells
    return "";
}

// Whether a JPEG reaches its end-of-image marker, which a photo cut short while being
// copied lacks; the decoder would show it whole, its missing part grey. Walks the
// segments (an EXIF thumbnail's own end marker lies inside one) and the scans' data,
// in which 0xFF is followed by 0 or a restart marker.
bool jpeg_whole(const unsigned char* data, std::size_t size)
{
    std::size_t at = 2;
    while (at < size) {
        // Between segments the decoder skips stray bytes to the next 0xFF, and fill bytes.
        const void* mark = std::memchr(data + at, 0xFF, size - at);
        if (!mark)
            return false;
        at = std::size_t(static_cast<const unsigned char*>(mark) - data);
        while (at < size && data[at] == 0xFF)
            ++at;
        if (at >= size)
            return false;
        const unsigned char marker = data[at++];
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // markers without a length
        if (at + 2 > size)
            return false;
        const std::size_t length = std::size_t(data[at]) << 8 | data[at + 1];
        if (length < 2)
            return false;
        at += length;
        if (marker != 0xDA)
            continue;
        // A scan's data, up to the marker after it.
        for (;;) {
            if (at >= size)
                return false;
            const void* ff = std::memchr(data + at, 0xFF, size - at);
            if (!ff)
                return false;
            at = std::size_t(static_cast<const unsigned char*>(ff) - data);
            if (at + 1 >= size)
                return false;
            const unsigned char next = data[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                at += 2;
            else if (next == 0xFF)
                at += 1;
            else
                break;
        }
    }
    return false;
}

// Whether a PNG's chunks run whole to its end chunk.
bool png_whole(const unsigned char* data, std::size_t size)
{
    std::size_t at = 8;
    while (at + 12 <= size) {
        const std::size_t length = std::size_t(data[at]) << 24 | std::size_t(data[at + 1]) << 16
                                   | std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (std::memcmp(data + at + 4, "IEND", 4) == 0)
            return true;
        if (length > size - at - 12)
            return false;
        at += 12 + length;
    }
    return false;
}

// "" where the photo in `bytes` looks whole; else why not. Formats other than JPEG and
// PNG are left to their decoders, which refuse a TIFF cut short on their own.
std::string incompleteness(const std::vector<unsigned char>& bytes)
{
    static const unsigned char jpeg_start[] = {0xFF, 0xD8, 0xFF};
    static const unsigned char png_start[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::size_t size = bytes.size();
    bool whole = true;
    if (size >= sizeof jpeg_start && std::memcmp(bytes.data(), jpeg_start, sizeof jpeg_start) == 0)
        whole = jpeg_whole(bytes.data(), size);
    else if (size >= sizeof png_start && std::memcmp(bytes.data(), png_start, sizeof png_start) == 0)
        whole = png_whole(bytes.data(), size);
    return whole ? "" : "it ends before its picture does, as a photo not copied whole";
}

const char* const undecodable = "it is damaged, or not a JPEG, PNG or TIFF image";

// The size a photo of `size` is shown at: within the largest, its shape kept.
cv::Size fitted_photo_size(cv::Size size)
{
    const cv::Size largest = largest_photo_size;
    if (size.width <= largest.width && size.height <= largest.height)
        return size;
    const double scale = std::min(double(largest.width) / size.width, double(largest.height) / size.height);
    const auto side = [scale](int length, int most) {
        return std::clamp(int(std::lround(length * scale)), 1, most);
    };
    return {side(size.width, largest.width), side(size.height, largest.height)};
}

}  // namespace

bool is_photo_name(std::string_view name)
{
    if (name.empty() || name[0] == '.')
        return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    std::string extension;
    for (const char c : name.substr(dot + 1))
        extension += char(lower_ascii(c));
    return extension == "jpg" || extension == "jpeg" || extension == "png" || extension == "tif"
           || extension == "tiff";
}

bool natural_less(std::string_view a, std::string_view b)
{
    const int order = natural_compare(a, b);
    return order != 0 ? order < 0 : a < b;
}

std::vector<std::string> photo_names(const MovieSource& source)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator entries(utf8_path(source.name), ec);
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
        const std::string name = utf8_name(entries->path().filename());
        std::error_code type_ec;
        // A link to a photo is a photo; a folder named IMG_0001.jpg is none.
        if (is_photo_name(name) && entries->is_regular_file(type_ec))
            names.push_back(name);
    }
    if (ec)
        throw folder_not_listed(source, error_text(ec));
    std::sort(names.begin(), names.end(), natural_less);
    return names;
}

PhotoFolder::PhotoFolder(const MovieSource& source, int workers) : source_(source), names_(photo_names(source))
{
    if (names_.empty())
        throw no_photos(source_);
    if (int(names_.size()) < frames_needed)
        throw too_few_photos(source_, int(names_.size()), frames_needed);

    // The first photo that can be read sets the size, here on the caller's thread:
    // the workers scale by it.
    Buffers buffers;
    std::size_t first = 0;
    for (; first < names_.size(); ++first) {
        Decoded decoded;
        decode(first, buffers, decoded, true);
        if (decoded.failure)
            std::rethrow_exception(decoded.failure);
        if (decoded.problem.empty()) {
            photo_size_ = decoded.photo_size;
            first_frame_ = std::move(decoded.frame);
            break;
        }
        warnings_.push_back(photo_skipped_warning(source_, names_[first], decoded.problem));
    }
    if (first == names_.size())
        throw no_readable_photo(source_, int(names_.size()));
    frame_size_ = fitted_photo_size(photo_size_);
    if (frame_size_ != photo_size_) {
        warnings_.push_back(photos_scaled_warning(source_, photo_size_, frame_size_, largest_photo_size));
        cv::Mat scaled;
        cv::resize(first_frame_, scaled, frame_size_, 0, 0, cv::INTER_AREA);
        first_frame_ = std::move(scaled);
    }

    // Each worker holds a photo as decoded and one as a frame; each slot one frame.
    const double frame_bytes = 3.0 * frame_size_.area();
    const double worker_bytes = (frame_size_ != photo_size_ ? 3.0 * photo_size_.area() : 0) + 2 * frame_bytes;
    int count = workers;
    if (count <= 0) {
        // The cores the process may run on (taskset, a container), not the machine's.
        const int cores = std::max(1, cv::getNumberOfCPUs());
        count = std::clamp(int(photo_lookahead_bytes / worker_bytes), 1, cores);
    }
    const std::size_t remaining = names_.size() - first - 1;
    count = int(std::min<std::size_t>(std::size_t(count), std::max<std::size_t>(remaining, 1)));
    // Two more than the workers: the reader takes one while each worker decodes its own.
    slots_.resize(std::size_t(count) + 2);
    next_claimed_ = next_read_ = first + 1;
    try {
        for (int i = 0; i < count; ++i)
            workers_.emplace_back(&PhotoFolder::work, this);
    } catch (...) {
        stop();  // the workers started so far, where the system would start no more
        throw;
    }
}

PhotoFolder::~PhotoFolder()
{
    stop();
}

void PhotoFolder::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    for (std::thread& worker : workers_)
        if (worker.joinable())
            worker.join();
    ended_ = true;
}

std::string PhotoFolder::path_of(std::size_t index) const
{
    return utf8_name(utf8_path(source_.name) / utf8_path(names_[index]));
}

void PhotoFolder::decode(std::size_t index, Buffers& buffers, Decoded& decoded, bool first) const
{
    try {
        decoded.problem = read_whole_file(path_of(index), buffers.bytes);
        if (decoded.problem.empty())
            decoded.problem = incompleteness(buffers.bytes);
        if (!decoded.problem.empty())
            return;
        const cv::Mat bytes(1, int(buffers.bytes.size()), CV_8UC1, buffers.bytes.data());
        // Decoded straight into the frame where it needs no scaling; imdecode applies
        // the EXIF orientation as imread does.
        const bool scaled = !first && frame_size_ != photo_size_;
        cv::Mat& target = scaled ? buffers.full_size : decoded.frame;
        // Where it fails, `target` keeps what it held: only the result tells.
        if (cv::imdecode(bytes, cv::IMREAD_COLOR, &target).empty()) {
            decoded.problem = undecodable;
            return;
        }
        decoded.photo_size = target.size();
        // One of another size ends the frames: it is never scaled.
        if (scaled && decoded.photo_size == photo_size_)
            cv::resize(target, decoded.frame, frame_size_, 0, 0, cv::INTER_AREA);
    } catch (const cv::Exception& failure) {
        if (failure.code == cv::Error::StsNoMem)
            decoded.failure = std::current_exception();
        else
            decoded.problem = undecodable;
    } catch (...) {
        decoded.failure = std::current_exception();
    }
}

void PhotoFolder::work()
{
    name_this_thread("vornel-photos");
    Buffers buffers;
    for (;;) {
        std::size_t index = 0;
        Decoded decoded;
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] {
                return stopping_ || next_claimed_ >= names_.size() || next_claimed_ < next_read_ + slots_.size();
            });
            if (stopping_ || next_claimed_ >= names_.size())
                return;
            index = next_claimed_++;
            if (!spare_.empty()) {
                decoded.frame = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        decode(index, buffers, decoded, false);
        decoded.ready = true;
        {
            std::lock_guard lock(mutex_);
            slot(index) = std::move(decoded);
        }
        ready_.notify_one();
    }
}

bool PhotoFolder::read(cv::Mat& frame)
{
    if (!first_taken_) {
        first_taken_ = true;
        frame = std::move(first_frame_);
        first_frame_ = cv::Mat();
        return true;
    }
    while (!ended_ && next_read_ < names_.size()) {
        const std::size_t index = next_read_;
        Decoded decoded;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return slot(index).ready; });
            decoded = std::move(slot(index));
            slot(index) = Decoded();
            ++next_read_;
        }
        room_.notify_one();  // a slot came free: one more photo may be decoded
        if (decoded.failure)
            std::rethrow_exception(decoded.failure);
        if (!decoded.problem.empty()) {
            warnings_.push_back(photo_skipped_warning(source_, names_[index], decoded.problem));
            continue;
        }
        if (decoded.photo_size != photo_size_) {
            size_change_ = PhotoSizeChange{names_[index], photo_size_, decoded.photo_size};
            stop();
            break;
        }
        frame = std::move(decoded.frame);
        return true;
    }
    ended_ = true;
    frame.release();
    return false;
}

void PhotoFolder::recycle(cv::Mat frame)
{
    if (frame.empty() || frame.size() != frame_size_)
        return;
    std::lock_guard lock(mutex_);
    if (spare_.size() < slots_.size())
        spare_.push_back(std::move(frame));
}
