/*
 * Runs a private cupsd from a temporary directory and drives it with IPP requests over a local
 * socket. The constructor writes the configuration, spawns the daemon and polls until it takes a
 * connection; only then is cupsd_ set, which Ready() and the destructor go by. Each later
 * operation opens a connection of its own and closes it again. Queues print into files, which
 * Printed reads once the job counts have settled.
 */
#include "platform/testing/print_spooler.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

extern char** environ;

namespace velmora::platform::testing {
namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
// The limits are counted in sleeps, not by a clock: 15000 / 50 allows 300 tries at starting, 20000
// / 50 allows 400 at printing, and the time the calls between the sleeps take comes on top.
constexpr int kStartMs = 15000;
constexpr int kJobMs = 20000;
constexpr int kPollMs = 50;

// A driver that hands plain text to the device as it came: gziptoany, CUPS's own
// filter, copies what is not compressed byte for byte.
constexpr const char* kPassThroughPpd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "VELMORA.PPD"
*Manufacturer: "Velmora"
*Product: "(Test queue)"
*ModelName: "Velmora test queue"
*ShortNickName: "Velmora test queue"
*NickName: "Velmora test queue"
*PSVersion: "(3010.000) 0"
*cupsVersion: 2.2
*cupsFilter: "text/plain 0 gziptoany"
*OpenUI *PageSize/Page Size: PickOne
*DefaultPageSize: Letter
*PageSize Letter/Letter: ""
*CloseUI: *PageSize
*DefaultImageableArea: Letter
*ImageableArea Letter/Letter: "0 0 612 792"
*DefaultPaperDimension: Letter
*PaperDimension Letter/Letter: "612 792"
)ppd";

// Split because nanoseconds must stay below a second: 1500 ms becomes 1 s and 500000000 ns.
void SleepMs(int ms) {
  const struct timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

bool Put(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
  return static_cast<bool>(out);
}

// A name that begins with a slash is a local socket to libcups, so the port is unused. Null when
// no connection is made within 2 s; otherwise the caller must close it.
http_t* Connect(const std::string& socket) {
  return httpConnect2(socket.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 2000, nullptr);
}

std::string QueueUri(const std::string& queue) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                   queue.c_str());
  return uri;
}

}  // namespace

// Every early return leaves the reason in why_ and cupsd_ at -1, so Ready() is false; the
// destructor still removes the directory if it was made.
PrintSpooler::PrintSpooler() {
  if (access(kCupsd, X_OK) != 0) {
    why_ = std::string(kCupsd) + " is not installed (Debian's package cups)";
    return;
  }
  char pattern[] = "/tmp/velmora-cups-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    why_ = "no temporary directory";
    return;
  }
  dir_ = pattern;
  // The filters run as the spooler's own user (lp, when it runs as root): they must
  // reach the spool and the driver here.
  chmod(dir_.c_str(), 0755);
  for (const char* sub : {"conf", "spool", "cache", "state", "log"}) mkdir((dir_ + "/" + sub).c_str(), 0755);
  socket_ = dir_ + "/cups.sock";

  std::ostringstream files;
  // Each path is moved under dir_, which keeps this daemon off the machine's own spool and logs.
  // FileDevice must be on, or cupsd refuses the file: devices that AddQueue gives its queues.
  files << "ServerRoot " << dir_ << "/conf\nRequestRoot " << dir_ << "/spool\nTempDir " << dir_
        << "/spool\nCacheDir " << dir_ << "/cache\nStateDir " << dir_ << "/state\nAccessLog " << dir_
        << "/log/access_log\nErrorLog " << dir_ << "/log/error_log\nPageLog " << dir_ << "/log/page_log\nPrintcap "
        << dir_ << "/state/printcap\nFileDevice Yes\n";
  if (geteuid() != 0) {
    // Unprivileged, cupsd runs the filters as the user who started it.
    const struct passwd* user = getpwuid(geteuid());
    // An id without an entry gives null; its line is then left out.
    const struct group* group = getgrgid(getegid());
    if (user != nullptr) files << "User " << user->pw_name << "\n";
    if (group != nullptr) files << "Group " << group->gr_name << "\n";
  }
  std::ostringstream daemon;
  // The socket is the one address listened on, so no network port is opened. The open policy lets
  // AddQueue and AskAdmin work without a password, which a test has nobody to type.
  daemon << "Listen " << socket_ << "\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
         << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
         << "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n";
  if (!Put(dir_ + "/conf/cups-files.conf", files.str()) || !Put(dir_ + "/conf/cupsd.conf", daemon.str()) ||
      !Put(dir_ + "/driver.ppd", kPassThroughPpd)) {
    why_ = "cannot write the spooler's configuration in " + dir_;
    return;
  }

  // Named strings, because argv keeps pointers into them until the spawn is done.
  const std::string conf = dir_ + "/conf/cupsd.conf", files_conf = dir_ + "/conf/cups-files.conf",
                    out = dir_ + "/log/cupsd.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open of descriptor 1: it sends errors to the same file, which LogTail reads.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // With -f cupsd stays in the foreground, so pid remains the daemon itself; if it detached, the
  // loop below would take the parent's exit for a failed start.
  std::vector<char*> argv{const_cast<char*>(kCupsd), const_cast<char*>("-f"), const_cast<char*>("-c"),
                          const_cast<char*>(conf.c_str()), const_cast<char*>("-s"),
                          const_cast<char*>(files_conf.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, kCupsd, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    why_ = "cupsd could not be started";
    return;
  }
  for (int waited = 0; waited < kStartMs; waited += kPollMs) {
    int status = 0;
    // Checked before connecting, so that a daemon that died on its configuration is reported at
    // once and not after 15 s. This also reaps it, and cupsd_ stays -1 so that the destructor
    // signals no stale pid.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      why_ = "cupsd ended at once: " + LogTail();
      return;
    }
    if (http_t* http = Connect(socket_)) {
      httpClose(http);
      cupsd_ = pid;
      break;
    }
    SleepMs(kPollMs);
  }
  // The destructor knows only cupsd_, so a daemon that never answered has to be killed and reaped
  // here.
  if (cupsd_ < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    why_ = "cupsd did not answer within 15 s: " + LogTail();
    return;
  }
  // Done last: a failed start leaves the process's choice of server as it was.
  setenv("CUPS_SERVER", socket_.c_str(), 1);
  cupsSetServer(socket_.c_str());
}

