#include "trail_video_writer.hpp"

#include "picture_kernels.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace {

// The conversion's bands run on TBB's threads behind OpenCV's parallel loops, which
// order their work by atomics ThreadSanitizer can't see (the library is built without
// it): the composite written on one of them and read on another looks to it like a
// race on every pixel, and a test's checks then took minutes. As when FFmpeg's scaler
// converted, the kernel's own reads and writes go unchecked under it; the hand-overs
// between the run's own threads, through its queues, are still checked.
struct UncheckedByThreadSanitizer {
#if defined(__SANITIZE_THREAD__)
    UncheckedByThreadSanitizer()
    {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~UncheckedByThreadSanitizer()
    {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
    UncheckedByThreadSanitizer(const UncheckedByThreadSanitizer&) = delete;
    UncheckedByThreadSanitizer& operator=(const UncheckedByThreadSanitizer&) = delete;
#endif
};

// The most slices a frame: FFmpeg's MPEG-4 encoder keeps a context for each, with a
// table of prediction values for the whole frame (6 MB at 2160p), and eight slices of
// 2160p on eight threads encode as fast as sixteen slices did.
constexpr int most_slices = 8;
// The BGR frame is converted in bands of rows, one a core; a band of fewer pairs of rows
// costs more to hand out than to convert.
constexpr int least_band_pairs = 32;
// The border FFmpeg's MPEG-4 encoder gives its own pictures on every side, for motion
// vectors that point past the frame: its rows are this much longer on either side.
constexpr int mpeg4_edge = 16;

// x264's settings. Its frame threads each take a frame and search the frames before as
// far as their threads have got, and its rate control looks ahead as far as threads
// allow: the bitstream changes with their number, which is therefore fixed here, not
// taken from the machine. Eight keep fifteen cores busy beside the run, and cost two
// cores nothing but memory (about 125 MB more at 1080p than the .mov's encoder).
constexpr int x264_threads = 8;
// Quality as a constant rate factor, at x264's fastest preset, so that a run that
// writes H.264 takes little longer than one that writes MPEG-4 even on two cores (about
// 1.1 times). Its rate control looks ten frames ahead and keeps the quality of what
// later frames take as it is (macroblock tree): a trail mostly stays as it was, and so
// costs little after its first frame. Tuned for fidelity, not looks (no psychovisual
// or adaptive quantisation): above the .mov's PSNR at well under its size.
constexpr const char* x264_preset = "ultrafast";
constexpr const char* x264_crf = "16";
constexpr const char* x264_look_ahead = "10";

std::string reason(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(error, text, sizeof text) < 0)
        return "error " + std::to_string(error);
    return text;
}

void check(int result)
{
    if (result < 0)
        throw VideoWriteError(reason(result));
}

// The rate as OpenCV's writer gives it to the encoder: rounded to whole frames over
// the first power of ten that comes within 0.001 of it. {0, 1} where none does.
AVRational rate_fraction(double rate)
{
    if (!(rate > 0))
        return {0, 1};
    int base = 1;
    while (true) {
        const double scaled = rate * base + 0.5;
        if (scaled >= INT_MAX)
            return {0, 1};
        const int frames = int(scaled);
        if (std::fabs(double(frames) / base - rate) <= 0.001)
            return {frames, base};
        if (base >= INT_MAX / 10)
            return {0, 1};
        base *= 10;
    }
}

// The encoder's rows of 16-pixel macroblocks in a frame, the last one part full.
int macroblock_rows(cv::Size size)
{
    return (size.height + 15) / 16;
}

// Slices follow the frame size alone, so that the bitstream is the same on any machine;
// each is one job for a core. Each starts its predictions afresh, which costs bits in
// proportion to the slices a row of pixels: eight macroblock rows a slice (8 slices at
// 1080p and beyond) cost 1 to 6% more than OpenCV's one slice, at the same PSNR.
int slices_for(cv::Size size)
{
    return std::clamp(macroblock_rows(size) / 8, 1, most_slices);
}

int cores_for(int threads)
{
    return threads > 0 ? threads : std::max(1, av_cpu_count());
}

// The encoder's threads, where the caller leaves them to the machine: one a slice, at
// most one a core. (Half as many, one for each 16 macroblock rows, had been faster at
// 1080p while the decoder ran a thread on every core; with the decoder on a few, one a
// slice ran 1080p runs at 0.96 to 0.98 of that time.) The bitstream is the same
// whatever their number.
int encoder_threads(int threads, int slices)
{
    return std::min(cores_for(threads), slices);
}

}  // namespace

// FFmpeg prints its own diagnostics on stderr (x264's too, through FFmpeg's log); the
// run says what went wrong itself.
void quiet_ffmpeg()
{
    if (std::getenv("OPENCV_FFMPEG_DEBUG"))
        return;
    const char* level = std::getenv("OPENCV_FFMPEG_LOGLEVEL");
    av_log_set_level(level ? std::atoi(level) : AV_LOG_QUIET);
}

