// Test helper: a CUPS spooler of the test's own (cupsd), started in a temporary
// directory and reached only through a socket there, with queues whose device is a file,
// so that what a job printed is read back byte for byte. The machine's own spooler and
// its queues are never touched. Where cupsd is not installed or cannot start, Ready() is
// false and Why() says why, for the test's skip message.
#pragma once

#include <sys/types.h>

#include <string>

namespace velmora::platform::testing {

class PrintSpooler {
 public:
  // Starts cupsd and points this process's libcups and CUPS_SERVER (which programs it
  // starts inherit) at it.
  PrintSpooler();
  // Stops cupsd, forgets CUPS_SERVER and removes the directory.
  ~PrintSpooler();
  PrintSpooler(const PrintSpooler&) = delete;
  PrintSpooler& operator=(const PrintSpooler&) = delete;

  bool Ready() const { return cupsd_ > 0; }
  const std::string& Why() const { return why_; }
  const std::string& Server() const { return socket_; }

  // Adds a queue that passes plain text through unchanged to the file Output(queue);
  // `make_default` makes it the spooler's default destination.
  bool AddQueue(const std::string& queue, bool make_default = false);
  // Stops the queue (it takes jobs and holds them) or starts it again; makes it refuse
  // jobs or accept them again.
  bool Pause(const std::string& queue);
  bool Resume(const std::string& queue);
  bool RejectJobs(const std::string& queue);

  // Waits until `queue` has been handed at least `jobs` jobs and none of them is
  // pending or printing, then answers what the last one printed (each job replaces the
  // file's contents).
  std::string Printed(const std::string& queue, int jobs = 1);
  // The jobs ever handed to `queue`, finished or not; those pending or printing now.
  int Jobs(const std::string& queue);
  int Waiting(const std::string& queue);
  std::string Output(const std::string& queue) const { return dir_ + "/" + queue + ".out"; }

 private:
  bool AskAdmin(int operation, const std::string& queue);
  int CountJobs(const std::string& queue, int which);
  std::string LogTail() const;

  std::string dir_, socket_, why_;
  pid_t cupsd_ = -1;
};

}  // namespace velmora::platform::testing