PrintSpooler::~PrintSpooler() {
  if (cupsd_ > 0) {
    // cupsd writes in the directory until it ends, so it is waited for before the removal.
    kill(cupsd_, SIGTERM);
    waitpid(cupsd_, nullptr, 0);
    unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
  }
  if (!dir_.empty()) {
    // With an error code remove_all reports failure instead of throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool PrintSpooler::AddQueue(const std::string& queue, bool make_default) {
  http_t* http = Connect(socket_);
  if (http == nullptr) return false;
  const std::string uri = QueueUri(queue), device = "file://" + Output(queue);
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, device.c_str());
  // CUPS creates a queue stopped and refusing jobs; these two attributes make it usable at once.
  ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  // The call sends the driver along and frees the request itself; only the response is left to
  // delete, and ippDelete accepts null.
  ippDelete(cupsDoFileRequest(http, request, "/admin/", (dir_ + "/driver.ppd").c_str()));
  bool added = cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
  httpClose(http);
  // The default can only be set once the queue exists. If this second request fails the answer is
  // false, though the queue stays.
  if (added && make_default) added = AskAdmin(IPP_OP_CUPS_SET_DEFAULT, queue);
  return added;
}

bool PrintSpooler::Pause(const std::string& queue) { return AskAdmin(IPP_OP_PAUSE_PRINTER, queue); }
bool PrintSpooler::Resume(const std::string& queue) { return AskAdmin(IPP_OP_RESUME_PRINTER, queue); }
// Stopping and refusing are separate states in CUPS: Resume starts a stopped queue but does not
// make a refusing one accept jobs.
bool PrintSpooler::RejectJobs(const std::string& queue) { return AskAdmin(IPP_OP_CUPS_REJECT_JOBS, queue); }

// The operation is an int so that the header needs no CUPS types. Success is any status up to the
// last of IPP's first "ok" codes, read before another request replaces it.
bool PrintSpooler::AskAdmin(int operation, const std::string& queue) {
  http_t* http = Connect(socket_);
  if (http == nullptr) return false;
  ipp_t* request = ippNewRequest(static_cast<ipp_op_t>(operation));
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, QueueUri(queue).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippDelete(cupsDoRequest(http, request, "/admin/"));
  const bool done = cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
  httpClose(http);
  return done;
}

int PrintSpooler::Jobs(const std::string& queue) { return CountJobs(queue, CUPS_WHICHJOBS_ALL); }
int PrintSpooler::Waiting(const std::string& queue) { return CountJobs(queue, CUPS_WHICHJOBS_ACTIVE); }

int PrintSpooler::CountJobs(const std::string& queue, int which) {
  http_t* http = Connect(socket_);
  if (http == nullptr) return -1;
  cups_job_t* jobs = nullptr;
  // The 0 asks for every user's jobs. A failure gives -1, as a failed connection does, and
  // cupsFreeJobs then does nothing.
  const int count = cupsGetJobs2(http, &jobs, queue.c_str(), 0, which);
  cupsFreeJobs(count, jobs);
  httpClose(http);
  return count;
}

std::string PrintSpooler::Printed(const std::string& queue, int jobs) {
  // Both conditions are needed: the first waits for a job that has not arrived, the second for one
  // that has not finished. A failed count of -1 keeps the loop going. When time runs out, the file
  // is returned as it stands, empty if there is none.
  for (int waited = 0; waited < kJobMs && (Jobs(queue) < jobs || Waiting(queue) > 0); waited += kPollMs)
    SleepMs(kPollMs);
  std::ifstream in(Output(queue), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string PrintSpooler::LogTail() const {
  std::string tail;
  for (const char* log : {"/log/cupsd.out", "/log/error_log"}) {
    std::ifstream in(dir_ + log);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    // At most the last 600 bytes of each log, where the cause of a failure stands: of 1000 bytes,
    // the first 400 are dropped. A missing log reads as empty.
    tail += text.size() > 600 ? text.substr(text.size() - 600) : text;
  }
  return tail.empty() ? "(no log)" : tail;
}

}  // namespace velmora::platform::testing
