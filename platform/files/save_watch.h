#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace quorin {

// Watches one file of a folder for saves. An editor's save may rewrite the
// file in place, replace it by a rename, or delete it and create it again,
// so the folder is watched, not the file (a watch on the old file would go
// with it). Changes less than `quietPeriod` apart count as one save; a save
// is reported once that long has passed without a change and the file's
// size and modification time hold still, so a reader finds the file whole.
class SaveWatch {
 public:
  SaveWatch() = default;
  SaveWatch(const SaveWatch&) = delete;
  SaveWatch& operator=(const SaveWatch&) = delete;
  // Stops watching; no report is posted after it returns. Main thread.
  virtual ~SaveWatch() = default;
};

// What a settled save left: the file, or none (deleted or moved away).
enum class SaveOutcome { FileWritten, FileGone };

// Starts watching `fileName` in the folder `folder`. `saved` is called on
// the main run loop for each settled save. Fails when the folder cannot be
// watched (with the system error). Main thread.
Result<std::unique_ptr<SaveWatch>> newSaveWatch(const std::string& folder, const std::string& fileName,
                                                std::chrono::milliseconds quietPeriod,
                                                std::function<void(SaveOutcome)> saved);

}  // namespace quorin