void PictureFree::operator()(AVFrame* picture) const
{
    av_frame_free(&picture);
}

struct TrailVideoWriter::State {
    TrailVideoKind kind = TrailVideoKind::mpeg4_mov;
    cv::Size frame_size;  // as given at opening
    cv::Size size;        // the video's: even
    double rate = 0;
    AVRational fraction{0, 1};  // the rate as the encoder was given it, unreduced
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    bool header_written = false;
    bool closed = false;
    std::string failure;  // the first error of encode or finish; every later call repeats it
    int frames = 0;

    // convert()'s own: its kernel, and how many bands of rows it splits a frame into.
    ConvertRows convert_rows = nullptr;
    int bands = 1;

    // The pictures' planes, with the encoder's own row lengths, in buffers that go back to
    // `pictures` once neither the caller nor the encoder holds them.
    int linesize[3] = {};
    std::size_t plane_at[3] = {};
    AVBufferPool* pictures = nullptr;

    ~State();
    int open_encoder(double frame_rate, int threads);
    int open_mpeg4(double frame_rate, int threads);
    int open_h264();
    void choose_conversion(int threads);
    void lay_out_pictures();
    void give_storage(AVFrame& picture);
    void open_file(const std::string& path);
    void write_packets();
    [[noreturn]] void fail(int error);
};

TrailVideoWriter::State::~State()
{
    // Without finish() the file is closed as it stands; its owner removes it.
    if (format) {
        if (!(format->oformat->flags & AVFMT_NOFILE))
            avio_closep(&format->pb);
        avformat_free_context(format);
    }
    avcodec_free_context(&encoder);
    av_packet_free(&packet);
    av_buffer_pool_uninit(&pictures);  // its buffers still held are freed once let go
}

// The encoder of the video's kind at `frame_rate`. Returns FFmpeg's error where it refuses.
int TrailVideoWriter::State::open_encoder(double frame_rate, int threads)
{
    avcodec_free_context(&encoder);
    const AVCodec* codec = kind == TrailVideoKind::h264_mp4 ? avcodec_find_encoder_by_name("libx264")
                                                            : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec)
        return AVERROR_ENCODER_NOT_FOUND;
    fraction = rate_fraction(frame_rate);
    if (fraction.num <= 0)
        return AVERROR(EINVAL);
    encoder = avcodec_alloc_context3(codec);
    if (!encoder)
        throw std::bad_alloc();

    encoder->width = size.width;
    encoder->height = size.height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = av_inv_q(fraction);
    encoder->framerate = fraction;
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return kind == TrailVideoKind::h264_mp4 ? open_h264() : open_mpeg4(frame_rate, threads);
}

// H.264 at a constant quality, its colours tagged as convert() makes them (BT.601,
// limited range) so that a browser shows them as they were. Threads: see x264_threads.
int TrailVideoWriter::State::open_h264()
{
    encoder->colorspace = AVCOL_SPC_SMPTE170M;
    encoder->color_range = AVCOL_RANGE_MPEG;
    encoder->thread_type = FF_THREAD_FRAME;
    encoder->thread_count = x264_threads;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", x264_preset, 0);
    av_dict_set(&options, "crf", x264_crf, 0);
    av_dict_set(&options, "mbtree", "1", 0);
    av_dict_set(&options, "rc-lookahead", x264_look_ahead, 0);
    av_dict_set(&options, "psy", "0", 0);
    av_dict_set(&options, "aq-mode", "0", 0);
    const int opened = avcodec_open2(encoder, encoder->codec, &options);
    const bool all_taken = av_dict_count(options) == 0;  // a name this FFmpeg doesn't know is left over
    av_dict_free(&options);
    return opened < 0 ? opened : all_taken ? 0 : AVERROR_OPTION_NOT_FOUND;
}

// The encoder as OpenCV's writer sets it up for MPEG-4 in a QuickTime file, its
// picture split into slices.
int TrailVideoWriter::State::open_mpeg4(double frame_rate, int threads)
{
    encoder->codec_tag = MKTAG('m', 'p', '4', 'v');
    // A bit rate never reached, two bits a pixel a frame: the quantiser's floor of 3
    // then sets the quality, as with OpenCV's writer.
    const double bits = std::min(frame_rate * size.width * size.height, double(INT_MAX / 2));
    const std::int64_t bit_rate = std::min<std::int64_t>(
        std::int64_t(bits + 0.5) + std::int64_t(bits + 0.5) / 2 + std::int64_t(bits / 2), INT_MAX);
    encoder->bit_rate = bit_rate;
    encoder->bit_rate_tolerance = int(bit_rate);
    encoder->qmin = 3;
    encoder->gop_size = 12;
    encoder->slices = slices_for(size);
    encoder->thread_type = FF_THREAD_SLICE;
    encoder->thread_count = encoder_threads(threads, encoder->slices);
    return avcodec_open2(encoder, encoder->codec, nullptr);
}

