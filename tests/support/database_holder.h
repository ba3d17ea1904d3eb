// Another program holding an SQLite database for writing, as an administrator's shell in a
// transaction does, until it is let go: a Python sqlite3 connection in an exclusive transaction.
#pragma once

#include <sys/types.h>

#include <string>

class database_holder {
 public:
  database_holder() = default;
  database_holder(const database_holder&) = delete;
  database_holder& operator=(const database_holder&) = delete;
  ~database_holder() { Release(); }

  // True once the other program holds the database's write lock.
  bool Hold(const std::string& path);
  // Lets the database go and waits for the other program to end.
  void Release();

 private:
  pid_t pid_ = -1;
  int to_ = -1;
};
