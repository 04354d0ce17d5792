// The reader of the kernel's files against what else a kernel path may hold:
// a character device, a named pipe with or without a writer, a folder, and
// files at, one byte past and one read chunk past their bound. Each read
// runs in a thread of the test that is given a bound of its own: a reader
// that waits in the open of a named pipe is let go by a writer that the test
// opens past the bound, and the case fails then, seconds in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "platform/machine/kernel_files.h"
#include "tests/support/profile_dir.h"

namespace {

using Read = std::optional<std::string>;

// A read that does not wait: far above what a read of a small file takes,
// even on a busy machine.
constexpr auto kReadBound = std::chrono::seconds(10);

template <typename T>
struct Bounded {
    T read;
    bool waited = false;  // past the bound, let go by a writer
};

// `call` within kReadBound. Past it a named pipe at `path` gets a writer for
// a moment, which ends a wait in its open.
template <typename Call>
auto Within(const std::string& path, Call call) -> Bounded<decltype(call())> {
    auto reading = std::async(std::launch::async, call);
    Bounded<decltype(call())> b;
    if (reading.wait_for(kReadBound) != std::future_status::ready) {
        b.waited = true;
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
    }
    b.read = reading.get();
    return b;
}

Bounded<Read> ReadWithin(const std::string& path, size_t most) {
    return Within(path, [&] { return machine::ReadKernelFile(path, most); });
}

// OpenKernelFile(path) within kReadBound; a descriptor it gave is closed.
Bounded<int> OpenWithin(const std::string& path) {
    Bounded<int> b = Within(path, [&] { return machine::OpenKernelFile(path); });
    if (b.read >= 0) close(b.read);
    return b;
}

class KernelFiles : public ::testing::Test {
protected:
    void SetUp() override { dir = testsupport::MakeProfileDir("kelo-kernel-files"); }
    void TearDown() override { testsupport::RemoveTree(dir); }
    std::string dir;
};

// What is no regular file is absent, as a missing file is: never read as
// the kernel's (empty) file, never waited on. A named pipe opened without
// blocking reads 0 bytes when nobody writes, and a device such as /dev/null
// reads 0 bytes too: both would pass for an empty file.
TEST_F(KernelFiles, WhatIsNoRegularFileIsAbsent) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        SCOPED_TRACE("a named pipe without a writer");
        const auto b = ReadWithin(fifo, machine::kSysfsAttributeBytes);
        EXPECT_FALSE(b.waited) << "the open waited for a writer";
        EXPECT_EQ(b.read, std::nullopt);
    }
    {
        SCOPED_TRACE("a named pipe with a writer, which has written and stays");
        const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, "1\n", 2), 2);
        const auto b = ReadWithin(fifo, machine::kSysfsAttributeBytes);
        close(writer);
        EXPECT_FALSE(b.waited) << "the read waited for the writer";
        EXPECT_EQ(b.read, std::nullopt);
    }
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        SCOPED_TRACE(std::string("the character device ") + device);
        const auto b = ReadWithin(device, machine::kSysfsAttributeBytes);
        EXPECT_EQ(b.read, std::nullopt);
    }
    {
        SCOPED_TRACE("a folder");
        std::filesystem::create_directories(dir + "/folder");
        EXPECT_EQ(ReadWithin(dir + "/folder", machine::kSysfsAttributeBytes).read, std::nullopt);
    }
    // The open of a configuration space, which is read at offsets.
    for (const std::string& path : {fifo, std::string("/dev/null")}) {
        SCOPED_TRACE("opened as a configuration space: " + path);
        const Bounded<int> b = OpenWithin(path);
        EXPECT_FALSE(b.waited) << "the open waited for a writer";
        EXPECT_EQ(b.read, -1);
    }
}

// A file at its bound is read whole; one byte or one read chunk (8 KiB)
// longer is absent, never cut to the bound. With a bound of no multiple of
// the chunk the reads cross it inside a chunk; with one of whole chunks a
// read ends right at the bound, and only one more read tells that the file
// goes on.
TEST_F(KernelFiles, AFileLongerThanItsBoundIsAbsentNotCut) {
    constexpr size_t kMost = 20000;
    constexpr size_t kChunk = 8192;
    constexpr size_t kChunks = 2 * kChunk;
    struct Case {
        size_t most;
        size_t size;
        bool whole;
    };
    const Case cases[] = {
        {kMost, 0, true},           {kMost, 1, true},           {kMost, kChunk, true},
        {kMost, kMost - 1, true},   {kMost, kMost, true},       {kMost, kMost + 1, false},
        {kMost, kMost + kChunk, false}, {kMost, kMost + kChunk + 1, false}, {kMost, 4 * kMost, false},
        {kChunks, kChunks, true},   {kChunks, kChunks + 1, false}, {kChunks, kChunks + kChunk, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, bound " + std::to_string(c.most));
        std::string content(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>('a' + i % 23);
        const std::string file = dir + "/attribute";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        const Read read = ReadWithin(file, c.most).read;
        if (c.whole) {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->size(), c.size);
            EXPECT_TRUE(*read == content);
        } else {
            EXPECT_EQ(read.has_value() ? std::to_string(read->size()) + " bytes" : "absent", "absent");
        }
    }
}

}  // namespace
