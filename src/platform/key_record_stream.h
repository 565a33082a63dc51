#pragma once
// Every key event of the X server, over the RECORD extension: a Display that records and a thread
// blocked in it, and a Display that starts and ends the recording.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/hotkey_matcher.h"

namespace platform {

class KeyRecordStream {
  public:
    // Called on the stream's thread for each key event; returns whether keys are held after it.
    using Sink = std::function<bool(const RawKey&)>;

    KeyRecordStream() = default;
    // Stops the stream. From the sink itself (an owner ended by one of its callbacks) the
    // recording ends and its thread frees what it used once it is out of the sink.
    ~KeyRecordStream();
    KeyRecordStream(const KeyRecordStream&) = delete;
    KeyRecordStream& operator=(const KeyRecordStream&) = delete;

    // Starts recording into sink, unless it records already. False when RECORD is not available.
    bool start(Sink sink);
    // From any thread; no sink runs once it has returned. From the sink itself it ends the
    // recording and the thread is joined by the next start() or the destructor.
    void stop();
    bool on_stream_thread() const { return thread_id_.load() == std::this_thread::get_id(); }

  private:
    struct Run;
    void stop_locked();

    std::mutex mutex_;  // serialises start and stop
    std::shared_ptr<Run> run_;
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
};

}  // namespace platform
