#include "movie_reader.hpp"

#include "trail_video_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <opencv2/core.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// A source that keeps FFmpeg waiting for data without end (a stream that stalls) ends
// the movie after this long, at opening and at each frame, as with OpenCV's reader.
// A read the system itself blocks (a pipe nobody writes) FFmpeg can't interrupt.
constexpr auto stall_limit = std::chrono::seconds(30);

// Packets of other streams and decoding errors met while seeking one frame: past
// this many the movie ends there.
constexpr int attempts_per_frame = 512;

// Below this, a stated rate or length counts as none.
constexpr double nearly_zero = 0.000025;

double seconds_of(AVRational r)
{
    return r.num == 0 || r.den == 0 ? 0.0 : double(r.num) / double(r.den);
}

// FFmpeg asks this while it waits for data: nonzero ends the wait.
int past_deadline(void* opaque)
{
    return Clock::now() > *static_cast<const Clock::time_point*>(opaque);
}

// The turn that shows the movie upright: its display matrix's rotation, clockwise.
int upright_turn(const AVStream* stream)
{
    const uint8_t* matrix = nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 30, 100)
    const AVPacketSideData* side = av_packet_side_data_get(stream->codecpar->coded_side_data,
                                                          stream->codecpar->nb_coded_side_data,
                                                          AV_PKT_DATA_DISPLAYMATRIX);
    if (side && side->size >= 9 * sizeof(int32_t))
        matrix = side->data;
#else
    size_t size = 0;
    matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (size < 9 * sizeof(int32_t))
        matrix = nullptr;
#endif
    if (!matrix)
        return -1;
    const double counterclockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(counterclockwise))
        return -1;
    int turn = -cvRound(counterclockwise) % 360;
    if (turn < 0)
        turn += 360;
    switch (turn) {
    case 90: return cv::ROTATE_90_CLOCKWISE;
    case 180: return cv::ROTATE_180;
    case 270: return cv::ROTATE_90_COUNTERCLOCKWISE;
    default: return -1;
    }
}

// Whether every plane of `picture` holds `width` x `height` pixels within its buffer:
// a picture cropped at the top or left, or one of an earlier size still given after
// the size grew, holds fewer than its decoder's coded size.
bool planes_hold(const AVFrame* picture, int width, int height)
{
    const AVPixFmtDescriptor* form = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    if (!form)
        return false;
    for (int plane = 0; plane < av_pix_fmt_count_planes(AVPixelFormat(picture->format)); ++plane) {
        const AVBufferRef* buffer = av_frame_get_plane_buffer(const_cast<AVFrame*>(picture), plane);
        const int chroma = plane == 1 || plane == 2;
        const std::ptrdiff_t rows = chroma ? AV_CEIL_RSHIFT(height, form->log2_chroma_h) : height;
        const std::ptrdiff_t row_bytes = av_image_get_linesize(AVPixelFormat(picture->format), width, plane);
        const std::ptrdiff_t step = picture->linesize[plane];
        if (!buffer || row_bytes <= 0 || rows <= 0 || std::abs(step) < row_bytes)
            return false;
        const uint8_t* first = picture->data[plane] + std::min<std::ptrdiff_t>(0, (rows - 1) * step);
        const uint8_t* end = picture->data[plane] + std::max<std::ptrdiff_t>(0, (rows - 1) * step) + row_bytes;
        if (first < buffer->data || end > buffer->data + buffer->size)
            return false;
    }
    return true;
}

}  // namespace

int movie_decode_threads(int cores, cv::Size size)
{
    // Measured on H.264 in whole runs: at 1080p four were fastest (two slower, six no
    // faster); at 2160p six to ten alike, and four slower. On two cores a second thread
    // only contends with the run's own and holds pictures of its own: one took 0.95 of
    // the time and 10 MB less at 1080p.
    if (cores <= 2)
        return 1;
    const double of_1080p = double(size.width) * double(size.height) / (1920.0 * 1080.0);
    const int wanted = of_1080p <= 1.0 ? 4 : of_1080p <= 4.0 ? 6 : 8;
    return std::min(wanted, cores);
}

