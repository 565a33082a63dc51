#pragma once
// Writes frames as PNG files with the bytes cv::imencode(".png") makes at its default settings,
// but keeps its memory from one frame to the next: libpng's and zlib's working memory and the
// bytes on their way to the file. A fresh encoder state and output vector for every frame cost
// the capture about a thousand page faults a frame at 1080p, a fifth of its CPU time.
//
// One object per writer thread; it is not shared.
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace recorder {

class FramePngWriter {
  public:
    FramePngWriter() = default;
    ~FramePngWriter();
    FramePngWriter(const FramePngWriter&) = delete;
    FramePngWriter& operator=(const FramePngWriter&) = delete;

    // Encodes `frame` (8-bit, 1, 3 or 4 channels in OpenCV's channel order; other kinds go
    // through cv::imencode) and writes the whole PNG to `fd`. False when it could not be encoded
    // or written; what reached `fd` then is no PNG.
    bool write(const cv::Mat& frame, int fd);

    // The working memory libpng is handed out of. Every image asks for the same blocks in the
    // same order, so a block freed by one image is taken again by the next one that asks for
    // that size; frames of a new size let the old blocks go.
    class Memory {
      public:
        Memory() = default;
        ~Memory();
        Memory(const Memory&) = delete;
        Memory& operator=(const Memory&) = delete;
        void* take(std::size_t size) noexcept;  // nullptr when there is no memory
        void give_back(void* p) noexcept;
        void release_unused() noexcept;  // frees the blocks no image holds

      private:
        struct Block {
            void* data = nullptr;
            std::size_t size = 0;
            bool taken = false;
        };
        std::vector<Block> blocks_;
    };

    // Bytes gathered for one write call instead of one per libpng chunk piece.
    struct Sink {
        int fd = -1;
        std::vector<std::uint8_t> buffer;
        std::size_t used = 0;
        bool flush() noexcept;  // false when the file refused the bytes
    };

  private:
    Memory memory_;
    Sink sink_;
    std::vector<std::uint8_t*> rows_;
    int rows_of_ = -1, cols_of_ = -1, type_of_ = -1;  // the kind of frame the memory is for
};

}  // namespace recorder
