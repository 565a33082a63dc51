// Another program on a frame cache, for the tests of what one program does to another's editor
// and boxes: it uses the cache through the same owner and lock as Castwick, in a process of its
// own.
//   castwick_cache_peer record DIR COUNT SHADE   a recording's start and COUNT frames of SHADE,
//                                                under the usual names; ends when written
//   castwick_cache_peer trim DIR COUNT [RENAMES] an editor's auto-trim from the start: deletes
//                                                the first COUNT frames and renumbers the rest;
//                                                with RENAMES, the program is killed after that
//                                                many renames
//   castwick_cache_peer hold DIR recording|building
//                                                holds the cache as that, says "held" on its
//                                                standard output, and waits to be killed
//   castwick_cache_peer clear-leftovers DIR OUTPUT
//                                                a program with the cache DIR and the output file
//                                                OUTPUT: says "watching", then at every change in
//                                                OUTPUT's folder removes what killed builds left,
//                                                as at a start, until it is killed
// Exit codes: 0 done, 2 bad arguments, 3 the cache is held elsewhere, 4 a frame not written,
// 5 the folder cannot be watched.
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "capture/frame_cache.h"
#include "capture/recorder.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string what = argv[1];
    FrameCache& cache = FrameCache::at(argv[2]);
    if (what == "record" && argc == 5) {
        if (cache.claim_for_recording() != FrameCache::Claim::taken) return 3;
        cache.reset();
        const int count = std::stoi(argv[3]), shade = std::stoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            const cv::Mat img(8, 16, CV_8UC3, cv::Scalar(shade, 255 - shade, i % 256));
            if (!cv::imwrite(cache.path_of(FrameCache::frame_name(i)), img)) return 4;
        }
        cache.release_recording_claim();
        return 0;
    }
    if (what == "trim" && (argc == 4 || argc == 5)) {
        static long long renames_left = argc == 5 ? std::stoll(argv[4]) : -1;
        static int (*const rename_no_replace)(const char*, const char*) =
            FrameCache::rename_calls().rename_no_replace;
        FrameCache::rename_calls().rename_no_replace = [](const char* from, const char* to) {
            if (renames_left-- == 0) raise(SIGKILL);
            return rename_no_replace(from, to);
        };
        const FrameCache::Guard guard = cache.guard();
        if (!guard.ok()) return 3;
        const auto names = cache.list();
        std::vector<bool> doomed(names.size(), false);
        for (std::size_t i = 0; i < names.size() && i < std::stoul(argv[3]); ++i) doomed[i] = true;
        cache.delete_frames(names, doomed);
        return cache.renumber().ok() ? 0 : 4;
    }
    if (what == "clear-leftovers" && argc == 4) {
        ScreenRecorder program;
        program.temp_dir = std::string(argv[2]);
        program.output_path = std::string(argv[3]);
        // A program that has used its cache once: its start clears up.
        std::filesystem::create_directories(argv[2]);
        { const FrameCache::Guard used = cache.guard(); }
        const std::string folder = std::filesystem::absolute(argv[3]).parent_path();
        const int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 ||
            inotify_add_watch(watch, folder.c_str(),
                              IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB) < 0)
            return 5;
        program.remove_build_leftovers();
        std::fputs("watching\n", stdout);
        std::fflush(stdout);
        alignas(inotify_event) char events[4096];
        while (read(watch, events, sizeof events) > 0) program.remove_build_leftovers();
        return 5;
    }
    if (what == "hold") {
        const std::string as = argv[3];
        if (as != "recording" && as != "building") return 2;
        if (cache.claim_for_recording() != FrameCache::Claim::taken) return 3;
        if (as == "building") cache.build_started();
        std::fputs("held\n", stdout);
        std::fflush(stdout);
        for (;;) pause();
    }
    return 2;
}
