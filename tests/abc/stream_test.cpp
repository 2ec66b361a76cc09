// Reading a stream whole up to a limit, and writing a buffer whole.
#include "abc/stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The limit is inclusive: 1001 bytes fail against 1000 but pass against 1001.
TEST(read_stream, stops_with_efbig_past_the_limit)
{
    file_ptr f(std::tmpfile());
    ASSERT_TRUE(f);
    const std::vector<std::uint8_t> data(1001, 'a');
    std::fwrite(data.data(), 1, data.size(), f.get());
    std::rewind(f.get());
    std::vector<std::uint8_t> contents;
    EXPECT_EQ(read_stream(f.get(), contents, 1000), EFBIG);
    // The refused read has moved the stream, so the second must start over.
    std::rewind(f.get());
    EXPECT_EQ(read_stream(f.get(), contents, 1001), 0);
    EXPECT_EQ(contents, data);
}

// More than a pipe takes at once: the write comes back short and resumes.
TEST(write_all, writes_every_byte_through_a_pipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::uint8_t> data(1 << 20);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
    std::vector<std::uint8_t> got;
    // Must be running before the write starts; with nobody draining the pipe, write_all would
    // block once it was full.
    std::thread reader([&] {
        std::uint8_t buf[7000];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            got.insert(got.end(), buf, buf + n);
    });
    EXPECT_EQ(write_all(fds[1], data), 0);
    // Closing the write end gives the reader its end of file. Without it, join would wait forever.
    // After join, got can be read without a lock.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(got, data);
}

TEST(write_all, returns_the_error_of_a_failed_write)
{
    const std::vector<std::uint8_t> data(10, 'x');
    // On Linux, each write to this device fails as if the disk were full.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(write_all(full, data), ENOSPC);
    close(full);
    EXPECT_EQ(write_all(-1, data), EBADF);
    EXPECT_EQ(write_all(-1, {}), 0) << "nothing to write is no failure";
}

} // namespace
