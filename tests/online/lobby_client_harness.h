// Shared by the lobby client's network tests: the socket and process headers they use, free
// ports and the real lobby server program, started with its settings and stopped by its PID.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "support/test_fixture.h"
