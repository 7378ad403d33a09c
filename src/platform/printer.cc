#include "platform/printer.h"

#include <cups/cups.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace velmora::platform {
namespace {

// The spooler is never allowed to ask for a password: it would prompt on the terminal,
// over the screen. A queue that wants one refuses the job instead.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// Called when the spooler has not answered for kSpoolerWaitMs: the step is given up.
int GiveUp(http_t*, void*) { return 0; }

http_t* ConnectToSpooler() {
  cupsSetPasswordCB2(NoPassword, nullptr);
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kSpoolerWaitMs,
                              nullptr);
  if (http != nullptr) httpSetTimeout(http, kSpoolerWaitMs / 1000.0, GiveUp, nullptr);
  return http;
}

// How a queue stands, from one request to the spooler. Every question goes as one such
// request on the job's own connection, whose waits kSpoolerWaitMs bounds: libcups's
// look-ups of destinations try again and browse the network, and take minutes with a
// spooler that has stopped answering.
enum class Standing { kReady, kNoAnswer, kNotFound, kStopped, kNotAccepting };

Standing AskQueue(http_t* http, const std::string& queue) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                   queue.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  static const char* const kAsked[] = {"printer-state", "printer-is-accepting-jobs"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kAsked);
  ipp_t* response = cupsDoRequest(http, request, "/");
  if (response == nullptr) return Standing::kNoAnswer;
  Standing standing = Standing::kReady;
  if (ippGetStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND) {
    standing = Standing::kNotFound;
  } else if (ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
    standing = Standing::kNoAnswer;
  } else {
    // A stopped queue would take the job and hold it, unprinted, until someone starts
    // it again: the user is told now instead.
    ipp_attribute_t* state = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
    ipp_attribute_t* accepting = ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    if (state != nullptr && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED)
      standing = Standing::kStopped;
    else if (accepting != nullptr && !ippGetBoolean(accepting, 0))
      standing = Standing::kNotAccepting;
  }
  ippDelete(response);
  return standing;
}

// CUPS's default destination, by CUPS's own rules (LPDEST, PRINTER, lpoptions, the
// spooler's default), once the spooler has shown that it answers. Empty when there is
// none; nullopt when the spooler does not answer.
std::optional<std::string> DefaultQueue(http_t* http) {
  ipp_t* probe = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
  ippAddString(probe, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ipp_t* answer = cupsDoRequest(http, probe, "/");
  if (answer == nullptr) return std::nullopt;
  ippDelete(answer);
  cups_dest_t* dest = cupsGetNamedDest(http, nullptr, nullptr);
  if (dest == nullptr) return std::string();
  std::string name = dest->name;
  cupsFreeDests(1, dest);
  return name;
}

}  // namespace

// One job on a queue of the spooler, from its creation to its hand-over or cancelling.
//   1. id_ != 0 while the job exists on the spooler and is not yet handed over.
//   2. sending_ while its document is being sent (the connection is then in the middle
//      of a request and can carry no other).
class Printer::Job {
 public:
  using Start = QueueStart;
  // What went wrong, and the queue named at its start ("" when none is).
  struct Problem {
    std::string text, queue;
    void Set(const std::string& named, const std::string& what) {
      queue = named;
      text = named.empty() ? what : named + what;
    }
  };

  ~Job() {
    Cancel();
    if (http_ != nullptr) httpClose(http_);
  }

  // Creates the job on `queue` ("" for CUPS's default destination) and starts its one
  // document of plain text. kNoQueue: there is no such queue or no spooler to ask.
  Start Begin(const std::string& queue, std::string_view title, Problem& problem) {
    http_ = ConnectToSpooler();
    if (http_ == nullptr) {
      problem.Set(queue, queue.empty() ? "CUPS not running" : ": CUPS not running");
      return Start::kNoQueue;
    }
    name_ = queue;
    if (name_.empty()) {
      const std::optional<std::string> named = DefaultQueue(http_);
      if (!named || named->empty()) {
        problem.Set("", named ? "no CUPS default printer" : "CUPS did not answer");
        return Start::kNoQueue;
      }
      name_ = *named;
    }
    switch (AskQueue(http_, name_)) {
      case Standing::kReady:
        break;
      case Standing::kNoAnswer:
        problem.Set(name_, " did not answer");
        return Start::kRefused;
      case Standing::kNotFound:
        problem.Set(name_, " not found");
        return Start::kNoQueue;
      case Standing::kStopped:
        problem.Set(name_, " stopped");
        return Start::kRefused;
      case Standing::kNotAccepting:
        problem.Set(name_, " not accepting jobs");
        return Start::kRefused;
    }
    const std::string job_title(title);
    id_ = cupsCreateJob(http_, name_.c_str(), job_title.c_str(), 0, nullptr);
    if (id_ <= 0) {
      id_ = 0;
      problem.Set(name_, " refused the job");
      return Start::kRefused;
    }
    if (cupsStartDocument(http_, name_.c_str(), id_, job_title.c_str(), CUPS_FORMAT_TEXT, 1) !=
        HTTP_STATUS_CONTINUE) {
      Cancel();
      problem.Set(name_, " refused the job");
      return Start::kRefused;
    }
    sending_ = true;
    return Start::kStarted;
  }

