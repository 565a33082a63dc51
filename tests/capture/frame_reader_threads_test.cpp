// The build's frame reader when the system refuses one of its threads: the threads it started
// end, and the build fails with the reason instead of ending the program. The refusal comes from
// a pthread_create of this test binary that stands in front of the system's one (the system
// cannot be made to refuse a thread on demand).
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "capture/build_fixture.h"
#include "capture/video_build_frames.h"

using namespace buildtest;

namespace {

// 0: every thread starts. n > 0: the n-th thread from now on is refused with EAGAIN.
std::atomic<int> refuse_nth{0};
std::atomic<int> started_since{0};

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    static const auto next = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    if (refuse_nth.load() > 0 && ++started_since == refuse_nth.load()) return EAGAIN;
    return next(thread, attr, start, arg);
}

namespace {

// Refuses the n-th thread started while it lives.
class RefuseThread {
  public:
    explicit RefuseThread(int n) {
        started_since = 0;
        refuse_nth = n;
    }
    ~RefuseThread() { refuse_nth = 0; }
};

}  // namespace

using FrameReaderThreads = BuildFixture;

TEST_F(FrameReaderThreads, ASecondThreadThatCannotStartFailsTheReadInstead) {
    write_frames(0, 11);
    std::vector<std::string> names;
    for (int i = 0; i <= 11; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", i);
        names.push_back(name);
    }
    {
        RefuseThread second(2);
        try {
            recorder::video_build::FrameReader reader(cache, names, 4);
            ADD_FAILURE() << "the reader started without its second thread";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("frame reader"), std::string::npos) << e.what();
        }
    }
    // Every frame is read once all threads start.
    recorder::video_build::FrameReader reader(cache, names, 4);
    cv::Mat frame;
    int read = 0;
    while (reader.next(frame)) read += !frame.empty();
    EXPECT_EQ(read, 12);
}

TEST_F(FrameReaderThreads, TheBuildFailsWithItsMessageAndCallsBack) {
    write_frames(0, 11);
    NoEncoder none;
    testsupport::write_file(dir / "out.mp4", "the last good video");
    // Each try refuses a later thread (the encoder lookup's, the video writer's, the reader's
    // first, its second...) until one of the reader's is refused.
    bool failed_in_reader = false;
    for (int n = 1; n <= 40 && !failed_in_reader; ++n) {
        SCOPED_TRACE(n);
        recorder::BuildResult result;
        {
            RefuseThread refuse(n);
            result = build();
        }
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
        failed_in_reader = result.error.find("frame reader") != std::string::npos;
        EXPECT_EQ(testsupport::read_file(dir / "out.mp4"), "the last good video");
        EXPECT_EQ(listing(dir / "Castwick"), kCacheAndItsLock);
    }
    EXPECT_TRUE(failed_in_reader);
}
