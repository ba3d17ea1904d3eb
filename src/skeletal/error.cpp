/*
 * Keeps one record of the latest error in file-level statics: code, source file, line and text.
 * setLastError overwrites all four together, the getters read them back, and a table indexed by
 * code supplies the wording. The record is shared by the whole process, not kept per thread.
 */
#include "skeletal/error.h"

#include <cstdio>
#include <string>

namespace {

int last_code = RigError::OK;
// Built on first use, so an error recorded while another file's statics are being initialised
// still finds a constructed string.
std::string& LastFile() {
  static std::string file;
  return file;
}
int last_line = -1;
std::string& LastText() {
  static std::string text;
  return text;
}

// Indexed directly by Code, so the order must match the enum. A new code without its string here
// leaves a null entry at the end.
const char* const kDescriptions[RigError::MAX_ERROR_CODE] = {
    "No error found",
    "Internal error",
    "Invalid handle as argument",
    "Memory allocation failed",
    "File not found",
    "Invalid file format",
    "Parser failed to process file",
    "Building of the index failed",
    "There is no document to parse",
    "The duration of the animation is invalid",
    "Bone not found",
    "Invalid attribute value",
    "Invalid number of keyframes",
    "Invalid animation type",
    "Failed to create file",
    "Failed to write to file",
    "Incompatible file version",
    "No mesh attached to the model",
    "Cannot read from data source",
    "Memory buffer is null",
    "The RigModel mixer is not a RigMixer instance",
    "You specified an animation cycle id and a cycle group id, but the cycle id wasn't actually in that group",
    ("You tried to set an option on an invidivual cycle id in a group which will ignore those cycle ids because "
     "it is a time-synchronized group"),
    "The group index you speficied is not within the count specified when the mixer was created",
};

}  // namespace

void RigError::setLastError(int code, const std::string& file, int line, const std::string& text) {
  // A code of 24 or more becomes INTERNAL, which keeps the table lookup in range.
  last_code = code < MAX_ERROR_CODE ? code : INTERNAL;
  std::string::size_type slash = file.find_last_of("/\\");
  if (slash == std::string::npos) {
    LastFile() = file;
  } else {
    // "src/skeletal/loader.cpp" is stored as "./loader.cpp"; a name without a separator is kept
    // unchanged.
    std::string name("./");
    name.append(file, slash + 1, std::string::npos);
    LastFile() = std::move(name);
  }
  last_line = line;
  LastText() = text;
}

int RigError::getLastErrorCode() { return last_code; }
const std::string& RigError::getLastErrorFile() { return LastFile(); }
int RigError::getLastErrorLine() { return last_line; }
const std::string& RigError::getLastErrorText() { return LastText(); }

std::string RigError::getErrorDescription(int code) {
  if (code < 0 || code >= MAX_ERROR_CODE) return "Unknown error";
  return kDescriptions[code];
}

std::string RigError::getLastErrorDescription() { return getErrorDescription(last_code); }

void RigError::printLastError() {
  // Gives, for example, "rig : File not found 'a.csf' in ./loader.cpp(12)"; the quoted part is
  // left out when the text is empty.
  std::string line = "rig : " + getLastErrorDescription();
  if (!LastText().empty()) line += " '" + LastText() + "'";
  line += " in " + LastFile() + "(" + std::to_string(last_line) + ")\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}
