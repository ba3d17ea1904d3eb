// velquist-content: builds the game's content package from the hand-written sources in content/
// and the generators of src/content/.
//
//   velquist-content --source DIR --work DIR --package FILE [--font FILE] [--splash FILE] [--icon FILE]
#include <cstdio>
#include <cstring>
#include <string>

#include "content/content_build.h"

namespace {

// Prints the reason and the option list to standard error, and hands back 2 so that main can
// return the call itself as its exit code for a bad command line.
int Usage(const char* why) {
  fprintf(stderr,
          "velquist-content: %s\n"
          "usage: velquist-content --source DIR --work DIR --package FILE [--font FILE] [--splash FILE] [--icon FILE]\n"
          "  --source   the hand-written content folder (content/ of the source tree)\n"
          "  --work     folder the package's files are generated into\n"
          "  --package  the package to write (the game looks for %s in its folder)\n"
          "  --font     TrueType face shipped as the clock font (default: DSEG7 Classic of fonts-dseg)\n"
          "  --splash   where to write the splash picture shown while the game loads\n"
          "  --icon     where to write the window icon\n",
          why, content::PackageName);
  return 2;
}

}  // namespace

// Exit codes: 0 when the package was built or help was asked for, 1 when BuildContent failed, 2
// for a command line it can't use.
int main(int argc, char** argv) {
  content::build_options options;
  options.font = "/usr/share/fonts/truetype/dseg/DSEG7Classic-Regular.ttf";
  for (int i = 1; i < argc; ++i) {
    // Each option only picks the string its value goes into, so the check for a missing value and
    // the assignment are written once, below the chain. A null target after the chain means the
    // word was no known option.
    std::string* target = nullptr;
    if (!strcmp(argv[i], "--source")) target = &options.source;
    else if (!strcmp(argv[i], "--work")) target = &options.work;
    else if (!strcmp(argv[i], "--package")) target = &options.package;
    else if (!strcmp(argv[i], "--font")) target = &options.font;
    else if (!strcmp(argv[i], "--splash")) target = &options.splash;
    else if (!strcmp(argv[i], "--icon")) target = &options.icon;
    else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      // Asking for help is no error, so the 2 that Usage returns is dropped.
      Usage("builds the content package");
      return 0;
    }
    if (!target) return Usage((std::string("unknown option ") + argv[i]).c_str());
    // The next word is taken as the value whatever it looks like: "--work --package" makes
    // "--package" the work folder. An option given twice keeps its last value.
    if (i + 1 >= argc) return Usage((std::string(argv[i]) + " needs a value").c_str());
    *target = argv[++i];
  }
  if (options.source.empty() || options.work.empty() || options.package.empty())
    return Usage("--source, --work and --package are required");
  options.progress = [](const std::string& line) {
    printf("velquist-content: %s\n", line.c_str());
    fflush(stdout);
  };
  std::string error;
  if (!content::BuildContent(options, &error)) {
    fprintf(stderr, "velquist-content: FAILED: %s\n", error.c_str());
    return 1;
  }
  printf("velquist-content: done, %s\n", options.package.c_str());
  return 0;
}
