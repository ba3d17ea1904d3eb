// A private X server for tests of real windows: Xvfb on the first free display, which it reports
// itself, stopped by its PID.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>

class TestXServer {
 public:
  TestXServer() = default;
  TestXServer(const TestXServer&) = delete;
  TestXServer& operator=(const TestXServer&) = delete;
  ~TestXServer() { Stop(); }

  // False (with the reason) when Xvfb is missing or did not come up.
  bool Start(const char* screen, std::string* why);
  void Stop();
  // ":N", once started.
  const std::string& Display() const { return display_; }

 private:
  pid_t server_ = -1;
  std::string display_;
};

// True when every named program is on the PATH.
bool ProgramsInstalled(std::initializer_list<const char*> programs, std::string* missing);
