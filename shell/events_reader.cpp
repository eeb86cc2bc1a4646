/*
 * Opens the events input and turns its bytes into numbered lines on the main GLib context.
 * openEventsInput checks the path once and returns a descriptor. An EventsReader watches that
 * descriptor and reads at most kReadBytes each time it becomes readable. splitLines moves whole
 * lines from buffer_ into lines_, which holds at most kQueuedLines. take() pops a line, refills
 * the queue from bytes already read and re-arms the watch, so reading resumes only as lines are
 * taken.
 */
#include "shell/events_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>


namespace quorin {
namespace {

SystemError eventsInputError(const std::string& path, std::string reason) {
  SystemError error;
  error.domain = std::string(kCocoaErrorDomain);
  error.code = kCocoaFileReadUnknownError;
  error.localizedDescription = "--events " + path + ": " + std::move(reason);
  return error;
}

}  // namespace

Result<int> openEventsInput(const std::string& path) {
  const bool standardInput = path == "-";
  // O_NONBLOCK: a FIFO opens at once, with or without a writer. Standard
  // input keeps its flags (they belong to whoever shares it); it is read only
  // when it is readable.
  int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // open's errno becomes the reason, e.g. "--events /x/missing: No such file or directory".
  if (fd < 0) return eventsInputError(path, std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    if (!standardInput) ::close(fd);
    return eventsInputError(path, std::strerror(error));
  }
  const char* refusal = nullptr;
  if (S_ISDIR(info.st_mode)) {
    refusal = "a directory, not a file of events";
  }
  if (refusal != nullptr) {
    if (!standardInput) ::close(fd);
    return eventsInputError(standardInput ? "- (standard input)" : path, refusal);
  }
  return fd;
}

EventsReader::EventsReader(int fd, std::string name, size_t maxLineBytes)
    : fd_(fd), name_(std::move(name)), maxLineBytes_(maxLineBytes) {}

EventsReader::~EventsReader() {
  if (watch_ != 0) g_source_remove(watch_);
  // Standard input (0) is never closed; fd_ is -1 after endInput, so this test also skips it.
  if (fd_ > STDIN_FILENO) ::close(fd_);
}

void EventsReader::start(std::function<void()> ready) {
  ready_ = std::move(ready);
  updateWatch();
}

std::optional<EventsReader::Line> EventsReader::take() {
  if (lines_.empty()) return std::nullopt;
  Line line = std::move(lines_.front());
  lines_.pop_front();
  // Refill from bytes already buffered before deciding to watch again: once the input has ended no
  // read will come, and lines left in buffer_ would never be queued.
  splitLines();
  updateWatch();
  return line;
}

bool EventsReader::atEnd() const { return ended_ && lines_.empty(); }

void EventsReader::splitLines() {
  while (lines_.size() < kQueuedLines) {
    size_t newline = buffer_.find('\n', consumed_);
    if (newline != std::string::npos) {
      size_t length = newline - consumed_;
      // This line was already queued as tooLong when its partial part passed the cap, so its tail
      // up to this newline gets no second entry or number.
      if (skipping_) {
        skipping_ = false;  // the end of a line already reported
      } else if (length > maxLineBytes_) {
        // With maxLineBytes 63, a 64-byte line is queued here with empty text but still takes its
        // number.
        lines_.push_back({++lineCount_, {}, true});
      } else {
        lines_.push_back({++lineCount_, buffer_.substr(consumed_, length), false});
      }
      consumed_ = newline + 1;
      continue;
    }
    size_t partial = buffer_.size() - consumed_;
    if (skipping_) {
      // Still inside an overlong line, so everything read is discarded; reading /dev/zero
      // therefore keeps memory bounded.
      consumed_ = buffer_.size();
    } else if (partial > maxLineBytes_) {
      lines_.push_back({++lineCount_, {}, true});
      skipping_ = true;
      consumed_ = buffer_.size();
    } else if (ended_ && partial > 0) {
      lines_.push_back({++lineCount_, buffer_.substr(consumed_), false});  // the last line has no newline
      consumed_ = buffer_.size();
    }
    break;
  }
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  } else if (consumed_ >= kReadBytes) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
}

void EventsReader::updateWatch() {
  bool wanted = !ended_ && lines_.size() < kQueuedLines;
  if (wanted == (watch_ != 0)) return;
  if (!wanted) {
    g_source_remove(watch_);
    watch_ = 0;
    return;
  }
  // The default main context: the main run loop's.
  watch_ = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer self) -> gboolean {
        auto* reader = static_cast<EventsReader*>(self);
        if (reader->readOnce()) return G_SOURCE_CONTINUE;
        // The source goes away by returning G_SOURCE_REMOVE, so watch_ is cleared here;
        // updateWatch then adds a fresh source instead of removing a dead id.
        reader->watch_ = 0;
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

bool EventsReader::readOnce() {
  size_t kept = buffer_.size();
  buffer_.resize(kept + kReadBytes);
  ssize_t count = ::read(fd_, buffer_.data() + kept, kReadBytes);
  int error = errno;
  buffer_.resize(kept + (count > 0 ? static_cast<size_t>(count) : 0));
  if (count < 0 && (error == EAGAIN || error == EINTR)) return true;
  if (count < 0) {
    std::fprintf(stderr, "quorin: %s: %s\n", name_.c_str(), std::strerror(error));
  }
  if (count <= 0) {
    endInput();
    return false;
  }
  splitLines();
  // At false the watch is dropped once the queue is full, and take() re-arms it; this is the
  // back-pressure on an endless writer.
  bool more = lines_.size() < kQueuedLines;
  if (!lines_.empty() && ready_) ready_();
  return more;
}

void EventsReader::endInput() {
  ended_ = true;
  splitLines();
  if (fd_ > STDIN_FILENO) ::close(fd_);
  fd_ = -1;
  // ready_ runs even with no line left, so the taker can learn atEnd().
  if (ready_) ready_();
}

}  // namespace quorin
