// Free space of the working directory's file system, and the bands of a shaped frame.
#include "platform/disk_space.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/x11_shape.h"
#include "support/test_support.h"

TEST(DiskSpace, MountPointHoldsThePath) {
    platform::DiskSpace root = platform::disk_space("/");
    EXPECT_EQ(root.mount_point, "/");
    EXPECT_GT(root.free_bytes, 0u);

    testsupport::TempDir dir;
    platform::DiskSpace here = platform::disk_space(dir.path().string());
    std::string canonical = std::filesystem::canonical(dir.path()).string();
    EXPECT_EQ(canonical.rfind(here.mount_point, 0), 0u) << here.mount_point;

    EXPECT_THROW(platform::disk_space((dir.path() / "missing").string()), std::system_error);
}

TEST(FrameBands, FourBandsInsideTheWindow) {
    using platform::x11::frame_bands;
    auto bands = frame_bands(100, 50, 1, 2);
    ASSERT_EQ(bands.size(), 4u);
    long area = 0;
    for (const auto& b : bands) {
        EXPECT_GE(b.x, 0);
        EXPECT_GE(b.y, 0);
        EXPECT_LE(b.x + b.width, 100);
        EXPECT_LE(b.y + b.height, 50);
        area += static_cast<long>(b.width) * b.height;
    }
    // The ring: everything but the 97 x 47 inside.
    EXPECT_EQ(area, 100 * 50 - 97 * 47);
    // Too small to have an inside: all of it is frame.
    auto tiny = frame_bands(3, 40, 1, 2);
    ASSERT_EQ(tiny.size(), 1u);
    EXPECT_EQ(tiny[0].width, 3);
    EXPECT_EQ(tiny[0].height, 40);
}
