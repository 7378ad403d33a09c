// The printer a report goes to, LPT1 of the old machine: the device, FIFO or file that
// VELMORA_PRINTER names (a DeviceFile), or a queue of the CUPS spooler, "cups:NAME", or
// "cups:" for CUPS's default destination. What is written to a queue between Open and
// Finish goes to it as one job of plain text, through libcups, and is printed only when
// the spooler has accepted the job whole. Unset, the printer is /dev/usb/lp0 when that
// device exists, else CUPS's default destination when there is one (docs/devices.md).
// Nothing here throws or waits on the spooler longer than kSpoolerWaitMs at a time; a
// printer that cannot be used answers false and, for a queue, Problem() says why.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/devices.h"

namespace velmora::platform {

// VELMORA_PRINTER's form for a queue of the spooler: the prefix, then the queue's name.
inline constexpr std::string_view kSpoolerPrefix = "cups:";
// The longest the spooler may take to answer one step of a job before it is given up.
inline constexpr int kSpoolerWaitMs = 5000;

class Printer {
 public:
  Printer();
  ~Printer();  // a job not finished is cancelled: nothing half-written is printed
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // Opens the printer for one job called `title` (the name the spooler's queue shows).
  // True when it is open afterwards; already open, it stays so.
  bool Open(std::string_view title);
  bool IsOpen() const;
  // True when the printer is a queue of the spooler. Its text is UTF-8, as the
  // spooler's text filters read it, and nothing of it counts as printed before Finish.
  bool Spooled() const { return job_ != nullptr; }

  // Writes all of `bytes`; false when the printer refused some of them or is not open.
  // After a failure the job is cancelled.
  bool Write(std::string_view bytes);
  // Closes the device, or hands the job to the spooler; true when everything written
  // went to the device, or the spooler accepted the job.
  bool Finish();

  // Why a queue of the spooler could not be used, with its name: "Office stopped",
  // "Office not found", "no CUPS default printer". Empty for a device, which says no
  // more than that it failed.
  const std::string& Problem() const { return problem_; }
  // The queue's name as it stands at the start of Problem(); empty when none does.
  const std::string& ProblemQueue() const { return problem_queue_; }

 private:
  class Job;
  // How starting a job on a queue went; kNoQueue when there is no such queue, or no
  // spooler to ask.
  enum class QueueStart { kStarted, kNoQueue, kRefused };
  // Starts a job on `queue`, "" for CUPS's default destination.
  QueueStart OpenQueue(const std::string& queue, std::string_view title);
  void Told(const std::string& problem, const std::string& queue);

  DeviceFile device_;
  std::unique_ptr<Job> job_;
  std::string problem_, problem_queue_;
};

}  // namespace velmora::platform
