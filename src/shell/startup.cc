#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

#include "records/records.h"
#include "shell/conventions.h"
#include "store/filesets.h"
#include "store/status.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0"
#endif

namespace velmora::shell {

namespace {

constexpr const char* kUsage =
    "usage: velmora [--help | --version]\n"
    "Logs a medical practice's prescription call-ins and keeps its directory of pharmacies.\n"
    "It takes the whole terminal (at least 80 x 25) and works on the databases in the\n"
    "current directory: Patient.DAT, Patient.IX, Patient.DIA and Pharm.DAT, Pharm.IX,\n"
    "Pharm.DIA, made there on the first start.\n"
    "\n"
    "environment:\n"
    "  VELMORA_PRINTER  the printer (a device, file or FIFO), by default /dev/usb/lp0\n"
    "  VELMORA_MODEM    the modem's serial port, by default /dev/ttyS0\n"
    "\n"
    "exit status: 0 after Exit or Esc on the main menu; 1 when the program could not\n"
    "start, a database could not be opened or closed, or a screen could not be built;\n"
    "128 + N after signal N (the databases are closed first).\n"
    "velmora-db checks, shows and repairs the databases: see velmora-db --help.\n";

// Console output on the screen: each line appears at the cursor as soon as it is
// flushed, as console output did, and is kept to be printed again on the way out.
class ScreenOutput : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) pending_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    return n;
  }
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
  std::fflush(stdout);
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, char** argv) {
  if (argc <= 1) return std::nullopt;
  const char* arg = argv[1];
  if (argc == 2 && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(arg, "--version") == 0) {
    std::puts("velmora " VELMORA_VERSION);
    return 0;
  }
  std::fprintf(stderr, "velmora: it takes no argument %s\n%s", arg, kUsage);
  return 2;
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
  static ScreenOutput output;
  static KeyboardInput input;
  static std::ostream out(&output);
  static std::istream in(&input);
  records::ConsoleOutput = &out;
  records::ConsoleInput = &in;
}

void StartStore(const store::StoreSettings& settings) {
  int32_t slots = 0;
  const store::Status started = store::StartStore(settings, slots);
  if (started.ok()) return;
  const int status = started.code();
  PrintLine("Dorvik it is not Working!");
  PrintLine("The record store could not start: status " + std::to_string(status) + " (" +
            store::StatusMeaning(status) + "). No database was opened.");
  std::exit(1);
}

void OpenDatabases() {
  for (records::DatabaseOpen (*open)() : {records::OpenPatientFiles, records::OpenPharmacyFiles}) {
    const records::DatabaseOpen outcome = open();
    if (!outcome.opened) records::EndAfterOpenFailure(outcome);
  }
}

void CloseDatabasesOnSignal() {
  kit::term::Terminal::SetTerminationHook([] { CloseDatabases(); });
}

bool CloseDatabases() {
  const bool closed = records::ClosePatientFiles() && records::ClosePharmacyFiles();
  if (closed) store::ExitStore();
  else PrintLine("File not Closed");
  return closed;
}

int ShutDown(std::unique_ptr<kit::MenuWindow> open_menu) {
  kit::HideMousePointer();
  open_menu.reset();
  kit::ClearScreen(' ', kBackgroundAttr);
  return CloseDatabases() ? 0 : 1;
}

}  // namespace velmora::shell
