#pragma once
// Thumbnails of frame files: decoding a 1080p PNG and scaling it takes tens of milliseconds, so
// while the slider moves they are made on a thread of their own, and only the newest position
// waits; positions passed over in the meantime are dropped.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace editor {

struct Thumbnail {
    long long ticket = 0;        // what the request was given, to match the answer to it
    bool missing = false;        // the file was not there
    std::string error{};         // the file could not be read as an image
    int width = 0, height = 0;   // the scaled size
    std::vector<unsigned char> rgba{};
    bool ok() const { return !missing && error.empty(); }
};

// Reads `path` and scales it down to fit the box (bicubic), keeping its aspect; straight RGBA.
Thumbnail make_thumbnail(const std::string& path, int box_width, int box_height);

class PreviewDecoder {
  public:
    // `ready` runs on the UI thread (posted through the toolkit) with each finished thumbnail.
    explicit PreviewDecoder(std::function<void(Thumbnail)> ready);
    // Waits for a decode in progress; nothing is delivered afterwards.
    ~PreviewDecoder();
    PreviewDecoder(const PreviewDecoder&) = delete;
    PreviewDecoder& operator=(const PreviewDecoder&) = delete;

    // Replaces any request that has not started.
    void request(long long ticket, std::string path, int box_width, int box_height);

  private:
    struct Request {
        long long ticket;
        std::string path;
        int box_width, box_height;
    };
    // Shared with the thread and with the posted deliveries. The UI thread writes `wanted`,
    // `stop` and `ready`; the thread writes `done`. All under `lock`, except `ready`, which
    // only the UI thread touches.
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::optional<Request> wanted;
        std::optional<Thumbnail> done;
        bool stop = false;
        std::function<void(Thumbnail)> ready;
    };
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace editor
