// The libav frame-grabbing module: the only code of the program that links libavformat, libavcodec and libswscale.
#include "avgrab_api.h"

#include "byte_admission.h"
#include "close_descriptor.h"
#include "decode_cost.h"
#include "grab_defaults.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Bounds on one grab, far beyond what reaching a frame 3 s in takes in any
// ordinary video (a few hundred packets and tens of megabytes): a damaged
// file whose timestamps never get there ends here instead of being read to
// its end. The ffmpeg command, in a process of its own, then has its try.
constexpr long long MAX_PACKETS = 5000;
constexpr long long MAX_BYTES_READ = 1LL << 30;
// No side longer than this is decoded by the module, whatever the budget.
constexpr int MAX_SIDE = 16384;
// Cheap first guards on what a file's header makes the demuxer allocate:
// no single block beyond the largest frame we decode (8K at 16 bits, 4:4:4,
// padded: 202 MB), and no more streams than a film with all its languages
// and subtitles has. 999 tracks would otherwise cost their probing each.
constexpr size_t MAX_ALLOCATION = size_t(256) << 20;
constexpr int MAX_STREAMS = 100;

ByteAdmission admission;
std::atomic<int> cores{1};
std::atomic<int> requested_threads{0};
std::atomic<int> requested_threading{REELDECK_AVGRAB_THREADING_CHOSEN};
std::atomic<bool> skip_frames{true};
std::once_flag memory_set_up;

// Why a grab ended early, as its callbacks saw it.
enum class Cut { None, Stopped, Bound };

class Grab;

// The video file, read by libavformat through our own callbacks: only a
// regular file is accepted, checked on the open descriptor itself, so a
// FIFO (whose open could block), a device (/dev/zero, endless) or a folder
// swapped in after the listing is refused before a byte is read.
class InputFile
{
public:
    InputFile() = default;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    ~InputFile() { close_descriptor(fd); }

    // A descriptor handed over by the caller, who keeps it: it is checked
    // as an opened path is, read from where it stands, and never closed here.
    bool adopt(int handed)
    {
        if (handed < 0)
            return false;
#if defined(_WIN32)
        struct _stat64 status;
        if (_fstat64(handed, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG
            || _lseeki64(handed, 0, SEEK_SET) != 0)
            return false;
#else
        struct stat status;
        if (::fstat(handed, &status) != 0 || !S_ISREG(status.st_mode) || ::lseek(handed, 0, SEEK_SET) != 0)
            return false;
#endif
        borrowed = handed;
        size = status.st_size;
        return size > 0;
    }

    bool open(const char *utf8_path)
    {
#if defined(_WIN32)
        const int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_path, -1, nullptr, 0);
        if (wide_length <= 0)
            return false;
        std::wstring wide(size_t(wide_length), L'\0');
        if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_path, -1, wide.data(), wide_length) <= 0)
            return false;
        fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
        if (fd < 0)
            return false;
        struct _stat64 status;
        if (_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG)
            return false;
#else
        // Non-blocking, so that opening a FIFO without a writer returns at once.
        fd = ::open(utf8_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return false;
        struct stat status;
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
            return false;
        // Reads of a regular file never block; the flag is dropped all the same.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            return false;
#endif
        size = status.st_size;
        return size > 0;
    }

    static int read(void *opaque, uint8_t *buffer, int length);
    static int64_t seek(void *opaque, int64_t offset, int whence);

    int descriptor() const { return fd >= 0 ? fd : borrowed; }

    Grab *grab = nullptr;
    int fd = -1;       // opened here, closed with the object
    int borrowed = -1; // the caller's
    int64_t size = 0;
    long long bytes_read = 0;
};

