#include "platform/key_record_stream.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <chrono>
#include <condition_variable>
#include <cstring>

#include "platform/x11_threads.h"
#include "platform/x11_util.h"

namespace platform {
namespace {

// How long start() waits for the server to confirm that recording runs.
constexpr auto kStartTimeout = std::chrono::seconds(5);
// The server sends recorded events only when it flushes output to some client. When no client
// takes the keys (nothing focused), a held key's repeats would pile up until the next request of
// anyone; a round trip this often while a key is held makes them arrive in time.
constexpr auto kPokeInterval = std::chrono::milliseconds(25);

}  // namespace

// One recording, from start to stop. Its thread shares it, so it outlives a stream destroyed
// from inside the sink.
struct KeyRecordStream::Run {
    KeyRecordStream::Sink sink;
    x11::DisplayPtr control;  // creates, disables and frees the context
    x11::DisplayPtr data;     // blocked in XRecordEnableContext on the stream thread
    XRecordContext context = 0;
    std::atomic<bool> ended{false};  // no sink call once set

    std::mutex start_mutex;
    std::condition_variable start_cv;
    int start_state = 0;  // 0 waiting, 1 recording, -1 failed or ended

    std::atomic<bool> keys_held{false};
    std::thread poker;
    std::mutex poke_mutex;
    std::condition_variable poke_cv;
    bool poke_stop = false;

    ~Run() {
        stop_poker();
        if (context && control) {
            x11::ErrorTrap trap(control.get());
            XRecordFreeContext(control.get(), context);
            trap.sync_error();
        }
        data.reset();
        control.reset();
    }

    bool open() {
        control = x11::try_open_display();
        data = x11::try_open_display();
        int major = 0, minor = 0;
        if (!control || !data || !XRecordQueryVersion(control.get(), &major, &minor)) return false;
        std::unique_ptr<XRecordRange, x11::XFreeDeleter> range(XRecordAllocRange());
        if (!range) return false;
        range->device_events.first = KeyPress;
        range->device_events.last = KeyRelease;
        XRecordClientSpec clients = XRecordAllClients;
        x11::ErrorTrap trap(control.get());
        XRecordRange* ranges[] = {range.get()};
        context = XRecordCreateContext(control.get(), 0, &clients, 1, ranges, 1);
        if (trap.sync_error()) context = 0;
        return context != 0;
    }

    // The stream thread's body.
    void record() {
        XRecordEnableContext(data.get(), context, &Run::callback, reinterpret_cast<XPointer>(this));
        std::lock_guard lock(start_mutex);
        start_state = -1;
        start_cv.notify_all();
    }

    bool wait_started() {
        std::unique_lock lock(start_mutex);
        start_cv.wait_for(lock, kStartTimeout, [this] { return start_state != 0; });
        return start_state == 1;
    }

    // Ends XRecordEnableContext on the stream thread.
    void end(bool from_stream_thread) {
        ended = true;
        if (from_stream_thread) {
            // No trap: a thread stopping the stream at this moment may hold one on this Display.
            XRecordDisableContext(control.get(), context);
            XFlush(control.get());
            return;
        }
        x11::ErrorTrap trap(control.get());
        XRecordDisableContext(control.get(), context);
        trap.sync_error();
    }

    void start_poker() {
        poker = std::thread([this] {
            std::unique_lock lock(poke_mutex);
            while (!poke_cv.wait_for(lock, kPokeInterval, [this] { return poke_stop; }))
                if (keys_held) XSync(control.get(), False);
        });
    }

    void stop_poker() {
        if (!poker.joinable()) return;
        {
            std::lock_guard lock(poke_mutex);
            poke_stop = true;
        }
        poke_cv.notify_all();
        poker.join();
    }

    static void callback(XPointer closure, XRecordInterceptData* record) {
        auto* self = reinterpret_cast<Run*>(closure);
        if (record->category == XRecordStartOfData) {
            std::lock_guard lock(self->start_mutex);
            self->start_state = 1;
            self->start_cv.notify_all();
        } else if (record->category == XRecordFromServer && record->data_len * 4 >= sz_xEvent &&
                   !self->ended) {
            xEvent event;
            std::memcpy(&event, record->data, sizeof event);
            int type = event.u.u.type & 0x7f;
            if (type == KeyPress || type == KeyRelease)
                self->keys_held = self->sink(
                    {type == KeyPress, event.u.u.detail, event.u.keyButtonPointer.time});
        }
        XRecordFreeData(record);
    }
};

KeyRecordStream::~KeyRecordStream() {
    if (on_stream_thread()) {
        // Inside the sink: the thread cannot be joined from itself. It keeps the run alive
        // until XRecordEnableContext has returned.
        run_->end(true);
        thread_.detach();
        return;
    }
    std::lock_guard lock(mutex_);
    stop_locked();
}

bool KeyRecordStream::start(Sink sink) {
    init_threads();
    std::lock_guard lock(mutex_);
    if (run_ && !run_->ended) {
        std::lock_guard start_lock(run_->start_mutex);
        if (run_->start_state == 1) return true;
    }
    stop_locked();
    auto run = std::make_shared<Run>();
    run->sink = std::move(sink);
    if (!run->open()) return false;
    thread_ = std::thread([run, id = &thread_id_]() mutable {
        *id = std::this_thread::get_id();  // start() waits below: the stream is still there
        run->record();
        run.reset();
    });
    run_ = run;
    if (!run->wait_started()) {
        stop_locked();
        return false;
    }
    run->start_poker();
    return true;
}

void KeyRecordStream::stop() {
    if (on_stream_thread()) {
        // From the sink; the caller of start() or the destructor joins. No lock: a thread
        // stopping the stream at this moment holds it while it joins this one.
        run_->end(true);
        return;
    }
    std::lock_guard lock(mutex_);
    stop_locked();
}

void KeyRecordStream::stop_locked() {
    if (!run_) return;
    run_->stop_poker();
    if (thread_.joinable()) {
        run_->end(false);
        thread_.join();
    }
    thread_id_ = std::thread::id{};
    run_.reset();
}

}  // namespace platform
