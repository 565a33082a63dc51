// The frame cache on disk: listing, deleting and the dense renumbering that never replaces a file.
#include <cerrno>
#include <set>

#include "editor_fixture.h"

using namespace editortest;

// list keeps only regular files whose names end in lowercase ".png" and sorts them by plain byte
// order. Capitals come before lowercase, and ".png" comes first. "frame_1000000.png" lands between
// "frame_100000.png" and "frame_100001.png": at the twelfth character it has '0' where
// "frame_100001" has '1', and its own twelfth-place '0' beats the '.' of "frame_100000.png".
TEST(FrameList, OnlyPngFilesInPlainSortedOrder) {
    testsupport::TempDir tmp;
    const fs::path dir = tmp.path();
    // Each file holds its own name as content. "x.PNG" differs only in case, and
    // "frame_000001.png.tmp" ends in ".tmp", so neither should be listed.
    for (const char* name : {"frame_000010.png", "frame_000002.png", "frame_1000000.png",
                             "frame_100000.png", "frame_100001.png", "B.png", "a.png", "x.PNG",
                             "notes.txt", "frame_000001.png.tmp", ".png"})
        testsupport::write_file(dir / name, name);
    // A folder whose name ends in ".png" is not a frame and must stay out of the list.
    fs::create_directory(dir / "x.png");
    EXPECT_EQ(
        FrameCache::at(dir.string()).list(),
        (std::vector<std::string>{".png", "B.png", "a.png", "frame_000002.png", "frame_000010.png",
                                  "frame_100000.png", "frame_1000000.png", "frame_100001.png"}));
    // Listing that empty folder gives an empty list.
    EXPECT_TRUE(FrameCache::at((dir / "x.png").string()).list().empty());
    // A folder that is not there throws rather than looking like an empty cache.
    EXPECT_THROW(FrameCache::at((dir / "missing").string()).list(), fs::filesystem_error);
}

// Numbers pad to six digits, and wider numbers simply grow, which is why seven-digit names sort
// among the six-digit ones.
TEST(FrameList, FrameFileNames) {
    EXPECT_EQ(FrameCache::frame_name(0), "frame_000000.png");
    EXPECT_EQ(FrameCache::frame_name(4321), "frame_004321.png");
    EXPECT_EQ(FrameCache::frame_name(999999), "frame_999999.png");
    EXPECT_EQ(FrameCache::frame_name(1000000), "frame_1000000.png");
}

// renumber gives the k-th listed name the name frame_name(k). Frame 5 becomes frame_000000.png, 20
// becomes frame_000003.png and 999999 becomes frame_000007.png.
TEST(Reindex, RenumbersDenselyAndKeepsEveryContent) {
    testsupport::TempDir tmp;
    const fs::path dir = tmp.path();
    // Gaps as a cut leaves them, and the head gone as a trim from the start leaves it.
    std::vector<int> numbers = {5, 6, 7, 20, 21, 40, 1000, 999999};
    write_frames(dir, numbers);
    auto before = contents(dir);
    FrameCache::ReindexResult r = FrameCache::at(dir.string()).renumber();
    EXPECT_TRUE(r.ok()) << r.error;
    // listed counts every name the renumbering started from, here all eight.
    EXPECT_EQ(r.listed, 8);
    auto after = contents(dir);
    ASSERT_EQ(after.size(), numbers.size());
    for (std::size_t k = 0; k < numbers.size(); ++k)
        EXPECT_EQ(after[FrameCache::frame_name(k)], before[FrameCache::frame_name(numbers[k])])
            << k;
}

