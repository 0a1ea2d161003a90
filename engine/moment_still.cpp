#include "moment_still.hpp"

#include "output_files.hpp"
#include "output_names.hpp"
#include "platform.hpp"
#include "run_messages.hpp"
#include "text_format.hpp"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view jpeg_extension = ".jpg";
// Names tried after the first, "-2" up to this, before the save gives up.
constexpr int most_copies = 9999;

}  // namespace

std::string moment_text(double seconds)
{
    const long long tenths = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds * 10) : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%lldm%02lld.%llds", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

std::string moment_still_name(const std::string& filenamej, double seconds, int copy)
{
    std::string_view stem = filenamej;
    if (stem.ends_with(jpeg_extension))
        stem.remove_suffix(jpeg_extension.size());
    std::string name(stem);
    name += '_';
    name += moment_text(seconds);
    if (copy > 1) {
        name += '-';
        name += std::to_string(copy);
    }
    name += jpeg_extension;
    return name;
}

std::string save_moment_still(const std::string& filenamej, double seconds, const cv::Mat& image)
{
    const std::string first = moment_still_name(filenamej, seconds);
    if (image.empty())
        throw RunFailure(printable_name(first) + ": there is no picture to save");
    PendingOutput still(first);
    still.hide();
    bool written = false;
    try {
        written = write_image(still.path(), image);
    } catch (const cv::Exception&) {
    }
    // Read back, and its data synced (sync_file): a power cut never leaves a name on a
    // part of it. A failed sync fails the save, and the temporary goes.
    if (const auto shortfall = still_shortfall(still, written, image.size()))
        throw not_written(first, "still", *shortfall);
    for (int copy = 1; copy <= most_copies; ++copy) {
        const std::string name = moment_still_name(filenamej, seconds, copy);
        const NewNamePlacement placement = put_under_new_name(still.path(), name);
        if (placement.placed) {
            const PathParts parts = split_path(name);
            const std::string folder = std::string(parts.drive) + std::string(parts.folder);
            const std::string reason = sync_folder(folder.empty() ? "." : folder);
            // Saved, but a power cut could take its name away: the disk is failing.
            if (!reason.empty())
                throw RunFailure(printable_name(name) + ": in place, but its folder could not be synced: " + reason);
            return name;
        }
        if (!placement.taken)
            throw cannot_put_in_place(name, placement.reason);
    }
    throw cannot_put_in_place(first, "it and every name up to \"-" + std::to_string(most_copies) + "\" are taken");
}
