#include <cstdio>

#include "shell/version.h"

int main() {
  printf("Velquist %s\n", VersionText);
  return 0;
}
