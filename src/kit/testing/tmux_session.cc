#include "kit/testing/tmux_session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velmora::kit::testing {
namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

TmuxSession::TmuxSession(const std::string& command, const std::string& term) {
  static std::atomic<int> counter{0};
  socket_ = "velmora-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  int status = 0;
  // One server per session, no user configuration; the settings the program needs are
  // in place before it starts, so that even a program that ends at once stays readable.
  Tmux({"-f", "/dev/null", "start-server", ";", "set-option", "-s", "extended-keys", "on", ";", "set-option", "-s",
        "escape-time", "10", ";", "set-option", "-g", "remain-on-exit", "on", ";", "set-option", "-g",
        "default-terminal", term, ";", "new-session", "-d", "-s", "e2e", "-x", "80", "-y", "25",
        "exec env TERM=" + term + " LC_ALL=C.UTF-8 " + command},
       &status);
  if (status != 0) return;
  started_ = true;
}

TmuxSession::~TmuxSession() { Tmux({"kill-server"}); }

std::string TmuxSession::Tmux(const std::vector<std::string>& args, int* status) {
  std::string command = "tmux -L " + Quote(socket_);
  for (const auto& a : args) command += " " + Quote(a);
  command += " 2>/dev/null";
  return Run(command, status);
}

void TmuxSession::SendKeys(const std::vector<std::string>& names) {
  std::vector<std::string> args = {"send-keys", "-t", "e2e"};
  args.insert(args.end(), names.begin(), names.end());
  Tmux(args);
}

void TmuxSession::SendHex(const std::string& hex_bytes) {
  std::vector<std::string> args = {"send-keys", "-t", "e2e", "-H"};
  std::size_t i = 0;
  while (i < hex_bytes.size()) {
    const std::size_t j = hex_bytes.find(' ', i);
    const std::string b = hex_bytes.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (!b.empty()) args.push_back(b);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  Tmux(args);
}

void TmuxSession::SendText(const std::string& literal) { Tmux({"send-keys", "-t", "e2e", "-l", literal}); }

std::string TmuxSession::Screen() { return Tmux({"capture-pane", "-p", "-t", "e2e"}); }
std::string TmuxSession::ScreenEscapes() { return Tmux({"capture-pane", "-p", "-e", "-t", "e2e"}); }

bool TmuxSession::WaitFor(const std::string& text, int timeout_ms, std::string* last) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string screen;
  for (;;) {
    screen = Screen();
    if (screen.find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > end) break;
    Pause(20);
  }
  if (last) *last = screen;
  return false;
}

std::string TmuxSession::Format(const std::string& format) {
  std::string out = Tmux({"display-message", "-p", "-t", "e2e", format});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int TmuxSession::PanePid() { return std::atoi(Format("#{pane_pid}").c_str()); }

int TmuxSession::WaitForExit(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The pane is dead when its terminal closes; the status follows once tmux has reaped it.
    if (Format("#{pane_dead}") == "1") {
      const std::string status = Format("#{pane_dead_status}");
      if (!status.empty()) return std::atoi(status.c_str());
      const std::string signal = Format("#{pane_dead_signal}");
      if (!signal.empty()) return 128 + std::atoi(signal.c_str());
    }
    if (std::chrono::steady_clock::now() > end) return -1;
    Pause(20);
  }
}

}  // namespace velmora::kit::testing