  bool Sending() const { return sending_; }

  bool Write(std::string_view bytes, Problem& problem) {
    if (!sending_) return false;
    if (bytes.empty()) return true;
    if (cupsWriteRequestData(http_, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
      Cancel();
      problem.Set(name_, " did not answer");
      return false;
    }
    return true;
  }

  bool Finish(Problem& problem) {
    if (!sending_) return false;
    sending_ = false;
    if (cupsFinishDocument(http_, name_.c_str()) != IPP_STATUS_OK) {
      Cancel();
      problem.Set(name_, " refused the job");
      return false;
    }
    id_ = 0;  // the spooler's now
    return true;
  }

  // Takes the job back from the spooler, so that no part of it is printed.
  void Cancel() {
    if (id_ == 0) return;
    if (sending_) {
      // The connection is in the middle of sending the document: a new one asks.
      httpClose(http_);
      http_ = ConnectToSpooler();
      sending_ = false;
    }
    if (http_ != nullptr) cupsCancelJob2(http_, name_.c_str(), id_, 0);
    id_ = 0;
  }

 private:
  http_t* http_ = nullptr;
  int id_ = 0;
  bool sending_ = false;
  std::string name_;
};

Printer::Printer() = default;
Printer::~Printer() = default;

bool Printer::IsOpen() const { return device_.IsOpen() || (job_ != nullptr && job_->Sending()); }

bool Printer::Open(std::string_view title) {
  if (IsOpen()) return true;
  Told("", "");
  const char* named = getenv("VELMORA_PRINTER");
  const std::string_view setting = named != nullptr ? named : "";
  if (setting.starts_with(kSpoolerPrefix)) {
    return OpenQueue(std::string(setting.substr(kSpoolerPrefix.size())), title) == QueueStart::kStarted;
  }
  if (setting.empty() && access(DevicePath(Device::kPrinter).c_str(), F_OK) != 0) {
    // No printer device on this machine: CUPS's default destination, when it has one.
    switch (OpenQueue("", title)) {
      case QueueStart::kStarted:
        return true;
      case QueueStart::kRefused:
        return false;
      case QueueStart::kNoQueue:
        Told("", "");  // nothing but the missing device to tell
        break;
    }
  }
  return device_.Open(Device::kPrinter);
}

Printer::QueueStart Printer::OpenQueue(const std::string& queue, std::string_view title) {
  job_ = std::make_unique<Job>();
  Job::Problem problem;
  const QueueStart start = job_->Begin(queue, title, problem);
  if (start != QueueStart::kStarted) {
    job_.reset();
    Told(problem.text, problem.queue);
  }
  return start;
}

bool Printer::Write(std::string_view bytes) {
  if (job_ == nullptr) return device_.Write(bytes);
  Job::Problem problem;
  if (job_->Write(bytes, problem)) return true;
  job_.reset();
  Told(problem.text, problem.queue);
  return false;
}

bool Printer::Finish() {
  if (job_ == nullptr) {
    const bool was_open = device_.IsOpen();
    device_.Close();
    return was_open;
  }
  Job::Problem problem;
  const bool accepted = job_->Finish(problem);
  job_.reset();
  if (!accepted) Told(problem.text, problem.queue);
  return accepted;
}

void Printer::Told(const std::string& problem, const std::string& queue) {
  problem_ = problem;
  problem_queue_ = queue;
}

}  // namespace velmora::platform
