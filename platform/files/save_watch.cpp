#include "platform/files/save_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "base/run_loop.h"

namespace quorin {
namespace {

// How long the size must hold still once the changes have stopped.
constexpr std::chrono::milliseconds kSizeSettleTime{20};

struct FileState {
  bool exists = false;
  off_t size = 0;
  timespec modified{};

  bool operator==(const FileState& other) const {
    return exists == other.exists && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileState fileStateOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {};
  return {true, info.st_size, info.st_mtim};
}

// inotify on a thread of its own: the thread waits for the folder's events,
// does the debounce with poll's timeout and posts each settled save to the
// main run loop.
class InotifySaveWatch final : public SaveWatch {
 public:
  InotifySaveWatch(int inotifyFd, int wakeFd, std::string folder, std::string fileName,
                   std::chrono::milliseconds quietPeriod, std::function<void(SaveOutcome)> saved)
      : inotifyFd_(inotifyFd),
        wakeFd_(wakeFd),
        path_(folder + "/" + fileName),
        fileName_(std::move(fileName)),
        quietPeriod_(quietPeriod),
        alive_(std::make_shared<std::atomic<bool>>(true)),
        saved_(std::move(saved)) {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "quorin.watch");
      watch();
    });
  }

  ~InotifySaveWatch() override {
    alive_->store(false);
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(inotifyFd_);
    ::close(wakeFd_);
  }

 private:
  enum class Wait { Event, Timeout, Stop };

  // Waits up to `timeoutMs` (forever when negative) for an event that
  // concerns the file; events about other entries of the folder do not end
  // the wait.
  Wait waitForEvents(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
      int wait = -1;
      if (timeoutMs >= 0) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        wait = static_cast<int>(std::max<decltype(left)>(left, 0));
      }
      int ready = ::poll(fds, 2, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || fds[1].revents != 0) return Wait::Stop;
      if (ready == 0) return Wait::Timeout;
      if (readEvents()) return Wait::Event;
    }
  }

  // Reads one buffer of the inotify queue; true when an event named the
  // file (or the queue overflowed, which may have lost one). What is left
  // is read after the next poll, which also looks at the stop: a writer
  // that changes the folder without pause cannot keep the thread here, and
  // so cannot hold up the destructor.
  bool readEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    bool concerned = false;
    ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
    for (char* p = buffer; n > 0 && p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if ((event->mask & IN_Q_OVERFLOW) != 0) concerned = true;
      if (event->len > 0 && std::strcmp(event->name, fileName_.c_str()) == 0) concerned = true;
      p += sizeof(inotify_event) + event->len;
    }
    return concerned;
  }

  void watch() {
    const int quietMs = static_cast<int>(quietPeriod_.count());
    for (;;) {
      Wait wait = waitForEvents(-1);
      if (wait == Wait::Stop) return;
      // Changes closer together than the quiet period are one save; then
      // the file's size and time must hold still.
      for (;;) {
        while ((wait = waitForEvents(quietMs)) == Wait::Event) {
        }
        if (wait == Wait::Stop) return;
        FileState before = fileStateOf(path_);
        wait = waitForEvents(static_cast<int>(kSizeSettleTime.count()));
        if (wait == Wait::Stop) return;
        if (wait == Wait::Timeout && fileStateOf(path_) == before) {
          post(before.exists ? SaveOutcome::FileWritten : SaveOutcome::FileGone);
          break;
        }
      }
    }
  }

  void post(SaveOutcome outcome) {
    MainRunLoop::shared().post([alive = alive_, saved = &saved_, outcome] {
      if (alive->load()) (*saved)(outcome);
    });
  }

  const int inotifyFd_;
  const int wakeFd_;
  const std::string path_;
  const std::string fileName_;
  const std::chrono::milliseconds quietPeriod_;
  // Cleared by the destructor on the main thread, so a report posted before
  // and run after it does nothing.
  const std::shared_ptr<std::atomic<bool>> alive_;
  const std::function<void(SaveOutcome)> saved_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<SaveWatch>> newSaveWatch(const std::string& folder, const std::string& fileName,
                                                std::chrono::milliseconds quietPeriod,
                                                std::function<void(SaveOutcome)> saved) {
  int inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotifyFd < 0) return posixError(FileAction::Read, folder, errno);
  constexpr uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM |
                               IN_DELETE | IN_ONLYDIR;
  if (inotify_add_watch(inotifyFd, folder.c_str(), kEvents) < 0) {
    int error = errno;
    ::close(inotifyFd);
    return posixError(FileAction::Read, folder, error);
  }
  int wakeFd = eventfd(0, EFD_CLOEXEC);
  if (wakeFd < 0) {
    int error = errno;
    ::close(inotifyFd);
    return posixError(FileAction::Other, folder, error);
  }
  return std::unique_ptr<SaveWatch>(
      new InotifySaveWatch(inotifyFd, wakeFd, folder, fileName, quietPeriod, std::move(saved)));
}

}  // namespace quorin
