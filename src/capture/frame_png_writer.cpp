/*
 * Encodes 8-bit frames to PNG through libpng with the filter, level and strategy fixed below, and
 * writes them through a buffered sink over a file descriptor. libpng's allocations come from a
 * pool of blocks that outlives each image. write() sends any other kind of frame to cv::imencode,
 * lets the pool's free blocks go when the frame's shape changes, points row pointers at the Mat's
 * rows and runs encode under setjmp. A libpng error longjmps back and write returns false.
 */
#include "capture/frame_png_writer.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>
#include <opencv2/imgcodecs.hpp>

namespace recorder {

namespace {

// The bytes gathered before one write: a few dozen writes for a 1080p frame instead of one for
// every 8 KiB chunk and every chunk's header and checksum.
constexpr std::size_t kSinkBytes = 256 * 1024;

// What cv::imencode(".png") sets when it is given no parameters (OpenCV 4.6): the Sub filter on
// every row, zlib's fastest level and its run-length strategy. The frame files must keep these
// bytes: the build, the editor and stored recordings read them.
constexpr int kRowFilter = PNG_FILTER_SUB;
constexpr int kCompressionLevel = Z_BEST_SPEED;
constexpr int kCompressionStrategy = Z_RLE;

// A write may take fewer bytes than asked, so it loops; EINTR retries, any other error returns
// false with part of the data already written.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// libpng reaches the writer's Memory through the mem pointer given to png_create_write_struct_2.
png_voidp take_memory(png_structp png, png_alloc_size_t size) {
    return static_cast<FramePngWriter::Memory*>(png_get_mem_ptr(png))->take(size);
}

void give_back_memory(png_structp png, png_voidp p) {
    static_cast<FramePngWriter::Memory*>(png_get_mem_ptr(png))->give_back(p);
}

// The pool says which frame failed; libpng's own words would only go to stderr.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Copies into the sink's buffer and flushes it only when full: with 256 KiB and 8 KiB chunk
// pieces, one write per 32 pieces. A refused flush calls png_error, which longjmps through
// on_png_error back to encode's setjmp.
void sink_write(png_structp png, png_bytep data, std::size_t size) {
    auto* sink = static_cast<FramePngWriter::Sink*>(png_get_io_ptr(png));
    while (size > 0) {
        if (sink->used == sink->buffer.size() && !sink->flush())
            png_error(png, "the frame file refused the bytes");
        const std::size_t n = std::min(size, sink->buffer.size() - sink->used);
        std::memcpy(sink->buffer.data() + sink->used, data, n);
        sink->used += n;
        data += n;
        size -= n;
    }
}

// Nothing to do here: write() flushes the remaining bytes itself after the image ends.
void sink_flush(png_structp) {}

// libpng leaves this by longjmp on any error: nothing here may need a destructor.
bool encode(png_structp png, png_infop info, FramePngWriter::Sink* sink, png_uint_32 width,
            png_uint_32 height, int color_type, png_bytepp rows) {
    // Nonzero only when on_png_error longjmps back here.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, sink, sink_write, sink_flush);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kRowFilter);
    png_set_compression_level(png, kCompressionLevel);
    png_set_compression_strategy(png, kCompressionStrategy);
    png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // OpenCV rows hold blue before red; this makes libpng swap them into PNG's order while writing
    // the rows.
    png_set_bgr(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

bool write_through_imencode(const cv::Mat& frame, int fd) {
    std::vector<std::uint8_t> png;
    return cv::imencode(".png", frame, png) && write_all(fd, png.data(), png.size());
}

}  // namespace

FramePngWriter::Memory::~Memory() {
    for (const Block& b : blocks_) ::operator delete(b.data);
}

// Reuses the first free block of exactly this size, else allocates one and records it as taken. A
// nullptr from either failure makes libpng fail the image.
void* FramePngWriter::Memory::take(std::size_t size) noexcept {
    for (Block& b : blocks_) {
        if (!b.taken && b.size == size) {
            b.taken = true;
            return b.data;
        }
    }
    void* p = ::operator new(size, std::nothrow);
    if (!p) return nullptr;
    try {
        blocks_.push_back(Block{p, size, true});
    } catch (...) {
        ::operator delete(p);
        return nullptr;
    }
    return p;
}

// Only marks the block free for the next image; a pointer not in the pool is ignored.
void FramePngWriter::Memory::give_back(void* p) noexcept {
    for (Block& b : blocks_) {
        if (b.data == p) {
            b.taken = false;
            return;
        }
    }
}

// Taken blocks stay where they are; only the free ones are deleted and erased.
void FramePngWriter::Memory::release_unused() noexcept {
    for (const Block& b : blocks_)
        if (!b.taken) ::operator delete(b.data);
    std::erase_if(blocks_, [](const Block& b) { return !b.taken; });
}

bool FramePngWriter::Sink::flush() noexcept {
    const bool ok = write_all(fd, buffer.data(), used);
    used = 0;
    return ok;
}

FramePngWriter::~FramePngWriter() = default;

bool FramePngWriter::write(const cv::Mat& frame, int fd) {
    const int channels = frame.channels();
    if (frame.empty() || frame.depth() != CV_8U ||
        (channels != 1 && channels != 3 && channels != 4))
        return write_through_imencode(frame, fd);
    // Blocks sized for the old frame kind would never match again, so they are freed before this
    // image asks for new ones.
    if (frame.rows != rows_of_ || frame.cols != cols_of_ || frame.type() != type_of_) {
        memory_.release_unused();
        rows_of_ = frame.rows;
        cols_of_ = frame.cols;
        type_of_ = frame.type();
    }
    rows_.resize(static_cast<std::size_t>(frame.rows));
    // Uses step, not cols, because a Mat's rows may be padded or belong to a larger image.
    for (int y = 0; y < frame.rows; ++y)
        rows_[static_cast<std::size_t>(y)] = frame.data + y * frame.step;
    // Allocated once per writer and kept for every later frame.
    if (sink_.buffer.empty()) sink_.buffer.resize(kSinkBytes);
    sink_.fd = fd;
    sink_.used = 0;

    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_png_error,
                                                nullptr, &memory_, take_memory, give_back_memory);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    const int color_type = channels == 1   ? PNG_COLOR_TYPE_GRAY
                           : channels == 3 ? PNG_COLOR_TYPE_RGB
                                           : PNG_COLOR_TYPE_RGBA;
    const bool ok = info && encode(png, info, &sink_, static_cast<png_uint_32>(frame.cols),
                                   static_cast<png_uint_32>(frame.rows), color_type, rows_.data());
    // Returns libpng's blocks to the pool through give_back_memory, so the next image can take
    // them again.
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok) {
        // Buffered bytes are dropped, but bytes already flushed stay in the file, which is then no
        // PNG.
        sink_.used = 0;
        return false;
    }
    // The last partial buffer is written here; a refused write fails the whole frame.
    return sink_.flush();
}

}  // namespace recorder
