/*
 * Takes the program from its command line to open databases and back down to an exit code.
 * Arguments and environment settings are checked first, so a wrong one ends the program with code
 * 2 while there is nothing to undo. The steps pass little to each other directly: they work
 * through the process's current directory, the stream pointers in records and the store's own
 * status. The folder must therefore be entered before the databases are opened, and the streams
 * redirected before opening writes its console lines. The normal end and a termination signal both
 * close through CloseDatabases.
 */
#include "shell/startup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

#include "records/records.h"
#include "screens/common/conventions.h"
#include "store/filesets.h"
#include "store/status.h"

#ifndef VELMORA_VERSION
// A build may define this itself, but only as a quoted string: the --version answer joins it to
// "velmora " as adjacent literals.
#define VELMORA_VERSION "0"
#endif

namespace velmora::shell {

namespace {

// The range 1 to 1440 and the exit codes are written out here by hand, so a change to
// kMostIdleMinutes or to an exit path needs the same change in this text.
constexpr const char* kUsage =
    "usage: velmora [-C DIR] [--help | --version]\n"
    "Logs a medical practice's prescription call-ins and keeps its directory of pharmacies.\n"
    "It takes the whole terminal (at least 80 x 25) and works on the databases in the\n"
    "current directory, or in DIR with -C DIR (else in $VELMORA_DIR when that is set):\n"
    "Patient.DAT, Patient.IX, Patient.DIA and Pharm.DAT, Pharm.IX, Pharm.DIA, made there on\n"
    "the first start.\n"
    "\n"
    "environment:\n"
    "  VELMORA_DIR           the databases' folder when -C is not given\n"
    "  VELMORA_PRINTER       the printer (a device, file or FIFO), by default /dev/usb/lp0\n"
    "  VELMORA_MODEM         the modem's serial port, by default /dev/ttyS0\n"
    "  VELMORA_IDLE_MINUTES  cover the screen after that many minutes without a key\n"
    "                        (1 to 1440; any key brings it back); unset, never\n"
    "\n"
    "exit status: 0 after Exit or Esc on the main menu; 1 when the program could not\n"
    "start, a database could not be opened or closed, or a screen could not be built;\n"
    "2 for a wrong argument or setting; 128 + N after signal N (the databases are\n"
    "closed first).\n"
    "velmora-db checks, shows and repairs the databases: see velmora-db --help.\n";

// The idle time in seconds instead of minutes, for the tests of the cover; not for users.
constexpr const char* kIdleSecondsForTests = "VELMORA_IDLE_SECONDS";
// 1440 * 60 = 86400 seconds. In milliseconds, as SetIdleCover is given it, that is 86,400,000,
// which still fits in 32 bits.
constexpr uint32_t kMostIdleSeconds = kMostIdleMinutes * 60;
// The cover in the program's colours: the main menu's background, the title bar's text.
constexpr kit::CoverLook kCoverLook{{screens::kBackgroundChar, screens::kBackgroundAttr}, screens::kBarTextAttr};

// A wrong argument or setting: one line, then exit code 2.
[[noreturn]] void EndForSetting(const std::string& line) {
  std::fprintf(stderr, "velmora: %s\n", line.c_str());
  std::exit(2);
}

int WrongArgument(const std::string& problem) {
  std::fprintf(stderr, "velmora: %s (velmora --help says what it takes)\n", problem.c_str());
  return 2;
}

// `text` as a whole number from 1 to `most`: digits only, nothing around them.
std::optional<uint32_t> WholeNumber(const std::string& text, uint32_t most) {
  // At most 9 digits keeps the value at 999,999,999 or less, so stoul cannot throw for overflow.
  // Signs, blanks and decimal points are refused here, while leading zeros pass: "007" gives 7.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const unsigned long value = std::stoul(text);
  if (value < 1 || value > most) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// A setting's value as a message shows it: in quotes when it is short plain text, else not at all.
std::string ShownValue(const std::string& value) {
  // The text goes to a terminal, so a control byte must not get through. Bytes from 0x80 up fail
  // too, whether char is signed (negative, below 0x20) or unsigned (not below 0x7F).
  const bool plain =
      value.size() <= 32 && std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  // Both forms continue into the caller's " not a whole number": the value 0 reads `is "0", not a
  // whole number`, a long one just "is not a whole number".
  return plain ? " is \"" + value + "\"," : " is";
}

// Console output on the screen: each line appears at the cursor as soon as it is
// flushed, as console output did, and is kept to be printed again on the way out.
class ScreenOutput : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) pending_ += traits_type::to_char_type(c);
    // For an end-of-file argument this returns some other value, since returning eof would tell
    // the stream that the write failed.
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  // Only a flush shows text; a '\n' by itself stays in pending_. Writing "10200", '\n', "SMITH"
  // and std::endl therefore makes one ConsoleWrite of both lines.
  int sync() override {
    if (!pending_.empty()) kit::ConsoleWrite(pending_);
    pending_.clear();
    kit::Refresh();
    return 0;
  }

 private:
  std::string pending_;
};

// A line of console input is the keyboard's Enter (or Esc).
class KeyboardInput : public std::streambuf {
 protected:
  int_type underflow() override {
    // Blocks until the wait is over, then hands out a single '\n'. The buffer is used up once that
    // is read, so each further line asked for waits for the keyboard again.
    kit::WaitForEnter();
    line_[0] = '\n';
    setg(line_, line_, line_ + 1);
    return traits_type::to_int_type(line_[0]);
  }

