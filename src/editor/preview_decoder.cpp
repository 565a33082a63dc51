/*
 * Makes the preview's thumbnails on a worker thread. request stores the newest job in the shared
 * State; run takes it, decodes it outside the lock and leaves the result in `done`, then posts one
 * delivery that hands it to `ready` on the UI thread. A newer request replaces one that has not
 * started, and a newer result replaces one not yet delivered, so only the latest is kept. A
 * delivery reaches State through a weak pointer, so it finds nothing once the decoder is gone.
 */
#include "editor/preview_decoder.h"

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "editor/edit_rules.h"
#include "kit/tk.h"

namespace editor {

Thumbnail make_thumbnail(const std::string& path, int box_width, int box_height) {
    Thumbnail t;
    std::error_code ec;
    // A missing file sets only `missing` and leaves `error` empty.
    if (!std::filesystem::exists(path, ec)) {
        t.missing = true;
        return t;
    }
    cv::Mat frame = cv::imread(path, cv::IMREAD_COLOR);
    if (frame.empty()) {
        t.error = "cannot read the frame image " + path;
        return t;
    }
    auto [w, h] = thumbnail_size(frame.cols, frame.rows, box_width, box_height);
    cv::Mat small;
    // At the same size the decoded matrix is used as it is, with no resampling.
    if (w != frame.cols || h != frame.rows)
        cv::resize(frame, small, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    else
        small = frame;
    cv::Mat rgba;
    cv::cvtColor(small, rgba, cv::COLOR_BGR2RGBA);
    t.width = w;
    t.height = h;
    // The copy holds width × height × 4 bytes, for example 510 × 287 × 4 = 585480.
    t.rgba.assign(rgba.data, rgba.data + rgba.total() * rgba.elemSize());
    return t;
}

PreviewDecoder::PreviewDecoder(std::function<void(Thumbnail)> ready)
    : state_(std::make_shared<State>()) {
    state_->ready = std::move(ready);
    thread_ = std::thread(run, state_);
}

PreviewDecoder::~PreviewDecoder() {
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->stop = true;
    }
    state_->wake.notify_one();
    thread_.join();
    // A delivery already posted that runs before State is freed then calls nothing.
    state_->ready = nullptr;
}

void PreviewDecoder::request(long long ticket, std::string path, int box_width,
                             int box_height) {
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->wanted = Request{ticket, std::move(path), box_width, box_height};
    }
    state_->wake.notify_one();
}

void PreviewDecoder::run(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> g(state->lock);
    while (true) {
        state->wake.wait(g, [&] { return state->stop || state->wanted; });
        if (state->stop) return;
        Request r = std::move(*state->wanted);
        state->wanted.reset();
        // The lock is released during decoding so that request can replace `wanted` meanwhile.
        g.unlock();
        Thumbnail t = make_thumbnail(r.path, r.box_width, r.box_height);
        t.ticket = r.ticket;
        g.lock();
        // The destructor may have set `stop` during the decode; the result is then neither stored
        // nor posted.
        if (state->stop) return;
        bool already_posted = state->done.has_value();
        state->done = std::move(t);
        if (already_posted) continue;  // the delivery on its way takes the newer one
        std::weak_ptr<State> weak = state;
        kit::Tk::post([weak] {
            std::shared_ptr<State> s = weak.lock();
            if (!s) return;
            std::optional<Thumbnail> t;
            {
                std::lock_guard<std::mutex> g2(s->lock);
                // Swapping empties `done`, so the next result posts a new delivery.
                t.swap(s->done);
            }
            if (t && s->ready) s->ready(std::move(*t));
        });
    }
}

}  // namespace editor
