#pragma once
// A sink of its own in the PulseAudio server that $PULSE_SERVER names, with nothing playing into
// it: its monitor is what the process's streams record (PULSE_SOURCE) and its players play into
// (PULSE_SINK) for as long as the object lives. A sink nobody plays into is idle, as a desktop's
// usually is until a video or a call starts.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/process.h"
#include "support/sink_stimulus.h"

namespace testsupport {

class IdleSink {
  public:
    static constexpr const char* kName = "castwick_idle";

    IdleSink() {
        pactl_ = platform::find_program("pactl").value_or("pactl").string();
        {
            // The server answers with the module's number, by which it is unloaded again: the
            // slot's own sink is a null sink too.
            PipedChild load({pactl_, "load-module", "module-null-sink",
                             std::string("sink_name=") + kName, "rate=44100", "channels=1"},
                            false);
            char said[64] = {};
            std::size_t got = 0;
            for (ssize_t n; got + 1 < sizeof said &&
                            (n = ::read(load.fd(), said + got, sizeof said - 1 - got)) > 0;)
                got += static_cast<std::size_t>(n);
            module_ = std::string(said, got);
            while (!module_.empty() && (module_.back() == '\n' || module_.back() == ' '))
                module_.pop_back();
        }
        ok_ = !module_.empty() && module_.find_first_not_of("0123456789") == std::string::npos;
        if (!ok_) return;
        remember("PULSE_SOURCE", source_, had_source_);
        remember("PULSE_SINK", sink_, had_sink_);
        ::setenv("PULSE_SOURCE", monitor().c_str(), 1);
        ::setenv("PULSE_SINK", kName, 1);
    }
    ~IdleSink() {
        if (!ok_) return;
        restore("PULSE_SOURCE", source_, had_source_);
        restore("PULSE_SINK", sink_, had_sink_);
        platform::run_process({pactl_, "unload-module", module_}, std::chrono::seconds(10));
    }
    IdleSink(const IdleSink&) = delete;
    IdleSink& operator=(const IdleSink&) = delete;

    bool ok() const { return ok_; }
    static std::string monitor() { return std::string(kName) + ".monitor"; }

  private:
    static void remember(const char* name, std::string& value, bool& had) {
        const char* before = std::getenv(name);
        had = before != nullptr;
        if (before) value = before;
    }
    static void restore(const char* name, const std::string& value, bool had) {
        if (had)
            ::setenv(name, value.c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::string pactl_, module_;
    bool ok_ = false;
    std::string source_, sink_;
    bool had_source_ = false, had_sink_ = false;
};

}  // namespace testsupport