// The state of one grab, freed in the reverse order of its making. The
// destructor's body runs before the members go, so the lease gives the
// share back only once the decoder and its frames are freed.
class Grab
{
public:
    Grab(reeldeck_avgrab_interrupt interrupt, void *interrupt_context)
        : interrupt(interrupt), interrupt_context(interrupt_context)
    {
        input.grab = this;
    }
    Grab(const Grab &) = delete;
    Grab &operator=(const Grab &) = delete;
    ~Grab()
    {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Asked by libav's I/O, by our reads and by the decode loop.
    bool should_end()
    {
        if (cut != Cut::None)
            return true;
        if (interrupt && interrupt(interrupt_context) != 0)
            cut = Cut::Stopped;
        else if (packets > MAX_PACKETS || input.bytes_read > MAX_BYTES_READ)
            cut = Cut::Bound;
        return cut != Cut::None;
    }

    static int interrupted(void *opaque) { return static_cast<Grab *>(opaque)->should_end() ? 1 : 0; }

    // The status for a grab that could not go on: the cut if there was one.
    int failure(int otherwise) const
    {
        switch (cut) {
        case Cut::Stopped:
            return REELDECK_AVGRAB_STOPPED;
        case Cut::Bound:
            return REELDECK_AVGRAB_TOO_LARGE;
        case Cut::None:
            break;
        }
        return otherwise;
    }

    reeldeck_avgrab_interrupt interrupt;
    void *interrupt_context;
    Cut cut = Cut::None;
    long long packets = 0;

    InputFile input;
    AVIOContext *io = nullptr;
    AVFormatContext *format = nullptr;
    AVCodecContext *decoder = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    SwsContext *scaler = nullptr;
    ByteAdmission::Lease lease;
};

int InputFile::read(void *opaque, uint8_t *buffer, int length)
{
    auto *file = static_cast<InputFile *>(opaque);
    if (file->grab->should_end())
        return AVERROR_EXIT;
    for (;;) {
#if defined(_WIN32)
        const int got = _read(file->descriptor(), buffer, unsigned(length));
#else
        const ssize_t got = ::read(file->descriptor(), buffer, size_t(length));
#endif
        if (got > 0) {
            file->bytes_read += got;
            return int(got);
        }
        if (got == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t InputFile::seek(void *opaque, int64_t offset, int whence)
{
    auto *file = static_cast<InputFile *>(opaque);
    if (whence & AVSEEK_SIZE)
        return file->size;
    whence &= ~AVSEEK_FORCE;
#if defined(_WIN32)
    const int64_t at = _lseeki64(file->descriptor(), offset, whence);
#else
    const int64_t at = ::lseek(file->descriptor(), off_t(offset), whence);
#endif
    return at < 0 ? AVERROR(errno) : at;
}

decode_cost::Codec codec_of(AVCodecID id)
{
    using decode_cost::Codec;
    switch (id) {
    case AV_CODEC_ID_H264:
        return Codec::H264;
    case AV_CODEC_ID_HEVC:
        return Codec::Hevc;
    case AV_CODEC_ID_VP9:
        return Codec::Vp9;
    case AV_CODEC_ID_AV1:
        return Codec::Av1;
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_MSMPEG4V3:
        return Codec::Mpeg4;
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_PRORES:
    case AV_CODEC_ID_DNXHD:
    case AV_CODEC_ID_FFV1:
    case AV_CODEC_ID_RAWVIDEO:
        return Codec::Intra;
    default:
        return Codec::Other;
    }
}

// The video stream the ffmpeg command takes for an image output: the
// largest picture, a stream marked default or one that has sent packets
// after the header winning over others, an attached cover picture last.
int chosen_stream(const AVFormatContext *format)
{
    int chosen = -1;
    long long best = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream *stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        long long score = (long long)stream->codecpar->width * stream->codecpar->height
                          + 100000000LL * !!(stream->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS)
                          + 5000000LL * !!(stream->disposition & AV_DISPOSITION_DEFAULT);
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            score = 1;
        if (score > best) {
            best = score;
            chosen = int(i);
        }
    }
    return chosen;
}

const int32_t *display_matrix(const AVStream *stream)
{
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    const AVPacketSideData *side = av_packet_side_data_get(stream->codecpar->coded_side_data,
                                                          stream->codecpar->nb_coded_side_data,
                                                          AV_PKT_DATA_DISPLAYMATRIX);
    if (!side || side->size < 9 * sizeof(int32_t))
        return nullptr;
    return reinterpret_cast<const int32_t *>(side->data);
#else
    size_t size = 0;
    const uint8_t *data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t))
        return nullptr;
    return reinterpret_cast<const int32_t *>(data);
#endif
}

// Quarter turns clockwise that show the frame as the ffmpeg command turns it
// (its autorotation): 0 to 3. Other angles it turns by a filter that keeps
// the frame size and fills the corners; those are left unturned here.
int clockwise_quarter_turns(const AVStream *stream)
{
    const int32_t *matrix = display_matrix(stream);
    if (!matrix)
        return 0;
    // av_display_rotation_get gives the angle counterclockwise.
    double theta = -av_display_rotation_get(matrix);
    if (std::isnan(theta))
        return 0;
    theta -= 360.0 * std::floor(theta / 360.0 + 0.9 / 360.0);
    for (int turns = 1; turns <= 3; ++turns) {
        if (std::fabs(theta - 90.0 * turns) < 1.0)
            return turns;
    }
    return 0;
}

// An RGB picture turned clockwise by quarter turns into another of the turned size.
void copy_turned(const uint8_t *from, int width, int height, ptrdiff_t from_line, uint8_t *to, ptrdiff_t to_line,
                 int turns)
{
    const int to_width = turns % 2 ? height : width;
    const int to_height = turns % 2 ? width : height;
    for (int y = 0; y < to_height; ++y) {
        uint8_t *out = to + ptrdiff_t(y) * to_line;
        for (int x = 0; x < to_width; ++x) {
            int sx = x, sy = y;
            switch (turns) {
            case 1: // clockwise: the left column becomes the top row
                sx = y;
                sy = height - 1 - x;
                break;
            case 2:
                sx = width - 1 - x;
                sy = height - 1 - y;
                break;
            case 3: // counterclockwise
                sx = width - 1 - y;
                sy = x;
                break;
            default:
                break;
            }
            const uint8_t *in = from + ptrdiff_t(sy) * from_line + ptrdiff_t(sx) * 3;
            out[3 * x] = in[0];
            out[3 * x + 1] = in[1];
            out[3 * x + 2] = in[2];
        }
    }
}

bool full_range(const AVFrame *frame)
{
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return frame->color_range == AVCOL_RANGE_JPEG;
    }
}

