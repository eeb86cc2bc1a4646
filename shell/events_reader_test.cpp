#include "shell/events_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include "base/run_loop.h"
#include "testing/main_loop.h"
#include "testing/process_status.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;

// Takes lines from `reader` (running the main run loop for them) until its end
// or `timeout`; `limit` lines at most.
std::vector<EventsReader::Line> takeAll(EventsReader& reader, std::chrono::milliseconds timeout = 10s,
                                        size_t limit = 1000) {
  std::vector<EventsReader::Line> lines;
  reader.start([] {});
  testing::runMainLoopUntil(
      [&] {
        while (lines.size() < limit) {
          std::optional<EventsReader::Line> line = reader.take();
          if (!line) break;
          lines.push_back(std::move(*line));
        }
        return reader.atEnd() || lines.size() >= limit;
      },
      timeout);
  return lines;
}

long residentKiB() { return testing::processStatusKiB("self", "VmRSS"); }

class EventsReaderTest : public ::testing::Test {
 protected:
  testing::TemporaryDirectory folder_;
};

// Lines come numbered, without their newline; the last one may lack it; a line over the cap is marked and skipped whole.
TEST_F(EventsReaderTest, SplitsNumbersAndCapsLines) {
  const std::string tooLong(64, 'x');
  Result<int> fd = openEventsInput(folder_.write("e", "one\n\n" + tooLong + "\nthree\r\n" + tooLong + tooLong + "\nlast"));
  ASSERT_TRUE(fd.ok()) << fd.error().localizedDescription;
  EventsReader reader(fd.value(), "e", /*maxLineBytes=*/63);
  std::vector<EventsReader::Line> lines = takeAll(reader);
  ASSERT_EQ(lines.size(), 6u);
  const std::vector<std::string> texts = {"one", "", "", "three\r", "", "last"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].number, static_cast<long>(i + 1));
    EXPECT_EQ(lines[i].text, texts[i]) << i;
    EXPECT_EQ(lines[i].tooLong, i == 2 || i == 4) << i;
  }
  EXPECT_TRUE(reader.atEnd());
}

// A directory and a missing path are refused at open with the path and the reason.
TEST_F(EventsReaderTest, OpenRefusesWhatIsNotAnInput) {
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {folder_.path(), "--events " + folder_.path() + ": a directory, not a file of events"},
      {folder_ / "missing", "--events " + (folder_ / "missing") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    Result<int> fd = openEventsInput(c.path);
    ASSERT_FALSE(fd.ok()) << c.path;
    EXPECT_EQ(fd.error().localizedDescription, c.message);
  }
}

// A FIFO opens at once without a writer; its lines come when one writes, and its end when the writer leaves.
TEST_F(EventsReaderTest, FifoWithoutWriterDoesNotBlock) {
  std::string path = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  Result<int> fd = openEventsInput(path);
  ASSERT_TRUE(fd.ok());
  EventsReader reader(fd.value(), "fifo");
  EXPECT_TRUE(takeAll(reader, 200ms).empty()) << "nothing before a writer";
  EXPECT_FALSE(reader.atEnd()) << "no writer yet is not the end";
  std::thread writer([&] {
    int out = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    ASSERT_EQ(::write(out, "a\nb\n", 4), 4);
    ::close(out);
  });
  std::vector<EventsReader::Line> lines = takeAll(reader);
  writer.join();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "b");
  EXPECT_TRUE(reader.atEnd());
}

// An endless input is read only as fast as lines are taken: with none taken, the writer is held back.
TEST_F(EventsReaderTest, EndlessInputIsHeldBack) {
  std::signal(SIGPIPE, SIG_IGN);
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK), 0);
  std::atomic<bool> writing{true};
  std::atomic<long> written{0};
  std::thread writer([&] {
    const std::string line = "{\"type\":\"memoryWarning\"}\n";
    while (writing.load()) {
      ssize_t n = ::write(pipeFds[1], line.data(), line.size());
      if (n > 0) written += n;
      if (n < 0) std::this_thread::sleep_for(1ms);  // full: held back
    }
    ::close(pipeFds[1]);
  });
  {
    EventsReader reader(pipeFds[0], "pipe");
    std::vector<EventsReader::Line> first = takeAll(reader, 300ms, /*limit=*/0);
    testing::runMainLoopUntil([] { return false; }, 300ms);
    EXPECT_LT(written.load(), 2 * 1024 * 1024) << "the reader kept reading without lines being taken";
    EXPECT_EQ(takeAll(reader, 10s, 3).size(), 3u) << "the lines are there when taken";
  }
  writing.store(false);
  writer.join();
}

// /dev/zero (one endless line, as on standard input) is capped: one line too long, and memory stays bounded.
TEST_F(EventsReaderTest, EndlessLineStaysBounded) {
  int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  long before = residentKiB();
  EventsReader reader(fd, "zero");
  std::vector<EventsReader::Line> lines = takeAll(reader, 500ms, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].tooLong);
  testing::runMainLoopUntil([] { return false; }, 500ms);  // zeros read and dropped
  EXPECT_LT(residentKiB() - before, 16 * 1024) << "KiB grown while reading /dev/zero";
  EXPECT_FALSE(reader.take());
}

}  // namespace
}  // namespace quorin
