#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "testing/file_system_wrapper.h"

namespace quorin::testing {

// A file system that fails chosen primitive calls with a chosen errno and
// counts the calls of each primitive. The failing call does not reach the
// target (nothing happens on disk), and its error is the one posixError()
// makes for the call's path. Calls on a descriptor (read, write, fsync,
// close, lock) are matched by the path the descriptor was opened with.
// May be used from any thread.
class FaultInjectingFileSystem : public FileSystemWrapper {
 public:
  explicit FaultInjectingFileSystem(FileSystem& target) : FileSystemWrapper(target) {}

  // The `nth` next call of `op` (1 = the very next one) fails with `err`;
  // the calls before it pass. Each call of failNext arms one fault.
  void failNext(FsOp op, int err, int nth = 1);
  // As failNext, counting only calls whose path contains `pathPart`.
  void failNextOnPath(FsOp op, int err, std::string pathPart, int nth = 1);
  // Every call of `op` whose path contains `pathPart` ("" = every call)
  // fails until clearFaults().
  void failAlways(FsOp op, int err, std::string pathPart = "");
  void clearFaults();
  // Number of faults armed by failNext/failNextOnPath that have not fired.
  int pendingFaults() const;

  // Calls of `op` that reached this file system (failed ones included),
  // optionally only those whose path contains `pathPart`.
  int callCount(FsOp op, const std::string& pathPart = "") const;
  void resetCounts();

 protected:
  // Records the call, and fails it when an armed fault matches.
  std::optional<SystemError> intercept(const FsCall& call) override;

 private:
  struct Fault {
    FsOp op;
    int err;
    std::string pathPart;
    int remaining;  // calls still to let pass; fires at 0
    bool persistent;
  };

  mutable Mutex mutex_;
  std::vector<Fault> faults_ GUARDED_BY(mutex_);
  std::vector<std::pair<FsOp, std::string>> calls_ GUARDED_BY(mutex_);
};

}  // namespace quorin::testing