// The conversion's kernel, the AVX2 build where the processor has it (both give the
// same pixels), and its bands: every pair of rows is converted alone, so that any split
// gives the same picture.
void TrailVideoWriter::State::choose_conversion(int threads)
{
    convert_rows = kernels_baseline::bgr_to_yuv420_rows;
#if VORNEL_AVX2_KERNELS
    if (cv::checkHardwareSupport(CV_CPU_AVX2))
        convert_rows = kernels_avx2::bgr_to_yuv420_rows;
#endif
    bands = std::clamp(size.height / 2 / least_band_pairs, 1, cores_for(threads));
}

// The MPEG-4 encoder reads a picture whose rows are as long as its own in place, where
// the frame is whole macroblocks, instead of copying it in first on its thread. Its own
// are the codec's buffers for the frame grown by its edges; elsewhere rows are plain.
void TrailVideoWriter::State::lay_out_pictures()
{
    AVFrame* probe = av_frame_alloc();
    if (!probe)
        throw std::bad_alloc();
    const auto probe_of = [&](int edge) {
        av_frame_unref(probe);
        probe->format = AV_PIX_FMT_YUV420P;
        probe->width = size.width + 2 * edge;
        probe->height = size.height + 2 * edge;
    };
    int laid_out = -1;
    if (kind == TrailVideoKind::mpeg4_mov) {
        probe_of(mpeg4_edge);
        laid_out = avcodec_default_get_buffer2(encoder, probe, 0);
    }
    if (laid_out < 0) {  // the encoder copies such pictures, as fast as before
        probe_of(0);
        laid_out = av_frame_get_buffer(probe, 0);
    }
    for (int plane = 0; plane < 3 && laid_out >= 0; ++plane)
        linesize[plane] = probe->linesize[plane];
    av_frame_free(&probe);
    if (laid_out < 0)
        throw std::bad_alloc();

    // As FFmpeg pads its own: rows to a multiple of 32, room past each plane for SIMD.
    const std::size_t rows = (std::size_t(size.height) + 31) / 32 * 32;
    constexpr std::size_t plane_padding = 64;
    std::size_t bytes = 0;
    for (int plane = 0; plane < 3; ++plane) {
        plane_at[plane] = bytes;
        bytes += std::size_t(linesize[plane]) * (plane == 0 ? rows : rows / 2) + plane_padding;
    }
    pictures = av_buffer_pool_init(bytes, nullptr);
    if (!pictures)
        throw std::bad_alloc();
}

// Gives `picture` storage of its own, letting go of what it had.
void TrailVideoWriter::State::give_storage(AVFrame& picture)
{
    av_frame_unref(&picture);
    picture.format = AV_PIX_FMT_YUV420P;
    picture.width = size.width;
    picture.height = size.height;
    picture.buf[0] = av_buffer_pool_get(pictures);
    if (!picture.buf[0])
        throw std::bad_alloc();
    for (int plane = 0; plane < 3; ++plane) {
        picture.data[plane] = picture.buf[0]->data + plane_at[plane];
        picture.linesize[plane] = linesize[plane];
    }
    picture.extended_data = picture.data;
}

void TrailVideoWriter::State::open_file(const std::string& path)
{
    stream = avformat_new_stream(format, nullptr);
    if (!stream)
        throw std::bad_alloc();
    check(avcodec_parameters_from_context(stream->codecpar, encoder));
    // As OpenCV's writer gives them, before the encoder reduces its own: the muxer's
    // clock follows the stream's time base as given (23.976: 1/23976, not 1/11988).
    stream->time_base = av_inv_q(fraction);
    stream->avg_frame_rate = fraction;
    format->max_delay = int(0.7 * AV_TIME_BASE);
    if (!(format->oformat->flags & AVFMT_NOFILE))
        check(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE));
    AVDictionary* options = nullptr;
    // The index (moov) before the frames (mdat), moved there once all are written, so
    // that a browser plays the MP4 while it loads.
    if (kind == TrailVideoKind::h264_mp4)
        av_dict_set(&options, "movflags", "+faststart", 0);
    const int written = avformat_write_header(format, &options);
    av_dict_free(&options);
    check(written);
    header_written = true;
}

void TrailVideoWriter::State::fail(int error)
{
    failure = reason(error);
    throw VideoWriteError(failure);
}