struct MovieReader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* picture = nullptr;  // as decoded
    AVFrame* bgr = nullptr;      // converted, at the decoder's coded size, where not into the frame
    SwsContext* conversion = nullptr;
    int stream = -1;
    int turn = -1;               // cv::RotateFlags, or -1 for none
    bool draining = false;       // the demuxer has ended: the decoder gives what it holds
    Clock::time_point deadline;

    // What `conversion` and `bgr` were made for.
    int converted_width = 0, converted_height = 0, converted_format = -1;
    AVColorSpace converted_space = AVCOL_SPC_UNSPECIFIED;
    AVColorRange converted_range = AVCOL_RANGE_UNSPECIFIED;

    ~State()
    {
        sws_freeContext(conversion);
        av_frame_free(&bgr);
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    bool open(const std::string& name, int cores);
    bool decode_next();
    bool convert(cv::Mat& frame);
    bool prepare_conversion();
    cv::Mat direct_storage(cv::Mat& frame) const;
};

bool MovieReader::State::open(const std::string& name, int cores)
{
    format = avformat_alloc_context();
    if (!format)
        return false;
    format->interrupt_callback = {past_deadline, &deadline};
    deadline = Clock::now() + stall_limit;
    if (avformat_open_input(&format, name.c_str(), nullptr, nullptr) < 0)
        return false;  // FFmpeg has freed `format`
    if (avformat_find_stream_info(format, nullptr) < 0)
        return false;

    // The first video stream, as OpenCV's reader takes it.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            stream = int(i);
            break;
        }
    if (stream < 0)
        return false;
    const AVCodecParameters* parameters = format->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return false;
    decoder = avcodec_alloc_context3(codec);
    if (!decoder || avcodec_parameters_to_context(decoder, parameters) < 0)
        return false;
    // The decoder's pictures are the same on any number of threads.
    decoder->thread_count = movie_decode_threads(cores, {parameters->width, parameters->height});
    if (avcodec_open2(decoder, codec, nullptr) < 0)
        return false;
    packet = av_packet_alloc();
    picture = av_frame_alloc();
    bgr = av_frame_alloc();
    turn = upright_turn(format->streams[stream]);
    return packet && picture && bgr;
}

// The next decoded picture into `picture`.
bool MovieReader::State::decode_next()
{
    deadline = Clock::now() + stall_limit;
    // A packet may hold more than one picture.
    if (avcodec_receive_frame(decoder, picture) >= 0)
        return true;
    int attempts = 0;
    for (;;) {
        av_packet_unref(packet);
        if (past_deadline(&deadline))
            return false;
        if (!draining) {
            const int read = av_read_frame(format, packet);
            if (read == AVERROR(EAGAIN))
                continue;
            // At the end, or where the file can't be read further, the decoder
            // still gives the pictures it holds.
            draining = read < 0;
            if (!draining && packet->stream_index != stream) {
                if (++attempts > attempts_per_frame)
                    return false;
                continue;
            }
        }
        if (avcodec_send_packet(decoder, draining ? nullptr : packet) < 0)
            return false;
        const int received = avcodec_receive_frame(decoder, picture);
        if (received >= 0)
            return true;
        if (received == AVERROR_EOF)
            return false;
        if (received != AVERROR(EAGAIN) && ++attempts > attempts_per_frame)
            return false;
    }
}

// Makes the conversion for `picture`'s form, unless it is made already. The decoder's
// whole coded picture is converted, as OpenCV's reader does (it keeps FFmpeg's
// fastest conversion for an odd height), wherever the picture's buffers hold it.
bool MovieReader::State::prepare_conversion()
{
    int width = decoder->coded_width, height = decoder->coded_height;
    if (width < picture->width || height < picture->height || !planes_hold(picture, width, height)) {
        width = picture->width;
        height = picture->height;
    }
    if (conversion && width == converted_width && height == converted_height &&
        picture->format == converted_format && picture->colorspace == converted_space &&
        picture->color_range == converted_range)
        return true;
    conversion = sws_getCachedContext(conversion, width, height, AVPixelFormat(picture->format), width, height,
                                      AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!conversion)
        return false;
    // A movie tagged with its colours is converted with them.
    if (picture->colorspace != AVCOL_SPC_UNSPECIFIED &&
        (picture->color_range == AVCOL_RANGE_MPEG || picture->color_range == AVCOL_RANGE_JPEG)) {
        const int* coefficients = sws_getCoefficients(picture->colorspace);
        const int full_range = picture->color_range == AVCOL_RANGE_JPEG;
        sws_setColorspaceDetails(conversion, coefficients, full_range, coefficients, 0, 0, 1 << 16, 1 << 16);
    }
    av_frame_unref(bgr);  // made again at the new size where it is needed
    converted_width = width;
    converted_height = height;
    converted_format = picture->format;
    converted_space = picture->colorspace;
    converted_range = picture->color_range;
    return true;
}