// Scales the frame straight from the decoder's format to the thumbnail in
// the caller's buffer, turning it after scaling, at thumbnail size.
int convert(Grab &grab, int turns, reeldeck_avgrab_allocator allocator, void *context)
{
    const AVFrame *frame = grab.frame;
    if (frame->width <= 0 || frame->height <= 0 || frame->format < 0)
        return REELDECK_AVGRAB_UNREADABLE;
    const int shown_width = turns % 2 ? frame->height : frame->width;
    const int shown_height = turns % 2 ? frame->width : frame->height;
    int width = 0, height = 0;
    ptrdiff_t bytes_per_line = 0;
    uint8_t *target = allocator(context, shown_width, shown_height, &width, &height, &bytes_per_line);
    if (!target)
        return REELDECK_AVGRAB_NO_BUFFER;
    if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE || bytes_per_line < ptrdiff_t(width) * 3)
        return REELDECK_AVGRAB_ERROR;

    // Scaled to the size before turning.
    const int scaled_width = turns % 2 ? height : width;
    const int scaled_height = turns % 2 ? width : height;
    // Of swscale's filters, those nearest to Qt's smooth scaling (against
    // which the OpenCV path's thumbnails are made): area averaging to reduce,
    // bilinear to enlarge; the chroma interpolated at full resolution.
    const bool smaller = scaled_width < frame->width || scaled_height < frame->height;
    const int flags = (smaller ? SWS_AREA : SWS_BILINEAR) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
    grab.scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), scaled_width,
                                 scaled_height, AV_PIX_FMT_RGB24, flags, nullptr, nullptr, nullptr);
    if (!grab.scaler)
        return REELDECK_AVGRAB_ERROR;
    // The matrix OpenCV and the ffmpeg command's JPEG use (BT.601), in the frame's own range.
    const int *coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(grab.scaler, coefficients, full_range(frame) ? 1 : 0, coefficients, 1, 0, 1 << 16,
                             1 << 16);

    std::vector<uint8_t> unturned;
    uint8_t *out = target;
    int out_line = int(std::min<ptrdiff_t>(bytes_per_line, std::numeric_limits<int>::max()));
    if (turns != 0) {
        unturned.resize(size_t(scaled_width) * 3 * size_t(scaled_height));
        out = unturned.data();
        out_line = scaled_width * 3;
    }
    uint8_t *planes[4] = {out, nullptr, nullptr, nullptr};
    int lines[4] = {out_line, 0, 0, 0};
    if (sws_scale(grab.scaler, frame->data, frame->linesize, 0, frame->height, planes, lines) != scaled_height)
        return REELDECK_AVGRAB_ERROR;
    if (turns != 0)
        copy_turned(unturned.data(), scaled_width, scaled_height, out_line, target, bytes_per_line, turns);
    return REELDECK_AVGRAB_OK;
}

