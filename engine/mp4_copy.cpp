/*
 * Re-encodes a finished trail video as H.264 in an MP4, one frame at a time, reusing one AVFrame
 * to decode into and one picture to encode from. TrailVideoReader turns the container's packets
 * into frames, fill brings each into the writer's picture, and TrailVideoWriter encodes it into a
 * PendingOutput's temporary. The writer must be finished and destroyed before the temporary is
 * checked, and only a file that passes takes the final name. A stop or a failure before that
 * leaves what the name held.
 */
#include "mp4_copy.hpp"

#include "output_files.hpp"
#include "platform.hpp"
#include "run_failure.hpp"
#include "run_messages.hpp"
#include "text_format.hpp"
#include "trail_video_writer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* what = "MP4";

// FFmpeg's close and free calls take the pointer's address so as to null it; here they null the
// parameter, a copy, as unique_ptr clears its own.
struct InputClose {
    void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};
struct DecoderFree {
    void operator()(AVCodecContext* decoder) const { avcodec_free_context(&decoder); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFree {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

std::string reason(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(error, text, sizeof text) < 0)
        return "error " + std::to_string(error);
    return text;
}

// The trail video's decoder, its frames in its own form.
class TrailVideoReader {
public:
    explicit TrailVideoReader(const std::string& path) : path_(path)
    {
        AVFormatContext* input = nullptr;
        check(avformat_open_input(&input, path.c_str(), nullptr, nullptr));
        // Owned only once open: where avformat_open_input fails, it frees the context itself.
        input_.reset(input);
        check(avformat_find_stream_info(input, nullptr));
        const AVCodec* codec = nullptr;
        const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        // Negative where there is no video stream and also where FFmpeg has no decoder for it, so
        // `codec` is set past here.
        check(index);
        stream_ = input->streams[index];
        decoder_.reset(avcodec_alloc_context3(codec));
        packet_.reset(av_packet_alloc());
        if (!decoder_ || !packet_)
            throw std::bad_alloc();
        check(avcodec_parameters_to_context(decoder_.get(), stream_->codecpar));
        decoder_->thread_count = 0;  // every core: decoded pixels are the same on any number
        check(avcodec_open2(decoder_.get(), codec, nullptr));
    }

    // Frames per second: the average rate where the container gives one, else the stream's base
    // rate, else the fallback. 30000/1001 gives about 29.97.
    double rate() const
    {
        const AVRational rate = stream_->avg_frame_rate.num > 0 ? stream_->avg_frame_rate : stream_->r_frame_rate;
        return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : video_fallback_rate;
    }
    cv::Size size() const { return {stream_->codecpar->width, stream_->codecpar->height}; }

    // The frames its index says it holds, or as many as its length takes at its rate.
    int frames() const
    {
        if (stream_->nb_frames > 0)
            return int(stream_->nb_frames);
        // Ticks times seconds per tick times frames per second: 1000 ticks of 1/100 s at 25 frames
        // a second come to 250. With no length either, the total handed to `progress` is 0.
        if (stream_->duration > 0)
            return int(std::lround(double(stream_->duration) * av_q2d(stream_->time_base) * rate()));
        return 0;
    }

    // The next frame into `frame`; false at the end. Throws RunFailure.
    bool next(AVFrame& frame)
    {
        // The decoder is emptied before it is fed, so a packet is sent only when it asks for more.
        // It can hold frames back for several packets; the null packet at the end of the file
        // makes it give up the last of them.
        while (true) {
            const int received = avcodec_receive_frame(decoder_.get(), &frame);
            if (received >= 0)
                return true;
            if (received == AVERROR_EOF)
                return false;
            if (received != AVERROR(EAGAIN))
                check(received);
            if (draining_)
                return false;
            const int read = av_read_frame(input_.get(), packet_.get());
            if (read == AVERROR_EOF) {
                draining_ = true;
                check(avcodec_send_packet(decoder_.get(), nullptr));
                continue;
            }
            check(read);
            // Packets of other streams are dropped as if sent. Either way the packet is
            // unreferenced, since the next av_read_frame overwrites it without freeing what it
            // held.
            const int sent = packet_->stream_index == stream_->index ? avcodec_send_packet(decoder_.get(), packet_.get()) : 0;
            av_packet_unref(packet_.get());
            check(sent);
        }
    }

private:
    void check(int result) const
    {
        if (result < 0)
            throw RunFailure(printable_name(path_) + ": " + reason(result));
    }

    std::string path_;
    // Declared before the decoder, so closed after it. It owns what `stream_` points to.
    std::unique_ptr<AVFormatContext, InputClose> input_;
    AVStream* stream_ = nullptr;
    std::unique_ptr<AVCodecContext, DecoderFree> decoder_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    bool draining_ = false;
};

// `frame` into `picture`, of the writer's size and form: copied where it has them
// already (every trail video this program wrote), else scaled.
void fill(const AVFrame& frame, AVFrame& picture, std::unique_ptr<SwsContext, ScalerFree>& scaler)
{
    if (frame.format == picture.format && frame.width == picture.width && frame.height == picture.height) {
        if (av_frame_copy(&picture, &frame) < 0)
            throw VideoWriteError(reason(AVERROR(EINVAL)));
        return;
    }
    // The cached context is freed where another takes its place, or where none can.
    scaler.reset(sws_getCachedContext(scaler.release(), frame.width, frame.height, AVPixelFormat(frame.format),
                                      picture.width, picture.height, AVPixelFormat(picture.format), SWS_BICUBIC,
                                      nullptr, nullptr, nullptr));
    if (!scaler
        || sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, picture.data, picture.linesize) < 0)
        throw VideoWriteError(reason(AVERROR(EINVAL)));
}

}  // namespace