 private:
  char line_[1] = {'\n'};
};

void PrintLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Standard output may be a pipe or a file, where a newline alone does not send the line out.
  std::fflush(stdout);
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, char** argv, StartRequest& request) {
  bool help = false, version = false;
  // The whole line is read before anything is answered, so a wrong argument after --help still
  // gives code 2. With both --help and --version the help wins, and of several -C the last one
  // counts.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "-C") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return WrongArgument("-C needs the folder of the databases");
      // Whatever follows -C is taken as the folder, even when it looks like an option: "-C --help"
      // names a folder called --help.
      request.folder = argv[++i];
    } else {
      return WrongArgument("it takes no argument " + arg);
    }
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (version) {
    std::puts("velmora " VELMORA_VERSION);
    return 0;
  }
  return std::nullopt;
}

void EnterDatabaseFolder(const StartRequest& request) {
  std::string folder = request.folder;
  const char* given_by = "-C";
  // An empty folder can only mean that -C was not given, because AnswerCommandLine refuses an
  // empty one.
  if (const char* setting = std::getenv("VELMORA_DIR"); folder.empty() && setting != nullptr && *setting != '\0') {
    folder = setting;
    given_by = "VELMORA_DIR";
  }
  if (folder.empty()) return;
  if (chdir(folder.c_str()) != 0) {
    // Saved at once, as building the message may allocate memory and change errno.
    const int error = errno;
    EndForSetting("cannot work in " + folder + " (" + given_by + "): " + std::strerror(error) +
                  "; no database was opened.");
  }
}

void SetUpIdleCover() {
  const char* minutes = std::getenv("VELMORA_IDLE_MINUTES");
  const char* seconds = std::getenv(kIdleSecondsForTests);
  // The seconds win over the minutes, which are then not even checked.
  if (seconds != nullptr && *seconds != '\0') {
    const std::optional<uint32_t> idle = WholeNumber(seconds, kMostIdleSeconds);
    if (!idle) EndForSetting(std::string(kIdleSecondsForTests) + " is not a whole number of seconds from 1 to " +
                             std::to_string(kMostIdleSeconds) + "; no database was opened.");
    kit::SetIdleCover(*idle * 1000, kCoverLook);
    return;
  }
  if (minutes == nullptr || *minutes == '\0') return;
  const std::optional<uint32_t> idle = WholeNumber(minutes, kMostIdleMinutes);
  if (!idle) {
    EndForSetting("VELMORA_IDLE_MINUTES" + ShownValue(minutes) + " not a whole number of minutes from 1 to " +
                  std::to_string(kMostIdleMinutes) + ": set it to one to cover the screen after that many "
                  "minutes without a key, or unset it; no database was opened.");
  }
  kit::SetIdleCover(*idle * 60 * 1000, kCoverLook);
}

std::unique_ptr<kit::term::Terminal> TakeScreen() {
  std::string error;
  std::unique_ptr<kit::term::Terminal> terminal = kit::term::Terminal::Start(&error);
  if (!terminal) {
    std::fprintf(stderr, "velmora: %s; no database was opened.\n", error.c_str());
    std::exit(1);
  }
  return terminal;
}

void ShowConsoleOnScreen() {
  // Static because the records pointers go on using these after the function returns. The buffers
  // are declared before their streams, so that they are destroyed after them.
  static ScreenOutput output;
  static KeyboardInput input;
  static std::ostream out(&output);
  static std::istream in(&input);
  records::ConsoleOutput = &out;
  records::ConsoleInput = &in;
}

void StartStore(int32_t heap_reserve) {
  store::InitStore(false, heap_reserve, store::kProgramEmsPages);
  if (store::StoreOk) return;
  const int status = store::StoreError;
  PrintLine("Dorvik it is not Working!");
  PrintLine("The record store could not start: status " + std::to_string(status) + " (" +
            store::StatusMeaning(status) + "). No database was opened.");
  std::exit(1);
}

void OpenDatabases() {
  for (records::DatabaseOpen (*open)() : {records::OpenPatientFiles, records::OpenPharmacyFiles}) {
    const records::DatabaseOpen outcome = open();
    // EndAfterOpenFailure is relied on to end the program; if it returned, the loop would go on to
    // the next database.
    if (!outcome.opened) records::EndAfterOpenFailure(outcome);
  }
}

void CloseDatabasesOnSignal() {
  // The hook drops the result, so on this path a failed close shows only as the line
  // CloseDatabases prints.
  kit::term::Terminal::SetTerminationHook([] { CloseDatabases(); });
}

bool CloseDatabases() {
  // The && stops at the first failure: if the patient files do not close, the pharmacy files are
  // not tried, and the store is not stopped.
  const bool closed = records::ClosePatientFiles() && records::ClosePharmacyFiles();
  if (closed) store::ExitStore();
  else PrintLine("File not Closed");
  return closed;
}

int ShutDown(std::unique_ptr<kit::MenuWindow> open_menu) {
  kit::HideMousePointer();
  // The menu goes before the screen is cleared; left to the parameter's own end, its window would
  // be destroyed only after the clear and the close. A null menu is fine.
  open_menu.reset();
  kit::ClearScreen(' ', screens::kBackgroundAttr);
  return CloseDatabases() ? 0 : 1;
}

}  // namespace velmora::shell