TEST(Reindex, StrayNamesStopTheRenumberingAndLoseNoFile) {
    struct Case {
        const char* what;
        std::vector<int> frames;
        std::vector<std::string> strays;
    };
    const Case cases[] = {
        // "a.png" sorts first and wants frame_000000.png, which is taken.
        {"a stray a.png", {0, 1, 2, 3}, {"a.png"}},
        // A seventh digit sorts among the six-digit names and wants a taken name.
        {"a seven-digit frame", range(100000 - 3, 100000 + 4), {"frame_1000000.png"}},
        {"both", {3, 4, 5, 100000, 100001}, {"a.png", "frame_1000000.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir tmp;
        const fs::path dir = tmp.path();
        write_frames(dir, c.frames);
        for (const std::string& s : c.strays) testsupport::write_file(dir / s, "stray " + s);
        auto before = contents(dir);
        FrameCache::ReindexResult r = FrameCache::at(dir.string()).renumber();
        auto after = contents(dir);
        EXPECT_EQ(after.size(), before.size());
        // Contents are compared as multisets, since a stopped renumbering may leave files under
        // names other than their first.
        std::multiset<std::string> a, b;
        for (auto& [n, bytes] : before) b.insert(bytes);
        for (auto& [n, bytes] : after) a.insert(bytes);
        EXPECT_EQ(a, b) << "a file's content was lost";
        // Either outcome is allowed. What must hold in both is that no file and no content
        // disappeared.
        if (r.ok()) {
            // Went through: the names are dense from 0.
            for (std::size_t k = 0; k < after.size(); ++k)
                EXPECT_TRUE(after.count(FrameCache::frame_name(k))) << k;
        } else {
            // A stop reports how many files kept their old names and the name it stopped at.
            EXPECT_GT(r.left_unnamed, 0);
            EXPECT_FALSE(r.stopped_at.empty());
        }
    }
}

// delete_frames takes names and a parallel list of flags, and removes only the flagged names.
TEST(DeleteFrames, CountsDeletedFailedAndAlreadyGone) {
    testsupport::TempDir tmp;
    const fs::path dir = tmp.path() / "cache";
    write_frames(dir, range(0, 6));
    std::vector<std::string> names = FrameCache::at(dir.string()).list();
    // With names[1] gone, the flags on 0, 1 and 3 give two deletions. The missing name counts as
    // neither deleted nor failed, leaving names 2, 4 and 5.
    fs::remove(dir / names[1]);  // already gone: neither deleted nor failed
    FrameCache::DeleteResult r =
        FrameCache::at(dir.string()).delete_frames(names, {true, true, false, true, false, false});
    EXPECT_EQ(r.deleted, 2);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(FrameCache::at(dir.string()).list(),
              (std::vector<std::string>{names[2], names[4], names[5]}));

    // A read-only folder keeps its files, and each one is a failure.
    {
        // The folder is read-only only for this scope, so the check after it can list the folder
        // normally.
        ReadOnlyFolder locked(dir);
        r = FrameCache::at(dir.string()).delete_frames({names[2], names[4]}, {true, true});
    }
    EXPECT_EQ(r.deleted, 0);
    EXPECT_EQ(r.failed, 2);
    EXPECT_EQ(FrameCache::at(dir.string()).list().size(), 3u);
}

namespace {

// The rename calls of a file system that has neither a rename that refuses to replace nor hard
// links (as FUSE mounts may be), for the life of the object.
class NoLinksNorNoReplaceRename {
  public:
    // Installs rename and link calls that always fail with the given errno values, and saves the
    // current calls for the destructor.
    NoLinksNorNoReplaceRename(int rename_errno, int link_errno)
        : saved_(FrameCache::rename_calls()) {
        // Captureless lambdas cannot reach the constructor's parameters, so the values go through
        // static members. A second live object would overwrite the first one's values.
        rename_errno_ = rename_errno;
        link_errno_ = link_errno;
        FrameCache::rename_calls() = {
            [](const char*, const char*) { return errno = rename_errno_, -1; },
            [](const char*, const char*) { return errno = link_errno_, -1; }};
    }
    // Restoring here gives later cases and tests the saved calls again. Copying is deleted so the
    // restore happens once.
    ~NoLinksNorNoReplaceRename() { FrameCache::rename_calls() = saved_; }
    NoLinksNorNoReplaceRename(const NoLinksNorNoReplaceRename&) = delete;
    NoLinksNorNoReplaceRename& operator=(const NoLinksNorNoReplaceRename&) = delete;

  private:
    static inline int rename_errno_ = 0;
    static inline int link_errno_ = 0;
    FrameCache::RenameCalls saved_;
};

}  // namespace

// Even when both calls fail, renumber must still rename 3, 4, 9 and 12 to 0 to 3 with plain
// renames, and must not overwrite an existing name.
TEST(Reindex, WithoutLinksNorNoReplaceRenameAPlainRenameStillReplacesNothing) {
    struct Case {
        const char* what;
        int rename_errno, link_errno;
    };
    const Case cases[] = {
        {"EINVAL, EPERM", EINVAL, EPERM},
        {"ENOTSUP, ENOTSUP", ENOTSUP, ENOTSUP},
        {"EPERM, EINVAL", EPERM, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Scoped to the loop body, so each case installs and removes its own failing calls.
        NoLinksNorNoReplaceRename fs_without(c.rename_errno, c.link_errno);
        {
            testsupport::TempDir tmp;
            const fs::path dir = tmp.path();
            const std::vector<int> numbers = {3, 4, 9, 12};
            write_frames(dir, numbers);
            auto before = contents(dir);
            FrameCache::ReindexResult r = FrameCache::at(dir.string()).renumber();
            EXPECT_TRUE(r.ok()) << r.error;
            auto after = contents(dir);
            ASSERT_EQ(after.size(), numbers.size());
            for (std::size_t k = 0; k < numbers.size(); ++k)
                EXPECT_EQ(after[FrameCache::frame_name(k)],
                          before[FrameCache::frame_name(numbers[k])]);
        }
        {
            // "a.png" wants frame_000000.png, which is taken: it stops there, nothing replaced.
            testsupport::TempDir tmp;
            const fs::path dir = tmp.path();
            write_frames(dir, {0, 1, 2});
            testsupport::write_file(dir / "a.png", "stray");
            auto before = contents(dir);
            FrameCache::ReindexResult r = FrameCache::at(dir.string()).renumber();
            EXPECT_FALSE(r.ok());
            EXPECT_EQ(r.stopped_at, "a.png");
            EXPECT_EQ(contents(dir), before);
        }
    }
}

// size_bytes counts the bytes of each underlying file once, however many names it has.
TEST(FrameCacheSize, AFileUnderSeveralNamesCountsOnce) {
    testsupport::TempDir tmp;
    const fs::path dir = tmp.path() / "cache";
    write_frames(dir, {0, 3});
    const std::uintmax_t one = fs::file_size(dir / FrameCache::frame_name(0));
    const std::uintmax_t two = fs::file_size(dir / FrameCache::frame_name(3));
    // Filled slots: hard links to the frame before them.
    for (int n : {1, 2})
        fs::create_hard_link(dir / FrameCache::frame_name(0), dir / FrameCache::frame_name(n));
    for (int n : {4, 5})
        fs::create_hard_link(dir / FrameCache::frame_name(3), dir / FrameCache::frame_name(n));
    // Names 0 to 2 share one file and 3 to 5 another, so the total is one + two.
    EXPECT_EQ(FrameCache::at(dir.string()).size_bytes(), one + two);
    // A copy is a file of its own.
    fs::copy_file(dir / FrameCache::frame_name(0), dir / FrameCache::frame_name(6));
    // The copy adds a second file of size one, so the total becomes 2 * one + two.
    EXPECT_EQ(FrameCache::at(dir.string()).size_bytes(), 2 * one + two);
}
