// Runs one test of this same test program in a child process, talking to it over its standard
// input and output: for tests whose two ends must live in two processes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct test_child {
  pid_t pid = -1;
  int to_child = -1;    // write end: the child's standard input
  int from_child = -1;  // read end: the child's standard output
};

// Starts this test program with --gtest_filter=<test> and `environment` added to ours.
// False with nothing left open when it could not start.
bool StartTestChild(const std::string& test, const std::vector<std::string>& environment, test_child* child);
