// Running the walk: the loop from key read to key read, the step log, the failure
// report, the database checks and the program's restarts.

#include "shell/testing/screen_walk.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "screens/common/conventions.h"
#include "shell/dispatch.h"
#include "shell/main_loop.h"
#include "shell/testing/walker.h"
#include "store/testing/store_fixture.h"

namespace velmora::shell::testing {

namespace {

constexpr std::size_t kLogLength = 40;
constexpr std::size_t kProblemsShown = 12;

// Keys are looked up first by name, then as F1 to F12, and otherwise come out as at least four hex
// digits, so a key with no name here still shows in the step log: 0x12 reads "0x0012".
std::string KeyName(kit::Key key) {
  struct Named {
    kit::Key key;
    const char* name;
  };
  static const Named kNames[] = {
      {kit::kEnter, "Enter"},         {kit::kCtrlEnter, "Ctrl+Enter"},  {kit::kEsc, "Esc"},
      {kit::kTab, "Tab"},             {kit::kShiftTab, "Shift+Tab"},    {kit::kBackspace, "Backspace"},
      {kit::kUp, "Up"},               {kit::kDown, "Down"},             {kit::kLeft, "Left"},
      {kit::kRight, "Right"},         {kit::kHome, "Home"},             {kit::kEnd, "End"},
      {kit::kPgUp, "PgUp"},           {kit::kPgDn, "PgDn"},             {kit::kIns, "Ins"},
      {kit::kDel, "Del"},             {kit::kCtrlPgUp, "Ctrl+PgUp"},    {kit::kCtrlPgDn, "Ctrl+PgDn"},
      {kit::kCtrlLeft, "Ctrl+Left"},  {kit::kCtrlRight, "Ctrl+Right"},  {kit::CtrlKey('Y'), "Ctrl+Y"},
      {kit::CtrlKey('U'), "Ctrl+U"},  {kit::CtrlKey('Q'), "Ctrl+Q"},    {kit::CtrlKey('E'), "Ctrl+E"},
      {kit::CtrlKey('X'), "Ctrl+X"},  {kit::AltKey('X'), "Alt+X"},
  };
  for (const Named& n : kNames)
    if (n.key == key) return n.name;
  for (int f = 1; f <= 12; ++f)
    if (kit::FKey(f) == key) return "F" + std::to_string(f);
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", key);
  return hex;
}

}  // namespace

// ---- Console lines -----------------------------------------------------------------------

ConsoleLinesOnScreen::ConsoleLinesOnScreen() {
  // Text already buffered belongs to the real standard output. Without both flushes it would be
  // written later, into the pipe, and turn up on the screen.
  std::cout.flush();
  std::fflush(stdout);
  int ends[2];
  // On failure standard output stays as it was; Take and the destructor test the descriptors for
  // values below zero before using them.
  if (pipe(ends) != 0) return;
  saved_ = dup(STDOUT_FILENO);
  read_end_ = ends[0];
  // Standard output itself keeps the write end open, so an empty pipe never reports its end. A
  // blocking read in Take would wait forever.
  fcntl(read_end_, F_SETFL, O_NONBLOCK);
  dup2(ends[1], STDOUT_FILENO);
  // After dup2 standard output is the write end, and the second descriptor is not needed.
  close(ends[1]);
}

ConsoleLinesOnScreen::~ConsoleLinesOnScreen() {
  // Flushes what is still buffered into the pipe and drops it; otherwise it would come out on the
  // real standard output once that is put back.
  Take();
  if (saved_ >= 0) {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  if (read_end_ >= 0) close(read_end_);
}

std::string ConsoleLinesOnScreen::Take() {
  // Both the stream and the C buffer must be emptied into the pipe first, or the read below would
  // miss their text until a later call.
  std::cout.flush();
  std::fflush(stdout);
  std::string text;
  if (read_end_ < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(read_end_, buffer, sizeof buffer);
    // Ends on an empty pipe, where the non-blocking read gives -1, as well as on end of file or an
    // error.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// ---- Choosing and building a step ------------------------------------------------------------

int Walker::Pick(std::initializer_list<int> weights) {
  int total = 0;
  for (int w : weights) total += w;
  int roll = Uniform(1, total);
  int index = 0;
  for (int w : weights) {
    if (roll <= w) return index;
    roll -= w;
    ++index;
  }
  return index - 1;
}

// Keys only gather in keys_ here; nothing reaches the console until Step sends them, so one step
// may be built from several Press and Type calls.
void Walker::Press(std::initializer_list<kit::Key> keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }

void Walker::Type(const std::string& text) {
  // The cast keeps a character above 127 from turning negative where char is signed.
  for (char c : text) keys_.push_back(kit::CharKey(static_cast<uint8_t>(c)));
}

// Lines of a field of several lines, Enter between them. Typing on at the end of a line
// goes on in the next one, so only the last line typed may be longer than the field,
// and a line that fills it needs no Enter after it.
void Walker::TypeLines(const std::vector<std::string>& lines, int width) {
  const auto full = static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // With a width of 5, the lines "abcde", "fg", "hi" are typed as abcdefg, Enter, hi: the full
    // first line has already moved the cursor on, and an Enter there would skip a line.
    if (i > 0 && lines[i - 1].size() < full) Press(kit::kEnter);
    Type(i + 1 < lines.size() ? lines[i].substr(0, full) : lines[i]);
  }
}

// Sends the step's keys, logs them, and comes back to Observe at the next key read.
void Walker::Step(const std::string& what, Expectation expectation) {
  // The line names the screen the step starts from, since now_ changes only at the next Observe.
  std::string line = "step " + std::to_string(result_.steps) + " [" + NameOf(now_) + "] " + what + ":";
  std::string typed;
  for (kit::Key k : keys_) {
    if (kit::IsCharKey(k)) {
      typed += static_cast<char>(kit::KeyChar(k));
      continue;
    }
    // Characters gather into one quoted run, which is written out before a named key so that the
    // log keeps the order of typing: "Smith" Enter "Ann".
    if (!typed.empty()) line += " \"" + typed + "\"";
    typed.clear();
    line += " " + KeyName(k);
  }
  if (!typed.empty()) line += " \"" + typed + "\"";
  log_.push_back(line);
  while (log_.size() > kLogLength) log_.pop_front();
  for (kit::Key k : keys_) console_.Keys({k});
  result_.keys += static_cast<int>(keys_.size());
  keys_.clear();
  // Set before control returns to the program, so that the Observe queued below finds it and
  // judges this step by it.
  expect_ = std::move(expectation);
  console_.Then([this] { Observe(); });
}

void Walker::ExpectSame(Shown shown, const std::string& what) {
  // The dump is taken before Step sends the keys and held by value in the expectation, which runs
  // at a later key read when this call has long returned.
  const std::string before = console_.Dump();
  Step(what, [this, shown, before, what](Shown now) {
    if (now != shown || console_.Dump() != before) Fail(what + " changed the screen");
  });
}

void Walker::ExpectBeepAndSame(Shown shown, const std::string& what) {
  const std::string before = console_.Dump();
  // The count runs on over the whole walk, so the step is judged by whether it grew, not by its
  // value.
  const int beeps = console_.Beeps();
  Step(what, [this, shown, before, beeps, what](Shown now) {
    if (now != shown) return Fail(what + " left " + NameOf(shown) + " for " + NameOf(now));
    if (console_.Beeps() <= beeps) Fail(what + " was taken without a beep");
  });
}

// Any one of the given screens will do. The databases are compared with the model only when
// `check` is set, and only if the step ended on an allowed screen.
void Walker::ExpectScreens(std::set<Shown> screens, const std::string& what, bool check) {
  Step(what, [this, screens, what, check](Shown now) {
    if (!screens.contains(now)) return Fail(what + " led to " + NameOf(now));
    if (check) CheckNow("after the step \"" + what + "\"");
  });
}

// For use inside an expectation, once the screen after a step is known. `after` waits in
// after_message_ rather than expect_, and a false return means the failure is already recorded and
// `after` was dropped.
bool Walker::ExpectMessage(Shown now, const std::string& text, const std::string& what, Expectation after) {
  if (now != Shown::kMessage || MessageText() != text) {
    Fail(what + " led to " + NameOf(now) + " instead of the message \"" + text + "\"");
    return false;
  }
  after_message_ = std::move(after);
  return true;
}

// ---- Failing and checking -------------------------------------------------------------------

void Walker::Fail(const std::string& finding) {
  // The first finding stands. Later ones are often its consequences, and the log and screen in the
  // report belong to the first.
  if (Failed()) return;
  std::ostringstream out;
  // While Resolve runs, now_ is already the new screen and last_shown_ still the one before, so
  // the report names both ends of the step. The replay asks for exactly this many steps, which is
  // enough because Observe judges the last step before it stops.
  out << "seed " << settings_.seed << ", step " << result_.steps << " (" << NameOf(now_) << ", after "
      << NameOf(last_shown_) << "): " << finding << "\nreplay: VELMORA_WALK_SEED=" << settings_.seed
      << " VELMORA_WALK_SEEDS=1 VELMORA_WALK_STEPS=" << result_.steps
      << " build/src/shell/screen_walk_test\nthe last steps:\n";
  for (const std::string& line : log_) out << "  " << line << '\n';
  out << "the screen:\n" << console_.Dump();
  result_.failure = out.str();
  result_.passed = false;
}

void Walker::CheckNow(const std::string& when) {
  ++result_.checks;
  const std::vector<std::string> problems = CheckDatabases(model_);
  if (problems.empty()) return;
  std::string text = "the databases " + when + ":";
  // Shows the first 12 problems and counts the rest: 15 problems give 12 lines and "(3 more)".
  for (std::size_t i = 0; i < problems.size() && i < kProblemsShown; ++i) text += "\n    " + problems[i];
  if (problems.size() > kProblemsShown)
    text += "\n    (" + std::to_string(problems.size() - kProblemsShown) + " more)";
  Fail(text);
}

// ---- The loop -------------------------------------------------------------------------------

void Walker::Observe() {
  // Taken before the screen is recognized, so that printed lines are on the emulated console, as
  // they would be on a real one, when the screen is read and dumped.
  const std::string console_text = console_lines_ ? console_lines_->Take() : "";
  if (!console_text.empty()) {
    kit::ConsoleWrite(console_text);
    log_.push_back("console: " + console_text);
  }
  const Shown shown = Recognize();
  now_ = shown;
  // The offset holds only while the same list stays up; a change of screen starts it again from
  // zero.
  if (shown != last_shown_) list_offset_ = 0;
  // Must come before last_shown_ is updated, because Fail reports that field as the screen the
  // step came from.
  Resolve(shown);
  last_shown_ = shown;
  if (Failed() || result_.steps >= settings_.steps) return;  // no more keys: Esc unwinds
  // Counted before the step is chosen, so its log line, and a failure found at the next Observe,
  // carry the same number.
  ++result_.steps;
  ChooseStep(shown);
}

void Walker::Resolve(Shown shown) {
  if (shown == Shown::kMessage) {
    // Looked at before the expectation, so that a store refusal is reported by its own text and
    // not as a step that led to the wrong screen.
    const std::string text = MessageText();
    // Nothing the walk does gives the store a reason to refuse.
    if (text.find("(store error ") != std::string::npos || text.find("could not be opened") != std::string::npos)
      return Fail("the screen reports a refusal: \"" + text + "\"");
  }
  if (expect_) {
    // Moved out and cleared before the call, so that it judges one step only and anything it puts
    // in expect_ itself is not wiped afterwards.
    Expectation expectation = std::move(expect_);
    expect_ = nullptr;
    expectation(shown);
  }
  if (Failed()) return;
  // Comes after the expectation, whose finding says what step led here and is the more useful one
  // to keep.
  if (shown == Shown::kUnknown) return Fail("a screen the walk does not know");
  if (shown == Shown::kMainMenu)
    for (const std::string& problem : MainMenuScreenProblems()) return Fail(problem);
}

void Walker::ChooseStep(Shown shown) {
  switch (shown) {
    case Shown::kMainMenu: return StepMainMenu();
    case Shown::kRebuildMenu: return StepRebuildMenu();
    case Shown::kMessage: return StepMessage();
    case Shown::kRxEntry: return StepPrescriptionForm(false);
    case Shown::kRxEdit: return StepPrescriptionForm(true);
    case Shown::kSubEntry: return StepSubEntry();
    case Shown::kPickList: return StepPickList();
    case Shown::kPatientBrowser: return StepPatientList(false);
    case Shown::kPatientEditBrowser: return StepPatientList(true);
    case Shown::kPatientView: return StepPatientView();
    case Shown::kPharmacyEntry: return StepPharmacyForm(false);
    case Shown::kPharmacyEdit: return StepPharmacyForm(true);
    case Shown::kPharmacyBrowser: return StepPharmacyList(false);
    case Shown::kPharmacyEditBrowser: return StepPharmacyList(true);
    case Shown::kPharmacyView: return StepPharmacyView();
    case Shown::kPhone: return StepPhone();
    case Shown::kSearch: return StepSearch();
    case Shown::kPrint: return StepPrint();
    case Shown::kRebuildPatients: return StepRebuild(true);
    case Shown::kRebuildPharmacies: return StepRebuild(false);
    // Not reached from Observe, as Resolve has already failed the walk on an unknown screen.
    case Shown::kUnknown: return;
  }
}

// The program ends and starts again: both databases closed and opened again.
void Walker::Restart() {
  log_.push_back("the program ends and starts again");
  const bool closed = records::ClosePatientFiles() && records::ClosePharmacyFiles();
  // Swallows what opening the databases prints. It is a local, so ConsoleOutput must point back to
  // std::cout before this function returns.
  std::ostringstream ignored;
  records::ConsoleOutput = &ignored;
  const bool opened = records::OpenPatientFiles().opened && records::OpenPharmacyFiles().opened;
  records::ConsoleOutput = &std::cout;
  // A failed close or open ends the restart here, since a comparison with the model would only add
  // noise.
  if (!closed || !opened) return Fail("the databases could not be closed and opened again");
  CheckNow("after the program started again");
}

WalkResult Walker::Run() {
  setenv("VELMORA_PRINTER", kWalkPrinterFile, 1);
  store::testing::WriteWholeFile(kWalkModemFile, "");
  setenv("VELMORA_MODEM", kWalkModemFile, 1);
  // A database that reports a key it could not remove waits for a line: it gets one.
  std::istringstream lines(std::string(1000, '\n'));
  // `lines` lives on this stack frame, so the pointer is set back to std::cin before returning.
  records::ConsoleInput = &lines;
  Seed();
  // From here on standard output goes to the pipe; what Seed prints still goes to the real one.
  console_lines_.emplace();
  // Each step leaves its keys and a return to Observe in the script. Once the walk adds
  // no more, every read gives Esc, which unwinds every screen and ends the main loop.
  console_.Then([this] { Observe(); });
  // Each pass is one run of the program. A step that quits leaves its Observe in the script, and
  // that fires at the first key read of the next run, where the step's expectation is judged.
  while (!Failed() && result_.steps < settings_.steps) {
    RunMainLoop(Screens());
    if (Failed() || result_.steps >= settings_.steps) break;
    // A read past the end got an Esc that no step sent, so the loop ended without the walk asking
    // for it.
    if (console_.ReadsPastEnd() > 0) {
      Fail("the main loop ended on a key the walk did not press");
      break;
    }
    Restart();
    restarted_ = true;
  }
  // Standard output is restored before the last check and the return to the caller.
  console_lines_.reset();
  if (!Failed()) CheckNow("at the end of the walk");
  records::ConsoleInput = &std::cin;
  unsetenv("VELMORA_PRINTER");
  unsetenv("VELMORA_MODEM");
  return result_;
}

WalkResult RunScreenWalk(const WalkSettings& settings) {
  Walker walker(settings);
  return walker.Run();
}

}  // namespace velmora::shell::testing