enum class Decoded { Frame, End, Failed };

// Reads and decodes until a frame at or after target (stream time base), or
// the first frame when any is set. End: the video ended before one came.
Decoded decode_until(Grab &grab, int stream_index, int64_t target, bool any)
{
    AVCodecContext *decoder = grab.decoder;
    bool draining = false;
    for (;;) {
        if (grab.should_end())
            return Decoded::Failed;
        if (!draining) {
            const int read = av_read_frame(grab.format, grab.packet);
            if (read == AVERROR(EAGAIN))
                continue;
            if (read < 0) {
                // A read error ends the input as its end does, as the ffmpeg
                // command takes it: the frames still held come out.
                if (grab.cut != Cut::None || read == AVERROR(ENOMEM))
                    return Decoded::Failed;
                draining = true;
            } else {
                ++grab.packets;
                if (grab.packet->stream_index != stream_index) {
                    av_packet_unref(grab.packet);
                    continue;
                }
            }
            // A frame shown before the target can never be the one taken:
            // where no other frame refers to it, it is not decoded at all.
            const bool before = !draining && !any && grab.packet->pts != AV_NOPTS_VALUE
                                && grab.packet->pts < target;
            decoder->skip_frame = before && skip_frames.load(std::memory_order_relaxed) ? AVDISCARD_NONREF
                                                                                        : AVDISCARD_DEFAULT;
            const int sent = avcodec_send_packet(decoder, draining ? nullptr : grab.packet);
            av_packet_unref(grab.packet);
            // Damaged packets are passed over, as the ffmpeg command does.
            if (sent == AVERROR(ENOMEM))
                return Decoded::Failed;
        }
        for (;;) {
            const int received = avcodec_receive_frame(decoder, grab.frame);
            if (received == AVERROR(EAGAIN)) {
                if (draining) // nothing more will come
                    return Decoded::End;
                break;
            }
            if (received == AVERROR_EOF)
                return Decoded::End;
            if (received == AVERROR(ENOMEM))
                return Decoded::Failed;
            if (received < 0) {
                if (draining)
                    return Decoded::End;
                break;
            }
            const int64_t at = grab.frame->best_effort_timestamp;
            if (any || (at != AV_NOPTS_VALUE && at >= target))
                return Decoded::Frame;
            av_frame_unref(grab.frame);
        }
    }
}

long long frame_bytes(AVPixelFormat format, int width, int height)
{
    // Decoders pad frames to whole blocks and aligned lines.
    const int padded_width = (width + 63) & ~63;
    const int padded_height = (height + 63) & ~63;
    if (format == AV_PIX_FMT_NONE)
        format = AV_PIX_FMT_YUV444P16; // not known yet: the most a common format takes
    const int bytes = av_image_get_buffer_size(format, padded_width, padded_height, 64);
    return bytes > 0 ? bytes : (long long)padded_width * padded_height * 6;
}

// The video of one grab: a path opened here, or a descriptor handed over
// with the name the probe reads the suffix of.
struct Source
{
    const char *utf8_path = nullptr;
    int fd = -1;
    const char *utf8_name = nullptr;
};

// Told the grab's cost once it is known; non-zero ends the grab (STOPPED).
struct CostReport
{
    reeldeck_avgrab_cost callback = nullptr;
    void *context = nullptr;
};

