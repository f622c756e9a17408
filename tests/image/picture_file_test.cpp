// What is read as a picture file: a regular file within the size limit, and nothing
// that could hang the program (a FIFO no one writes to) or never end (/dev/zero).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/picture_file.hpp"

namespace tomerin::platform {
namespace {

namespace fs = std::filesystem;

class PictureFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // CTest runs each test as a process of its own, side by side: a folder each.
        folder_ = fs::path(TOMERIN_TEST_WORK_DIR) / "picture_file" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, std::size_t size) {
        const fs::path path = folder_ / name;
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
        return path;
    }

    fs::path folder_;
};

TEST_F(PictureFileTest, ARegularFileIsReadWholeUpToTheLimit) {
    const PictureFile read = read_picture_file(write("exact", 1000), 1000);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.bytes.size(), 1000u);
    for (std::size_t i = 0; i < read.bytes.size(); ++i) ASSERT_EQ(read.bytes[i], static_cast<std::uint8_t>(i * 7)) << i;
    EXPECT_EQ(read_picture_file(write("empty", 0)).error, "");
    EXPECT_EQ(picture_file_problem(write("small", 10)), "");
}

TEST_F(PictureFileTest, EverythingElseIsRefusedWithItsReason) {
    const fs::path fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder_ / "zero");
    fs::create_symlink(folder_ / "nowhere", folder_ / "dangling");
    fs::create_directory(folder_ / "folder");
    // Sparse: 20 MiB on paper, nothing on disk.
    fs::resize_file(write("large", 0), std::uintmax_t{20} << 20);
    struct Case {
        fs::path path;
        std::size_t limit;
        std::string reason;
    } cases[] = {
        {write("one_too_many", 1001), 1000, "it is larger than 1000 bytes, far more than any picture needs"},
        {folder_ / "large", MAX_PICTURE_FILE_BYTES, "it is larger than 8 MiB, far more than any picture needs"},
        {folder_ / "missing", MAX_PICTURE_FILE_BYTES, "No such file or directory"},
        {folder_ / "dangling", MAX_PICTURE_FILE_BYTES, "No such file or directory"},
        {folder_ / "folder", MAX_PICTURE_FILE_BYTES, "it is a folder, not a regular file"},
        {folder_ / "zero", MAX_PICTURE_FILE_BYTES, "it is a character device, not a regular file"},
        {fifo, MAX_PICTURE_FILE_BYTES, "it is a FIFO, not a regular file"},
    };
    for (const Case& c : cases) {
        // Opening a FIFO waits for a writer: should the read ever start, a writer
        // that closes at once lets it end, so that the test fails rather than hangs.
        auto reading = std::async(std::launch::async, [&] { return read_picture_file(c.path, c.limit); });
        if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << c.path << " is being read";
            const int writer = ::open(c.path.c_str(), O_WRONLY);
            if (writer >= 0) ::close(writer);
        }
        const PictureFile read = reading.get();
        EXPECT_EQ(read.error, c.reason) << c.path;
        EXPECT_TRUE(read.bytes.empty()) << c.path;
        EXPECT_EQ(picture_file_problem(c.path, c.limit), c.reason) << c.path;
    }
}

}  // namespace
}  // namespace tomerin::platform
