#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace quorin {

// The longest events line accepted, in bytes without its newline. A longer
// line is reported and skipped without being kept.
inline constexpr size_t kMaxEventLineBytes = 1 << 20;

// Opens the events input (`--events`): "-" is standard input; any other path
// is opened without blocking (a FIFO with no writer yet opens at once). A
// regular file, a pipe or FIFO, a terminal and a device such as /dev/null
// serve (an endless one is held to the line cap); a directory is an error
// with a one-line reason. Returns the descriptor (0 for standard input).
Result<int> openEventsInput(const std::string& path);

// Reads the lines of the events input on the main run loop without ever
// blocking it: the descriptor is read only when GLib reports it readable, one
// read of at most 64 KiB at a time. At most a few lines (kQueuedLines) wait
// to be taken; while they do, the descriptor is not read (back-pressure, so
// an endless input holds at most those lines and one partial line). A line
// longer than `maxLineBytes` is dropped as it arrives, its remaining bytes
// skipped up to the next newline, and it is taken as a line marked tooLong.
//
// Main thread only.
class EventsReader {
 public:
  static constexpr size_t kQueuedLines = 4;
  static constexpr size_t kReadBytes = 64 * 1024;

  struct Line {
    long number = 0;  // from 1
    std::string text;  // without the newline; empty when tooLong
    bool tooLong = false;
  };

  // `fd` is read from the main run loop's context and closed by the reader
  // unless it is standard input. `name` names it in messages.
  EventsReader(int fd, std::string name, size_t maxLineBytes = kMaxEventLineBytes);
  ~EventsReader();
  EventsReader(const EventsReader&) = delete;
  EventsReader& operator=(const EventsReader&) = delete;

  // Starts reading; `ready` is called (on the main thread, from the run loop)
  // each time a line can be taken or the end is reached.
  void start(std::function<void()> ready);
  // The next whole line, if one has arrived.
  std::optional<Line> take();
  // True once the input has ended (or failed) and every line has been taken.
  bool atEnd() const;

 private:
  // Moves whole lines from the buffer to the queue while there is room.
  void splitLines();
  // Watches the descriptor when the queue has room and the buffer holds no
  // whole line, else stops watching.
  void updateWatch();
  // One read, when the descriptor is readable. Returns whether to go on
  // watching.
  bool readOnce();
  void endInput();

  int fd_;
  const std::string name_;
  const size_t maxLineBytes_;
  std::function<void()> ready_;
  std::string buffer_;  // bytes read, from `consumed_` on not yet split
  size_t consumed_ = 0;
  bool skipping_ = false;  // inside a line too long to keep
  bool ended_ = false;
  long lineCount_ = 0;
  std::deque<Line> lines_;
  unsigned watch_ = 0;  // the GLib source id, 0 when not watching
};

}  // namespace quorin