int grab_frame(const Source &source, double second, const CostReport &report, reeldeck_avgrab_allocator allocator,
               void *allocator_context, reeldeck_avgrab_interrupt interrupt, void *interrupt_context)
{
    Grab grab(interrupt, interrupt_context);
    if (grab.should_end())
        return grab.failure(REELDECK_AVGRAB_STOPPED);
    const bool readable = source.utf8_path ? grab.input.open(source.utf8_path) : grab.input.adopt(source.fd);
    if (!readable)
        return REELDECK_AVGRAB_UNREADABLE;
    const char *url = source.utf8_path ? source.utf8_path : source.utf8_name;

    constexpr int IO_BUFFER = 64 * 1024;
    auto *io_buffer = static_cast<unsigned char *>(av_malloc(IO_BUFFER));
    if (!io_buffer)
        return REELDECK_AVGRAB_ERROR;
    grab.io = avio_alloc_context(io_buffer, IO_BUFFER, 0, &grab.input, &InputFile::read, nullptr, &InputFile::seek);
    if (!grab.io) {
        av_free(io_buffer);
        return REELDECK_AVGRAB_ERROR;
    }
    grab.format = avformat_alloc_context();
    if (!grab.format)
        return REELDECK_AVGRAB_ERROR;
    grab.format->pb = grab.io;
    grab.format->interrupt_callback.callback = &Grab::interrupted;
    grab.format->interrupt_callback.opaque = &grab;
    grab.format->max_streams = MAX_STREAMS;

    // Matroska's cues are left unread: a seek a few seconds in finds its
    // place from the clusters, and cues listed out of order (600,000 of
    // them, descending) would otherwise be sorted into the index one
    // insertion at a time, for a minute of CPU before the first frame. The
    // frame reached is the same.
    const AVInputFormat *probed = nullptr;
    const int recognised = av_probe_input_buffer2(grab.io, &probed, url, nullptr, 0, 0);
    if (recognised < 0 || !probed)
        return grab.failure(recognised == AVERROR(ENOMEM) ? REELDECK_AVGRAB_ERROR : REELDECK_AVGRAB_UNREADABLE);
    if (std::strcmp(probed->name, "matroska,webm") == 0)
        grab.format->flags |= AVFMT_FLAG_IGNIDX;

    AVDictionary *options = nullptr;
    av_dict_set(&options, "format_whitelist", REELDECK_FORMAT_WHITELIST, 0);
    av_dict_set(&options, "protocol_whitelist", REELDECK_PROTOCOL_WHITELIST, 0);
    // The path names the file for the probe as it does for the ffmpeg
    // command (its suffix counts); the data come through our reads alone.
    int opened = avformat_open_input(&grab.format, url, probed, &options);
    av_dict_free(&options);
    if (opened < 0) // the format context is freed on failure
        return grab.failure(opened == AVERROR(ENOMEM) ? REELDECK_AVGRAB_ERROR : REELDECK_AVGRAB_UNREADABLE);

    const long long budget = admission.budget();
    // The header's frame size is checked before anything is decoded, also
    // by the probing below: no frame larger than it (and the bounds) is made.
    long long probe_pixels = (long long)MAX_SIDE * MAX_SIDE;
    for (unsigned i = 0; i < grab.format->nb_streams; ++i) {
        const AVCodecParameters *parameters = grab.format->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_VIDEO || parameters->width <= 0 || parameters->height <= 0)
            continue;
        if (parameters->width > MAX_SIDE || parameters->height > MAX_SIDE)
            return REELDECK_AVGRAB_TOO_LARGE;
        // Two frames of the leanest common format must fit, or nothing will.
        if (budget > 0 && 2 * frame_bytes(AV_PIX_FMT_YUV420P, parameters->width, parameters->height) > budget)
            return REELDECK_AVGRAB_TOO_LARGE;
    }
    if (budget > 0) {
        // The fewest bytes a decoder of the smallest frames could live with.
        probe_pixels = std::min(probe_pixels, budget / 3);
    }
    std::vector<AVDictionary *> stream_options(grab.format->nb_streams, nullptr);
    for (AVDictionary *&stream : stream_options)
        av_dict_set_int(&stream, "max_pixels", probe_pixels, 0);
    const int found = avformat_find_stream_info(grab.format, stream_options.data());
    for (AVDictionary *&stream : stream_options)
        av_dict_free(&stream);
    if (found < 0)
        return grab.failure(found == AVERROR(ENOMEM) ? REELDECK_AVGRAB_ERROR : REELDECK_AVGRAB_UNREADABLE);

    const int index = chosen_stream(grab.format);
    if (index < 0)
        return REELDECK_AVGRAB_UNREADABLE;
    AVStream *stream = grab.format->streams[index];
    for (unsigned i = 0; i < grab.format->nb_streams; ++i) {
        if (int(i) != index)
            grab.format->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVCodecParameters *parameters = stream->codecpar;
    if (parameters->width <= 0 || parameters->height <= 0)
        return REELDECK_AVGRAB_UNREADABLE;
    if (parameters->width > MAX_SIDE || parameters->height > MAX_SIDE)
        return REELDECK_AVGRAB_TOO_LARGE;
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return REELDECK_AVGRAB_UNREADABLE;

    decode_cost::Stream cost;
    cost.codec = codec_of(parameters->codec_id);
    cost.width = parameters->width;
    cost.height = parameters->height;
    cost.level = parameters->level;
    cost.frame_bytes = frame_bytes(AVPixelFormat(parameters->format), parameters->width, parameters->height);
    cost.reorder_delay = parameters->video_delay;
    decode_cost::Choice choice;
    const int asked = requested_threads.load(std::memory_order_relaxed);
    if (asked > 0) {
        choice.threads = asked;
        const int threading = requested_threading.load(std::memory_order_relaxed);
        choice.threading = threading == REELDECK_AVGRAB_THREADING_FRAME   ? decode_cost::Threading::Frame
                           : threading == REELDECK_AVGRAB_THREADING_SLICE ? decode_cost::Threading::Slice
                           : decode_cost::has_slice_threads(cost.codec) ? decode_cost::Threading::Slice
                                                                        : decode_cost::Threading::Frame;
    } else {
        choice = decode_cost::chosen_threads(cores.load(std::memory_order_relaxed), budget, cost);
    }
    const long long bytes = decode_cost::decode_bytes(cost, choice);
    // One beyond the budget is decoded here alone rather than by the ffmpeg
    // command: where the budget follows a memory limit, that process counts
    // against the same limit and holds several times what this decode holds
    // (8K H.264: 370 MB against 170), beside the grabs still running here.
    // Opened, not yet decoding: the grab holds little while it waits its turn.
    if (report.callback && report.callback(report.context, bytes, choice.threads) != 0)
        return REELDECK_AVGRAB_STOPPED;
    grab.lease = admission.admit(bytes, [&grab] { return grab.should_end(); });
    if (!grab.lease.admitted())
        return grab.failure(REELDECK_AVGRAB_STOPPED);

    grab.decoder = avcodec_alloc_context3(codec);
    grab.packet = av_packet_alloc();
    grab.frame = av_frame_alloc();
    if (!grab.decoder || !grab.packet || !grab.frame)
        return REELDECK_AVGRAB_ERROR;
    if (avcodec_parameters_to_context(grab.decoder, parameters) < 0)
        return REELDECK_AVGRAB_ERROR;
    grab.decoder->pkt_timebase = stream->time_base;
    grab.decoder->thread_count = choice.threads;
    grab.decoder->thread_type = choice.threading == decode_cost::Threading::Slice ? FF_THREAD_SLICE : FF_THREAD_FRAME;
    // Frames no larger than the one admitted: a stream that grows later
    // fails. Decoders ask for their frames with padding and for scratch
    // buffers with wide edges (MPEG-4: 448×280 for 320×180).
    grab.decoder->max_pixels = (parameters->width + 256LL) * (parameters->height + 256LL);
    const int ready = avcodec_open2(grab.decoder, codec, nullptr);
    if (ready < 0)
        return ready == AVERROR(ENOMEM) ? REELDECK_AVGRAB_ERROR : REELDECK_AVGRAB_UNREADABLE;

    // -ss as an input option: the target counts from the file's start, and
    // the seek lands on the key frame at or before it.
    const int64_t start = grab.format->start_time == AV_NOPTS_VALUE ? 0 : grab.format->start_time;
    const int64_t target_us = start + int64_t(std::llround(second * AV_TIME_BASE));
    const int64_t target = av_rescale_q(target_us, AV_TIME_BASE_Q, stream->time_base);
    // A refused seek leaves the input at its start, from where the frames
    // before the target are decoded and passed over, as the command does.
    avformat_seek_file(grab.format, -1, std::numeric_limits<int64_t>::min(), target_us, target_us, 0);
    Decoded decoded = decode_until(grab, index, target, false);
    if (decoded == Decoded::End) {
        // Shorter than the target: the first frame, as the OpenCV path gives.
        const int64_t first = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        if (av_seek_frame(grab.format, index, first, AVSEEK_FLAG_BACKWARD) < 0)
            return grab.failure(REELDECK_AVGRAB_UNREADABLE);
        avcodec_flush_buffers(grab.decoder);
        decoded = decode_until(grab, index, 0, true);
    }
    if (decoded == Decoded::End)
        return grab.failure(REELDECK_AVGRAB_UNREADABLE);
    if (decoded == Decoded::Failed) // cut short, or out of memory
        return grab.failure(REELDECK_AVGRAB_ERROR);
    if (grab.should_end())
        return grab.failure(REELDECK_AVGRAB_STOPPED);
    return convert(grab, clockwise_quarter_turns(stream), allocator, allocator_context);
}

} // namespace