// The frame's storage as the scaler can write it whole: the coded picture's rows, as
// long as FFmpeg's own buffer would lay them (so that the same code converts them),
// of which the frame shows the top. Empty where the frame must be a copy instead.
cv::Mat MovieReader::State::direct_storage(cv::Mat& frame) const
{
    const int width = picture->width;
    if (turn >= 0 || converted_width != width || width * 3 % 32 != 0)
        return {};
    cv::Size whole;
    cv::Point offset;
    if (!frame.empty())
        frame.locateROI(whole, offset);
    if (frame.type() == CV_8UC3 && offset == cv::Point() && whole == cv::Size(width, converted_height) &&
        frame.cols == width) {
        cv::Mat all = frame;
        return all.adjustROI(0, converted_height - frame.rows, 0, 0);
    }
    return cv::Mat(converted_height, width, CV_8UC3);
}

bool MovieReader::State::convert(cv::Mat& frame)
{
    if (!picture->data[0] || picture->width <= 0 || picture->height <= 0 || !prepare_conversion())
        return false;
    if (cv::Mat all = direct_storage(frame); !all.empty()) {
        uint8_t* rows[4] = {all.data, nullptr, nullptr, nullptr};
        const int steps[4] = {int(all.step), 0, 0, 0};
        if (sws_scale(conversion, picture->data, picture->linesize, 0, converted_height, rows, steps) <= 0)
            return false;
        frame = all.rowRange(0, picture->height);
    } else {
        if (!bgr->data[0]) {
            bgr->format = AV_PIX_FMT_BGR24;
            bgr->width = converted_width;
            bgr->height = converted_height;
            if (av_frame_get_buffer(bgr, 32) < 0)
                return false;
        }
        if (sws_scale(conversion, picture->data, picture->linesize, 0, converted_height, bgr->data, bgr->linesize) <= 0)
            return false;
        const cv::Mat shown(picture->height, picture->width, CV_8UC3, bgr->data[0], std::size_t(bgr->linesize[0]));
        if (turn >= 0)
            cv::rotate(shown, frame, turn);
        else
            shown.copyTo(frame);
    }
    av_frame_unref(picture);
    return true;
}

MovieReader::MovieReader(const std::string& name, int cores) : state_(std::make_unique<State>())
{
    quiet_ffmpeg();
    if (!state_->open(name, cores))
        state_.reset();
}

MovieReader::~MovieReader() = default;

double MovieReader::frame_rate() const
{
    if (!state_)
        return 0;
    AVStream* stream = state_->format->streams[state_->stream];
    double rate = seconds_of(stream->avg_frame_rate);
    if (rate < nearly_zero)
        rate = seconds_of(av_guess_frame_rate(state_->format, stream, nullptr));
    if (rate < nearly_zero)
        rate = 1.0 / seconds_of(stream->time_base);
    return rate;
}

double MovieReader::stated_frames() const
{
    if (!state_)
        return 0;
    const AVStream* stream = state_->format->streams[state_->stream];
    if (stream->nb_frames != 0)
        return double(stream->nb_frames);
    double seconds = double(state_->format->duration) / AV_TIME_BASE;
    if (seconds < nearly_zero)
        seconds = double(stream->duration) * seconds_of(stream->time_base);
    return std::floor(seconds * frame_rate() + 0.5);
}

bool MovieReader::read(cv::Mat& frame)
{
    return state_ && state_->decode_next() && state_->convert(frame);
}
