#pragma once

#include <string>

#include <boost/json/object.hpp>

#include "base/result.h"

namespace quorin {

// The trace of what crosses into the platform (`--trace FILE|-`): one JSON
// object a line, each with "op", in the order the records were made. Off
// until open() is called. May be called from any thread; each record is
// written and flushed whole.
class Trace {
 public:
  // Opens `path` for writing ("-" is standard output).
  static Status open(const std::string& path);
  // Writes `record` (which carries "op") as one line, when the trace is on.
  // The first write that fails (a full disk, /dev/full) is reported once on
  // stderr ("quorin: --trace PATH: records are lost: REASON").
  static void record(const boost::json::object& record);
  // Whether the trace is open: a caller on a hot path (every request)
  // skips building records nobody writes. A record made just as the trace
  // opens or closes may be dropped or kept.
  static bool enabled();
  // Closes the trace (flushing it): at the end of the process, and between
  // tests.
  static void close();
};

}  // namespace quorin