extern "C" {

int reeldeck_avgrab_abi_version(void)
{
    return REELDECK_AVGRAB_ABI_VERSION;
}

int reeldeck_avgrab_init(void)
{
    try {
        // The libraries would otherwise print about every file they cannot
        // read on the program's standard error.
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(MAX_ALLOCATION);
        // What libav itself counts (affinity included) when it sizes threads.
        cores.store(std::max(av_cpu_count(), 1), std::memory_order_relaxed);
        admission.set_budget(reeldeck_default_decode_budget(cores.load(std::memory_order_relaxed)));
        return REELDECK_AVGRAB_OK;
    } catch (...) {
        return REELDECK_AVGRAB_ERROR;
    }
}

int reeldeck_avgrab_grab(const char *utf8_path, double second, reeldeck_avgrab_allocator allocator,
                         void *allocator_context, reeldeck_avgrab_interrupt interrupt, void *interrupt_context)
{
    if (!utf8_path || !allocator || !std::isfinite(second) || second < 0)
        return REELDECK_AVGRAB_ERROR;
    try {
        // In the program's process frame buffers are mapped apart; a worker
        // process sets its own policy and grabs by descriptor.
        std::call_once(memory_set_up, reeldeck_map_frame_buffers);
        Source source;
        source.utf8_path = utf8_path;
        return grab_frame(source, second, CostReport(), allocator, allocator_context, interrupt, interrupt_context);
    } catch (...) {
        return REELDECK_AVGRAB_ERROR;
    }
}

int reeldeck_avgrab_grab_fd(int fd, const char *utf8_name, double second, reeldeck_avgrab_cost cost,
                            void *cost_context, reeldeck_avgrab_allocator allocator, void *allocator_context,
                            reeldeck_avgrab_interrupt interrupt, void *interrupt_context)
{
    if (fd < 0 || !utf8_name || !allocator || !std::isfinite(second) || second < 0)
        return REELDECK_AVGRAB_ERROR;
    try {
        Source source;
        source.fd = fd;
        source.utf8_name = utf8_name;
        return grab_frame(source, second, CostReport{cost, cost_context}, allocator, allocator_context, interrupt,
                          interrupt_context);
    } catch (...) {
        return REELDECK_AVGRAB_ERROR;
    }
}

void reeldeck_avgrab_set_budget(long long bytes)
{
    try {
        admission.set_budget(bytes < 0 ? 0 : bytes);
    } catch (...) {
    }
}

long long reeldeck_avgrab_budget(void)
{
    try {
        return admission.budget();
    } catch (...) {
        return -1;
    }
}

void reeldeck_avgrab_bench_set_decoder_threads(int threads, int threading)
{
    requested_threads.store(std::max(threads, 0), std::memory_order_relaxed);
    requested_threading.store(
        std::clamp<int>(threading, REELDECK_AVGRAB_THREADING_CHOSEN, REELDECK_AVGRAB_THREADING_SLICE),
        std::memory_order_relaxed);
}

void reeldeck_avgrab_bench_set_skip_frames(int on)
{
    skip_frames.store(on != 0, std::memory_order_relaxed);
}

const char *reeldeck_avgrab_bench_library_versions(void)
{
    try {
        static const std::string text = [] {
            const auto version = [](const char *name, unsigned value) {
                return std::string(name) + ' ' + std::to_string(AV_VERSION_MAJOR(value)) + '.'
                       + std::to_string(AV_VERSION_MINOR(value)) + '.' + std::to_string(AV_VERSION_MICRO(value));
            };
            return version("libavformat", avformat_version()) + ", " + version("libavcodec", avcodec_version())
                   + ", " + version("libswscale", swscale_version());
        }();
        return text.c_str();
    } catch (...) {
        return "libav";
    }
}

} // extern "C"
