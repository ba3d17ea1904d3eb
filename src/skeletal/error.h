// The library's last-error state. A failing operation returns a neutral value (false, null, -1, 0)
// and records one code here with the recording source, line and an optional text. Nothing is
// thrown or logged; a newer error replaces the older one entirely.
#pragma once

#include <string>

class RigError {
 public:
  enum Code {
    OK = 0,
    INTERNAL,
    INVALID_HANDLE,
    MEMORY_ALLOCATION_FAILED,
    FILE_NOT_FOUND,
    INVALID_FILE_FORMAT,
    FILE_PARSER_FAILED,
    INDEX_BUILD_FAILED,
    NO_PARSER_DOCUMENT,
    INVALID_ANIMATION_DURATION,
    BONE_NOT_FOUND,
    INVALID_ATTRIBUTE_VALUE,
    INVALID_KEYFRAME_COUNT,
    INVALID_ANIMATION_TYPE,
    FILE_CREATION_FAILED,
    FILE_WRITING_FAILED,
    INCOMPATIBLE_FILE_VERSION,
    NO_MESH_IN_MODEL,
    BAD_DATA_SOURCE,
    NULL_BUFFER,
    INVALID_MIXER_TYPE,
    CYCLE_NOT_IN_GROUP,
    SYNCHRONIZED_GROUP_IGNORES_CYCLE,
    GROUP_INDEX_OUT_OF_RANGE,
    MAX_ERROR_CODE
  };

  static void setLastError(int code, const std::string& file, int line, const std::string& text = "");
  static int getLastErrorCode();
  static const std::string& getLastErrorFile();
  static int getLastErrorLine();
  static const std::string& getLastErrorText();
  static std::string getErrorDescription(int code);
  static std::string getLastErrorDescription();
  static void printLastError();
};

// Records code at the calling site; the file is kept as "./name.cpp", the build's relative form.
#define RIG_ERROR(code) RigError::setLastError((code), __FILE__, __LINE__)
#define RIG_ERROR_TEXT(code, text) RigError::setLastError((code), __FILE__, __LINE__, (text))
