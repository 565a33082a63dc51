#pragma once
// A built file's sound as the encoder's own decoder gives it back, and the moments where bursts of
// tone begin in it.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace testsupport {

// Mono samples at `rate` and the media time of the first one.
struct DecodedSound {
    std::vector<float> samples;
    int rate = 44100;
    double start = 0.0;
};

// The media time where stream `selector` ("a:0", "v:0") of `file` starts; 0 when none is said.
inline double stream_start(const std::filesystem::path& file, const std::string& selector,
                           const std::filesystem::path& scratch) {
    const auto ffprobe = platform::find_program("ffprobe").value_or("ffprobe").string();
    const auto out = scratch / ("start-" + selector.substr(0, 1) + ".txt");
    platform::run_process(
        {ffprobe, "-v", "error", "-select_streams", selector, "-show_entries", "stream=start_time",
         "-of", "csv=p=0", "-o", out.string(), file.string()},
        std::chrono::minutes(2));
    std::ifstream in(out);
    double start = 0.0;
    in >> start;
    return std::isfinite(start) ? start : 0.0;
}

// The first sound stream of `file`, down-mixed to mono; none when it does not decode.
inline std::optional<DecodedSound> decode_sound(const std::filesystem::path& file,
                                                const std::filesystem::path& scratch) {
    const auto ffmpeg = platform::find_program("ffmpeg").value_or("ffmpeg").string();
    const auto raw = scratch / "sound.f32";
    DecodedSound sound;
    const auto run = platform::run_process(
        {ffmpeg, "-v", "error", "-y", "-i", file.string(), "-map", "0:a:0", "-ac", "1", "-ar",
         std::to_string(sound.rate), "-f", "f32le", raw.string()},
        std::chrono::minutes(30));
    if (!run.succeeded()) return std::nullopt;
    std::ifstream in(raw, std::ios::binary);
    in.seekg(0, std::ios::end);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    sound.samples.resize(bytes / sizeof(float));
    in.read(reinterpret_cast<char*>(sound.samples.data()),
            static_cast<std::streamsize>(sound.samples.size() * sizeof(float)));
    sound.start = stream_start(file, "a:0", scratch);
    return sound;
}

// Media times where the sound rises above `level` after at least `quiet` seconds below it.
inline std::vector<double> burst_onsets(const DecodedSound& sound, float level = 0.2f,
                                        double quiet = 0.5) {
    std::vector<double> onsets;
    const auto need = static_cast<std::size_t>(quiet * sound.rate);
    std::size_t below = need;
    for (std::size_t i = 0; i < sound.samples.size(); ++i) {
        if (std::fabs(sound.samples[i]) < level) {
            ++below;
            continue;
        }
        if (below >= need) onsets.push_back(sound.start + static_cast<double>(i) / sound.rate);
        below = 0;
    }
    return onsets;
}

}  // namespace testsupport
