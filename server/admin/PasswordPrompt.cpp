// PasswordPrompt.cpp: echo off while a password is typed, and back on however the read ends.
#include "PasswordPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

namespace zorim {
namespace {

// ReadNewPassword takes one line from a pipe, or prompts twice and compares the answers. While it
// prompts, a scoped EchoOff clears the echo flag and puts the saved settings back on leaving the
// block. Those settings sit in a global because a signal handler receives only the signal number.
termios savedTerminal{};

// Ctrl-C at the prompt must not leave the terminal without echo.
void RestoreAndDie(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  // With the default action back in place, raising the signal again ends the process as that
  // signal normally does.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

class EchoOff {
 public:
  explicit EchoOff(bool wanted) {
    if (!wanted || ::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    active_ = true;
    // Installed after the settings are saved and before echo goes off, so the handler has real
    // settings to restore.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, RestoreAndDie);
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  ~EchoOff() {
    if (!active_) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, SIG_DFL);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
};

std::string ReadLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> ReadNewPassword(std::istream& in, std::ostream& err, bool terminal) {
  if (!terminal) return ReadLine(in);
  const bool ownTerminal = &in == &std::cin && ::isatty(STDIN_FILENO);
  std::string first, second;
  {
    EchoOff echoOff(ownTerminal);
    err << "Moderator password: " << std::flush;
    first = ReadLine(in);
    err << "\nThe same again: " << std::flush;
    // At end of input this is empty, so a lone first line counts as a mismatch.
    second = ReadLine(in);
    err << "\n";
  }
  if (first != second) {
    err << "zorimadm: the two passwords differ; nothing was changed\n";
    return std::nullopt;
  }
  return first;
}

}  // namespace zorim