bool save_as_mp4(const std::string& trail_video, const std::string& mp4, const Mp4Progress& progress,
                 const std::atomic<bool>* stop)
{
    quiet_ffmpeg();
    std::error_code ec;
    // With `ec`, an `mp4` that doesn't exist yet counts as a different file instead of throwing.
    // Without this test the finished temporary would replace the trail video it was made from.
    if (fs::equivalent(utf8_path(trail_video), utf8_path(mp4), ec))
        throw RunFailure(printable_name(mp4) + ": is the trail video itself, an MP4 already");
    if (fs::is_directory(utf8_path(mp4), ec))
        throw directory_in_the_way(mp4, what);

    TrailVideoReader reader(trail_video);
    const int total = reader.frames();
    PendingOutput file(mp4);
    // Kept outside the block, as the writer is gone by the time its count is compared with the
    // file's.
    int frames = 0;
    try {
        TrailVideoWriter writer(file.path(), reader.rate(), reader.size(), 0, TrailVideoKind::h264_mp4);
        file.hide();
        const EncoderPicture picture = writer.new_picture();
        const EncoderPicture decoded(av_frame_alloc());
        if (!decoded)
            throw std::bad_alloc();
        std::unique_ptr<SwsContext, ScalerFree> scaler;
        while (reader.next(*decoded)) {
            if (stop && stop->load())
                return false;  // the writer, then the temporary, go
            fill(*decoded, *picture, scaler);
            av_frame_unref(decoded.get());  // the decoder's again
            writer.encode(*picture);
            if (progress)
                progress(writer.frames_written(), total);
        }
        writer.finish();
        frames = writer.frames_written();
    } catch (const VideoWriteError& failure) {
        throw not_written(mp4, what, failure.what());
    }
    // Catches a stop set during the last frame or while finishing; past here `stop` is no longer
    // looked at.
    if (stop && stop->load())
        return false;
    // This also syncs the temporary, so put_in_place goes straight on to the rename.
    if (const auto shortfall = video_shortfall(file, frames))
        throw not_written(mp4, what, *shortfall);
    file.put_in_place();
    return true;
}