// Writes every packet the encoder has ready.
void TrailVideoWriter::State::write_packets()
{
    while (true) {
        const int received = avcodec_receive_packet(encoder, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        if (received < 0)
            fail(received);
        packet->stream_index = stream->index;
        // Every frame lasts one tick of the encoder's clock. The MP4's edit list takes
        // the last frame's length from its packet: without it, that frame is cut.
        if (kind == TrailVideoKind::h264_mp4)
            packet->duration = 1;
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        const int written = av_write_frame(format, packet);
        av_packet_unref(packet);
        if (written < 0)
            fail(written);
    }
}

TrailVideoWriter::TrailVideoWriter(const std::string& path, double rate, cv::Size size, int threads,
                                   TrailVideoKind kind)
    : state_(std::make_unique<State>())
{
    quiet_ffmpeg();
    State& s = *state_;
    s.kind = kind;
    s.frame_size = size;
    s.size = cv::Size(size.width & ~1, size.height & ~1);
    if (s.size.width <= 0 || s.size.height <= 0)
        throw VideoWriteError(reason(AVERROR(EINVAL)));
    check(avformat_alloc_output_context2(&s.format, nullptr, kind == TrailVideoKind::h264_mp4 ? "mp4" : "mov",
                                         path.c_str()));
    s.rate = rate;
    int opened = s.open_encoder(rate, threads);
    if (opened < 0 && rate != video_fallback_rate) {
        s.rate = video_fallback_rate;
        opened = s.open_encoder(s.rate, threads);
    }
    check(opened);
    s.packet = av_packet_alloc();
    if (!s.packet)
        throw std::bad_alloc();
    s.choose_conversion(threads);
    s.lay_out_pictures();
    s.open_file(path);
}

TrailVideoWriter::~TrailVideoWriter() = default;

TrailVideoKind TrailVideoWriter::kind() const
{
    return state_->kind;
}

double TrailVideoWriter::rate() const
{
    return state_->rate;
}

cv::Size TrailVideoWriter::size() const
{
    return state_->size;
}

int TrailVideoWriter::frames_written() const
{
    return state_->frames;
}

EncoderPicture TrailVideoWriter::new_picture() const
{
    EncoderPicture picture(av_frame_alloc());
    if (!picture)
        throw std::bad_alloc();
    state_->give_storage(*picture);
    return picture;
}

void TrailVideoWriter::convert(const cv::Mat& bgr, AVFrame& picture) const
{
    const State& s = *state_;
    CV_Assert(bgr.type() == CV_8UC3 && bgr.size() == s.frame_size);
    CV_Assert(picture.width == s.size.width && picture.height == s.size.height && picture.buf[0]);

    // Pairs of rows: two of luma and one of each chroma.
    auto convert_pairs = [&](const cv::Range& pairs) {
        [[maybe_unused]] const UncheckedByThreadSanitizer unchecked;
        std::uint8_t* const* planes = picture.data;
        const int* steps = picture.linesize;
        for (int i = pairs.start; i < pairs.end; ++i) {
            const int y = 2 * i;
            s.convert_rows(bgr.ptr(y), bgr.ptr(y + 1), s.size.width, planes[0] + std::ptrdiff_t(y) * steps[0],
                           planes[0] + std::ptrdiff_t(y + 1) * steps[0], planes[1] + std::ptrdiff_t(i) * steps[1],
                           planes[2] + std::ptrdiff_t(i) * steps[2]);
        }
    };
    const cv::Range all(0, s.size.height / 2);
    if (s.bands > 1)
        cv::parallel_for_(all, convert_pairs, s.bands);
    else
        convert_pairs(all);
}

void TrailVideoWriter::encode(AVFrame& picture)
{
    State& s = *state_;
    if (!s.failure.empty())
        throw VideoWriteError(s.failure);
    CV_Assert(!s.closed);
    picture.pts = s.frames;
    const int sent = avcodec_send_frame(s.encoder, &picture);
    if (sent < 0)
        s.fail(sent);
    ++s.frames;
    s.write_packets();
    // Where the encoder kept the picture's pixels (until its next frame), the picture takes
    // other storage, so that filling it again never changes a frame being encoded.
    if (!av_frame_is_writable(&picture))
        s.give_storage(picture);
}

void TrailVideoWriter::finish()
{
    State& s = *state_;
    if (!s.failure.empty())
        throw VideoWriteError(s.failure);
    if (s.closed)
        return;
    const int flushed = avcodec_send_frame(s.encoder, nullptr);
    if (flushed < 0)
        s.fail(flushed);
    s.write_packets();
    const int trailer = av_write_trailer(s.format);
    s.closed = true;
    const int closed = (s.format->oformat->flags & AVFMT_NOFILE) ? 0 : avio_closep(&s.format->pb);
    if (trailer < 0)
        s.fail(trailer);
    if (closed < 0)
        s.fail(closed);
}
