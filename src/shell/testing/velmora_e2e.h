// velmora run for end-to-end tests: a directory of its own (removed afterwards) with
// velmora-db's check of a database and its other commands, and velmora started in tmux under a shell that
// outlives it, so that its exit status and its last messages stay readable on the pane.
// The test target defines VELMORA_PATH and VELMORA_DB_PATH.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "kit/testing/tmux_session.h"

namespace velmora::shell::testing {

using kit::testing::TmuxSession;

using Files = std::map<std::string, std::string>;

class Directory {
 public:
  Directory() {
    char pattern[] = "/tmp/velmora-e2e-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~Directory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

  // Every file's bytes, by name.
  Files Contents() const {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      files[entry.path().filename().string()] = File(entry.path().filename().string());
    return files;
  }
  // One file's bytes (none when it cannot be read).
  std::string File(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // velmora-db check of one database: its exit status.
  int Check(const std::string& name) const {
    const std::string command = "cd '" + path_ + "' && " + VELMORA_DB_PATH + " check " + name + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // velmora with `args` (and the settings in `environment`, "NAME=value ..."), without a
  // terminal: what it wrote and its exit status.
  std::string Run(const std::string& args, int* exit_status, const std::string& environment = "") const {
    return Capture("cd '" + path_ + "' && " + environment + " " + VELMORA_PATH + " " + args, exit_status);
  }
  // velmora-db with `args` on this directory: what it wrote and its exit status.
  std::string RunDb(const std::string& args, int* exit_status) const {
    return Capture(std::string(VELMORA_DB_PATH) + " -C '" + path_ + "' " + args, exit_status);
  }

 private:
  // `command` under the shell: its standard output and error, and its exit status.
  static std::string Capture(const std::string& command, int* exit_status) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while (pipe != nullptr && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }

  std::string path_;
};

// `environment`: assignments put before the command, e.g. "VELMORA_MODEM=/tmp/m";
// `arguments` after it.
inline std::string UnderShell(const std::string& dir, const std::string& environment = "",
                              const std::string& arguments = "") {
  return "sh -c 'cd " + dir + " && " + environment + (environment.empty() ? "" : " ") + VELMORA_PATH +
         (arguments.empty() ? "" : " ") + arguments + "; echo \"exit status $?\"; sleep 60'";
}

class Velmora {
 public:
  explicit Velmora(const Directory& dir, const std::string& environment = "", const std::string& arguments = "")
      : tmux_(UnderShell(dir.Path(), environment, arguments)) {}
  // On a terminal of another kind: its TERM, locale, size and settings (NO_COLOR=1 ...).
  Velmora(const Directory& dir, const kit::testing::TmuxOptions& terminal)
      : tmux_(UnderShell(dir.Path()), terminal) {}

  bool Started() const { return tmux_.Started(); }
  TmuxSession& Tmux() { return tmux_; }
  // The pane's text with the rows joined, so that a line the terminal wrapped is whole.
  std::string Text() {
    std::string text = tmux_.Screen();
    std::erase(text, '\n');
    return text;
  }

  ::testing::AssertionResult Shows(const std::string& text, int timeout_ms = 10000) {
    std::string last;
    if (tmux_.WaitFor(text, timeout_ms, &last)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waiting for \"" << text << "\"; the screen:\n" << last;
  }
  ::testing::AssertionResult Gone(const std::string& text, int timeout_ms = 10000) {
    std::string last;
    if (tmux_.WaitForGone(text, timeout_ms, &last)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waiting for \"" << text << "\" to go; the screen:\n" << last;
  }

  int Pid() {
    const std::string shell = std::to_string(tmux_.PanePid());
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    int pid = 0;
    children >> pid;
    return pid;
  }

  void ExpectTerminalRestored() {
    EXPECT_EQ(tmux_.Format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux_.Format("#{cursor_flag}"), "1");
    EXPECT_EQ(tmux_.Format("#{keypad_flag}"), "0");
    EXPECT_EQ(tmux_.Format("#{mouse_any_flag}"), "0");
  }

 private:
  TmuxSession tmux_;
};

// Starts velmora in `dir` and waits for its menu.
#define START_AT_MENU(name, dir)              \
  Velmora name(dir);                          \
  ASSERT_TRUE(name.Started());                \
  ASSERT_TRUE(name.Shows("┤ Main Menu ├"));   \
  ASSERT_TRUE(name.Shows("Prescription Entry Screen"))

}  // namespace velmora::shell::testing
