#include "capture/video_read_back.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace recorder::video_build {
namespace {

// The decoded tail: one second before the last frame, to the end.
constexpr int64_t kTailMicroseconds = 1000000;

// The libraries' own complaints about a broken file are the build's to judge, not the console's.
void quiet_libraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct Input {
    AVFormatContext* ctx = nullptr;
    ~Input() {
        if (ctx) avformat_close_input(&ctx);
    }
    bool open(const fs::path& video) {
        quiet_libraries();
        if (avformat_open_input(&ctx, video.c_str(), nullptr, nullptr) < 0) {
            ctx = nullptr;
            return false;
        }
        return true;
    }
    int stream(AVMediaType type) const {
        for (unsigned i = 0; i < ctx->nb_streams; ++i)
            if (ctx->streams[i]->codecpar->codec_type == type) return static_cast<int>(i);
        return -1;
    }
};

struct Packet {
    AVPacket* p = av_packet_alloc();
    ~Packet() { av_packet_free(&p); }
};

struct Frame {
    AVFrame* f = av_frame_alloc();
    ~Frame() { av_frame_free(&f); }
};

struct Decoder {
    AVCodecContext* ctx = nullptr;
    ~Decoder() { avcodec_free_context(&ctx); }
    bool open(const AVStream* stream) {
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec || !(ctx = avcodec_alloc_context3(codec))) return false;
        if (avcodec_parameters_to_context(ctx, stream->codecpar) < 0) return false;
        // One thread: a second's frames and their lead-in are few, and frame threads cost more
        // to start and to hand frames between than they save on so few (measured on 1080p).
        ctx->thread_count = 1;
        return avcodec_open2(ctx, codec, nullptr) == 0;
    }
};

