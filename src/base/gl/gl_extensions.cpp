// The extension loader, kept apart from the helpers so a program (or test) that only needs a
// context does not pull in the texture and file code.
#include <GL/glew.h>

#include <string>

#include "base/gl/gl_utils.h"

bool InitGLExtensions(std::string* error) {
  // Without this the loader skips entry points that a compatibility context offers but whose
  // extension it does not find in its own list.
  glewExperimental = GL_TRUE;
  GLenum result = glewInit();
  glGetError();  // the loader may leave an error from probing a newer query
  if (result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY) return true;
  if (error) *error = reinterpret_cast<const char*>(glewGetErrorString(result));
  return false;
}

