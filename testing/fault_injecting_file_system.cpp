/*
 * Fails chosen file-system primitives with a chosen errno, deciding in intercept, which the
 * wrapper asks before each call. Each call is logged as an (op, path) pair for callCount. Faults
 * are scanned in the order they were armed: one-shot faults count down matching calls and are
 * erased when they fire, while persistent ones fire every time. One mutex guards both the fault
 * list and the log.
 */
#include "testing/fault_injecting_file_system.h"

#include <fcntl.h>

#include <utility>

namespace quorin::testing {

namespace {

// Maps each primitive to the file action whose error posixError reports. The return after the
// switch covers a value outside the enum.
FileAction actionFor(FsOp op) {
  switch (op) {
    case FsOp::Open:
    case FsOp::Read:
    case FsOp::ReadDirectory:
      return FileAction::Read;
    case FsOp::Write:
    case FsOp::Fsync:
    case FsOp::Close:
    case FsOp::Rename:
      return FileAction::Write;
    case FsOp::Unlink:
    case FsOp::RemoveDirectory:
      return FileAction::Remove;
    case FsOp::MakeDirectory:
      return FileAction::CreateDirectory;
    case FsOp::Stat:
    case FsOp::SetTimes:
    case FsOp::SetXattr:
    case FsOp::RemoveXattr:
      return FileAction::Attributes;
    case FsOp::Lock:
      return FileAction::Other;
  }
  return FileAction::Other;
}

}  // namespace

void FaultInjectingFileSystem::failNext(FsOp op, int err, int nth) { failNextOnPath(op, err, "", nth); }

void FaultInjectingFileSystem::failNextOnPath(FsOp op, int err, std::string pathPart, int nth) {
  MutexLock lock(mutex_);
  // Stored as the number of calls still to let pass. With nth 2, one matching call goes through
  // and the next one fails; with nth 1, the very next call fails.
  faults_.push_back({op, err, std::move(pathPart), nth - 1, false});
}

void FaultInjectingFileSystem::failAlways(FsOp op, int err, std::string pathPart) {
  MutexLock lock(mutex_);
  faults_.push_back({op, err, std::move(pathPart), 0, true});
}

void FaultInjectingFileSystem::clearFaults() {
  MutexLock lock(mutex_);
  faults_.clear();
}

int FaultInjectingFileSystem::pendingFaults() const {
  MutexLock lock(mutex_);
  int count = 0;
  for (const Fault& fault : faults_) count += fault.persistent ? 0 : 1;
  return count;
}

int FaultInjectingFileSystem::callCount(FsOp op, const std::string& pathPart) const {
  MutexLock lock(mutex_);
  int count = 0;
  for (const auto& [callOp, path] : calls_) {
    if (callOp == op && path.find(pathPart) != std::string::npos) ++count;
  }
  return count;
}

void FaultInjectingFileSystem::resetCounts() {
  MutexLock lock(mutex_);
  calls_.clear();
}

std::optional<SystemError> FaultInjectingFileSystem::intercept(const FsCall& call) {
  // A rename is matched against both of its paths.
  const std::string path = call.renameTarget != nullptr ? call.path + "\n" + *call.renameTarget : call.path;
  MutexLock lock(mutex_);
  // The call is logged before any fault is checked, so calls that fail are counted too.
  calls_.emplace_back(call.op, path);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != call.op || path.find(it->pathPart) == std::string::npos) continue;
    // A one-shot fault with calls left to pass is decremented and the scan goes on. A later
    // matching fault can therefore still fail this same call.
    if (!it->persistent && it->remaining > 0) {
      --it->remaining;
      continue;
    }
    // err is copied first because the erase invalidates `it`; the function returns right after.
    const int err = it->err;
    if (!it->persistent) faults_.erase(it);
    // An open that creates or writes, and a rename, fail as a write of
    // their (destination) file would.
    if (call.renameTarget != nullptr) return posixError(FileAction::Write, *call.renameTarget, err);
    if (call.op == FsOp::Open && (call.openFlags & (O_WRONLY | O_RDWR | O_CREAT)) != 0) {
      return posixError(FileAction::Write, path, err);
    }
    return posixError(actionFor(call.op), path, err);
  }
  return std::nullopt;
}

}  // namespace quorin::testing