std::int64_t bytes_of(const fs::path& video) {
    struct stat st {};
    return ::stat(video.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

std::int64_t time_of(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

// Whether a packet holds all the bytes the container gave it: a read cut short by the file's end
// gives a shorter packet than its index entry.
bool whole(const AVStream* stream, const AVPacket* p, std::int64_t bytes) {
    if (p->size <= 0 || (p->flags & AV_PKT_FLAG_CORRUPT)) return false;
    if (p->pos >= 0 && p->pos + p->size > bytes) return false;
    const std::int64_t at = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
    if (at == AV_NOPTS_VALUE || p->pos < 0) return true;
    AVStream* s = const_cast<AVStream*>(stream);
    const int i = av_index_search_timestamp(s, at, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = i < 0 ? nullptr : avformat_index_get_entry(s, i);
    if (!entry || entry->pos != p->pos) return true;
    return entry->size == p->size;
}

// The frames a decoder gives for one packet (none for a flush), counted from `from` on; false
// on a decoding error.
bool drain(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame, std::int64_t from,
           std::size_t& frames) {
    if (avcodec_send_packet(decoder, packet) < 0) return false;
    for (;;) {
        const int r = avcodec_receive_frame(decoder, frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        const bool broken = frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT);
        const std::int64_t at =
            frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                           : frame->pts;
        if (!broken && (at == AV_NOPTS_VALUE || at >= from)) ++frames;
        av_frame_unref(frame);
        if (broken) return false;
    }
}

// Decodes from a second before `last` (the picture's last time) to the end: true when every
// picture packet of that second gave a frame, and the sound's packets gave no error.
bool tail_decodes(Input& in, int video, int audio, std::int64_t last) {
    AVStream* vs = in.ctx->streams[video];
    const std::int64_t span = av_rescale_q(kTailMicroseconds, AV_TIME_BASE_Q, vs->time_base);
    const std::int64_t from = last - span;
    if (av_seek_frame(in.ctx, video, from, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(in.ctx, video, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE) < 0)
        return false;
    Decoder picture, sound;
    if (!picture.open(vs)) return false;
    if (audio >= 0 && !sound.open(in.ctx->streams[audio])) return false;
    Packet packet;
    Frame frame;
    std::size_t expected = 0, decoded = 0, heard = 0;
    bool sound_ok = true;
    while (av_read_frame(in.ctx, packet.p) >= 0) {
        const int index = packet.p->stream_index;
        bool ok = true;
        if (index == video) {
            const std::int64_t at = time_of(packet.p);
            const bool counted = at == AV_NOPTS_VALUE || at >= from;
            if (counted) ++expected;
            // Before the second only what later frames refer to is decoded, and not to its
            // pixels: the frames of the second are checked whole, not for their looks.
            const AVDiscard lead_in = counted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
            picture.ctx->skip_frame = counted ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
            picture.ctx->skip_idct = lead_in;
            picture.ctx->skip_loop_filter = lead_in;
            ok = drain(picture.ctx, packet.p, frame.f, from, decoded);
        } else if (index == audio) {
            sound_ok = drain(sound.ctx, packet.p, frame.f, INT64_MIN, heard) && sound_ok;
        }
        av_packet_unref(packet.p);
        if (!ok) return false;
    }
    if (!drain(picture.ctx, nullptr, frame.f, from, decoded)) return false;
    if (audio >= 0) sound_ok = drain(sound.ctx, nullptr, frame.f, INT64_MIN, heard) && sound_ok;
    return expected > 0 && decoded >= expected && sound_ok;
}

}  // namespace

ReadBack read_back(const fs::path& video) {
    ReadBack result;
    try {
        Input in;
        if (!in.open(video)) return result;
        const int v = in.stream(AVMEDIA_TYPE_VIDEO);
        if (v < 0) return result;
        const int a = in.stream(AVMEDIA_TYPE_AUDIO);
        const std::int64_t bytes = bytes_of(video);
        const AVStream* vs = in.ctx->streams[v];
        // Counted, not decoded: the demuxer only reads each packet's bytes.
        Packet packet;
        std::int64_t last = AV_NOPTS_VALUE;
        std::size_t before_tail = 0;
        bool cut = false;
        std::vector<std::int64_t> times;
        while (!cut && av_read_frame(in.ctx, packet.p) >= 0) {
            // The sound's bytes end the file as often as the picture's do.
            if (packet.p->stream_index == a && !whole(in.ctx->streams[a], packet.p, bytes))
                cut = true;
            if (packet.p->stream_index == v) {
                if (whole(vs, packet.p, bytes)) {
                    ++result.packets;
                    const std::int64_t at = time_of(packet.p);
                    times.push_back(at);
                    if (at != AV_NOPTS_VALUE && (last == AV_NOPTS_VALUE || at > last)) last = at;
                } else {
                    cut = true;
                }
            }
            av_packet_unref(packet.p);
        }
        result.plays = result.packets;
        if (result.packets == 0) return result;
        if (last == AV_NOPTS_VALUE) last = 0;
        result.tail_decodes = !cut && tail_decodes(in, v, a, last);
        if (!result.tail_decodes) {
            const std::int64_t span =
                av_rescale_q(kTailMicroseconds, AV_TIME_BASE_Q, vs->time_base);
            for (const std::int64_t at : times)
                if (at != AV_NOPTS_VALUE && at < last - span) ++before_tail;
            result.plays = before_tail;
        }
    } catch (...) {
        // No memory for the reader: nothing counts as played.
        return ReadBack{};
    }
    return result;
}

std::size_t indexed_frames(const fs::path& video) {
    try {
        Input in;
        if (!in.open(video)) return 0;
        const int v = in.stream(AVMEDIA_TYPE_VIDEO);
        if (v < 0) return 0;
        const std::int64_t bytes = bytes_of(video);
        const AVStream* vs = in.ctx->streams[v];
        const int entries = avformat_index_get_entries_count(vs);
        std::size_t frames = 0;
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(vs), i);
            if (!e || e->size <= 0 || e->pos < 0 || e->pos + e->size > bytes) break;
            ++frames;
        }
        return frames;
    } catch (...) {
        return 0;
    }
}

}  // namespace recorder::video_build
