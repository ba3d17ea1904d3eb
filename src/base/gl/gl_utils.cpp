// Textures, ARB programs, the driver report, screenshots and selection-buffer picking.
// Everything here trusts nothing about the pictures it is handed: a record whose sizes do not
// match its pixel array is refused rather than read past its end.
#include "base/gl/gl_utils.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/assert.h"
#include "base/fileutils.h"
#include "base/image/image.h"
#include "base/log.h"
#include "platform/gl_window.h"
#include "platform/window.h"

namespace {

// Clearing the lowest set bit leaves nothing only for a power of two: 64 & 63 is 0, but 96 & 95 is
// 64. Zero would pass that test as well, so it is ruled out first.
bool IsPowerOfTwo(uint32_t n) { return n && !(n & (n - 1)); }

}  // namespace

// Returns 0 when the driver can take the size by neither route. Without non-power-of-two support,
// 256x128 still gets the 2D target, while 640x480 needs the rectangle target.
uint32_t ChooseTextureTarget(uint32_t width, uint32_t height, bool non_power_of_two, bool rectangle) {
  if (non_power_of_two || (IsPowerOfTwo(width) && IsPowerOfTwo(height))) return GL_TEXTURE_2D;
  if (rectangle) return GL_TEXTURE_RECTANGLE_EXT;
  return 0;
}

namespace {

// Uploads into the given texture name, or into a new one when it is 0.
uint32_t UploadTexture(const image& img, uint32_t* target_out, GLuint name) {
  ASSERT(img.packed && !img.top_down);
  // Cleared before the first check, so every refusal below leaves the caller with target 0.
  if (target_out) *target_out = 0;
  GLenum format;
  switch (img.channels) {
    case 1: format = GL_LUMINANCE; break;
    case 2: format = GL_LUMINANCE_ALPHA; break;
    case 3: format = GL_BGR; break;
    case 4: format = GL_BGRA; break;
    default:
      ASSERT(!"unknown format");
      return 0;
  }
  if (!img.packed || img.width == 0 || img.height == 0) return 0;
  const uint64_t row = uint64_t(img.width) * img.channels;
  // A stride of 0 stands for rows with no padding between them.
  const uint64_t stride = img.stride ? img.stride : row;
  // The last row needs only its own bytes, not a full stride. Five BGR pixels make a row of 15;
  // with stride 16 and height 2 the array must hold 16 + 15 = 31 bytes. The sums are in 64 bits so
  // that large sizes do not wrap and slip past the check.
  if (stride < row || stride * (img.height - 1) + row > img.pixels.size()) return 0;
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (max_size > 0 && (img.width > uint32_t(max_size) || img.height > uint32_t(max_size))) return 0;

  const GLenum target = ChooseTextureTarget(img.width, img.height, GLEW_ARB_texture_non_power_of_two,
                                            GLEW_EXT_texture_rectangle || GLEW_ARB_texture_rectangle);
  if (!target) return 0;
  if (target_out) *target_out = target;

  // Rows padded other than to 4 bytes are packed tight first; GL could not follow them.
  const uint8_t* pixels = img.pixels.data();
  std::vector<uint8_t> tight;
  GLint alignment = 1;
  if (stride != row) {
    // With alignment 4, GL rounds each row up to a multiple of 4, so a 15-byte row with stride 16
    // can be read in place. A stride of 20 matches no such rounding and takes the copy below.
    if (stride == ((row + 3) & ~uint64_t(3))) {
      alignment = 4;
    } else {
      tight.resize(row * img.height);
      for (uint32_t y = 0; y < img.height; ++y) memcpy(&tight[y * row], pixels + y * stride, row);
      pixels = tight.data();
    }
  }

  glEnable(target);
  GLuint texid = name;
  // A deferred texture arrives with the name its caller already holds, and the picture must land
  // under that one; a fresh name is made only for 0.
  if (!texid) glGenTextures(1, &texid);
  ASSERT(texid);
  glBindTexture(target, texid);
  GLint saved_alignment = 4;
  // Unpack alignment is context-wide state, so the old value is put back once the upload is done.
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &saved_alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  // GL copies the pixels before this call returns, so the temporary tight copy may die with the
  // function.
  glTexImage2D(target, 0, GL_RGBA, GLsizei(img.width), GLsizei(img.height), 0, format, GL_UNSIGNED_BYTE,
               pixels);
  // Only level 0 is supplied, and GL's default minifying filter expects mipmaps; without this the
  // 2D texture would be incomplete and not be applied. Rectangle textures allow neither mipmap
  // filters nor the default repeat wrapping.
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(target, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, saved_alignment);
  glDisable(target);
  return texid;
}

// Holds a name already handed out together with its decoded picture, so the later upload does not
// touch the file again.
struct deferred_texture {
  std::string file;
  GLuint name;
  image picture;
};
// Consulted only when a load is requested: switching it off leaves pictures already queued waiting
// for LoadDeferredTextures.
bool DeferTextures = false;
std::vector<deferred_texture> DeferredTextures;

}  // namespace

uint32_t CreateTextureFromImage(const image& img, uint32_t* target_out) { return UploadTexture(img, target_out, 0); }

void SetTextureDeferral(bool on) { DeferTextures = on; }

// With deferral on, the caller gets a real texture name at once and may store it, though it has no
// picture until LoadDeferredTextures runs. With deferral off, the upload happens here. Either way
// 0 means failure.
uint32_t LoadTextureLater(const char* filename) {
  ASSERT(filename);
  if (!filename) return 0;
  if (!DeferTextures) return LoadTexture(filename, nullptr, nullptr, nullptr, nullptr, false);
  if (!IsFile(filename)) {
    LogPrintf(0, "Cannot load the texture \"%s\": no such file\n", filename);
    return 0;
  }
  // Read now, so that a picture that cannot be read fails here as an eager load would; only the
  // upload waits.
  image picture;
  if (!LoadImageByExtension(filename, picture)) {
    LogPrintf(0, "Cannot load the texture \"%s\": not a picture that can be read\n", filename);
    return 0;
  }
  GLuint name = 0;
  glGenTextures(1, &name);
  // A name of 0 must not be queued: UploadTexture would take it as a request for a new name, which
  // nobody would ever learn.
  if (name) DeferredTextures.push_back({filename, name, std::move(picture)});
  return name;
}

void LoadDeferredTextures() {
  std::vector<deferred_texture> pending;
  // Swapping empties the shared queue before any upload, so a second call finds nothing to repeat,
  // and the decoded pictures are freed when this function returns.
  pending.swap(DeferredTextures);
  for (const deferred_texture& t : pending) {
    if (!UploadTexture(t.picture, nullptr, t.name)) {
      // The name stays, without a picture: drawn untextured, as a texture that failed at once is.
      LogPrintf(0, "Cannot load the texture \"%s\": the driver refused the picture\n", t.file.c_str());
    }
  }
}

// Drops the waiting pictures only; names already returned to callers remain generated in GL.
void ForgetDeferredTextures() { DeferredTextures.clear(); }

// The size outputs are written once the file is decoded, so they can be set even when the upload
// then fails and 0 is returned. If the file cannot be read, no output is touched.
uint32_t LoadTexture(const char* filename, int* width_out, int* height_out, int* bits_out, uint32_t* target_out,
                     bool premultiply) {
  ASSERT(filename);
  if (!filename) return 0;
  image img;
  if (!LoadImageByExtension(filename, img)) return 0;
  if (width_out) *width_out = int(img.width);
  if (height_out) *height_out = int(img.height);
  if (bits_out) *bits_out = int(img.channels * 8);
  if (premultiply) PremultiplyAlpha(img);
  return CreateTextureFromImage(img, target_out);
}

uint32_t LoadARBProgram(uint32_t target, const char* filename) {
  uint32_t length = 0;
  const char* pg = reinterpret_cast<const char*>(LoadFile(filename, &length));
  ASSERT(pg);
  if (!pg) return 0;
  if (!glGenProgramsARB || !glProgramStringARB) {
    ReleaseFile(pg);
    return 0;
  }
  // Drains errors left by earlier calls, so that the check after glProgramStringARB speaks for
  // this program alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint id = 0;
  glGenProgramsARB(1, &id);
  ASSERT(id);
  // On success the program stays bound to the target; on failure the binding is reset to 0 before
  // the name is deleted.
  glBindProgramARB(target, id);
  glProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(length), pg);
  if (glGetError() != GL_NO_ERROR) {
    GLint position = -1;
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
    const char* message = reinterpret_cast<const char*>(glGetString(GL_PROGRAM_ERROR_STRING_ARB));
    printf("%s (%d): %s\n", filename, position, message ? message : "");
    ASSERT(!"failed program load");
    glBindProgramARB(target, 0);
    glDeleteProgramsARB(1, &id);
    ReleaseFile(pg);
    return 0;
  }
  // A program beyond the native limits is still returned; only the assertion reports it.
  GLint is_native = 0;
  glGetProgramivARB(target, GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB, &is_native);
  ASSERT(is_native);
  ReleaseFile(pg);
  return id;
}

// Prints one word per row and skips runs of spaces, so "a  b" gives two rows. A null list prints
// "none", whereas an empty one prints nothing.
void PrintGLWordList(gl_info_printer out, const char* list) {
  if (!list) {
    out("\tnone.\n");
    return;
  }
  std::string words(list);
  size_t i = 0;
  while (i < words.size()) {
    size_t start = words.find_first_not_of(' ', i);
    if (start == std::string::npos) break;
    size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    out("\t%s\n", words.substr(start, end - start).c_str());
    i = end;
  }
}

namespace {

// glGetString returns null on failure, which must not reach a %s format.
const char* GLText(GLenum name) {
  const char* text = reinterpret_cast<const char*>(glGetString(name));
  return text ? text : "";
}

struct program_limit {
  GLenum name;
  const char* label;
};

void PrintLimits(gl_info_printer out, GLenum target, const program_limit* limits, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    GLint value = 0;
    glGetProgramivARB(target, limits[i].name, &value);
    out("\t%s: %d\n", limits[i].label, value);
  }
}

// The # operator takes the argument as spelled, before macro expansion, so the label is the
// constant's name while the first field becomes its value.
#define VQ_LIMIT(name) {name, #name}

}  // namespace

void PrintGLInfo(gl_info_printer out) {
  out("GL_VENDOR: %s\n", GLText(GL_VENDOR));
  out("GL_VERSION: %s\n", GLText(GL_VERSION));
  out("GL_RENDERER: %s\n", GLText(GL_RENDERER));
  out("GL_EXTENSIONS:\n");
  PrintGLWordList(out, reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
  std::string api;
  std::string binding = platform::GLBindingExtensions(&api);
  if (!api.empty()) {
    out("%s_EXTENSIONS:\n", api.c_str());
    PrintGLWordList(out, binding.c_str());
  }
  // The limits are queried through an entry point that comes with the program extensions, hence
  // the test before each block.
  if (GLEW_ARB_vertex_program) {
    static const program_limit limits[] = {
        VQ_LIMIT(GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB), VQ_LIMIT(GL_MAX_PROGRAM_NATIVE_TEMPORARIES_ARB),
        VQ_LIMIT(GL_MAX_PROGRAM_LOCAL_PARAMETERS_ARB),    VQ_LIMIT(GL_MAX_PROGRAM_ENV_PARAMETERS_ARB),
        VQ_LIMIT(GL_MAX_PROGRAM_NATIVE_PARAMETERS_ARB),   VQ_LIMIT(GL_MAX_PROGRAM_NATIVE_ATTRIBS_ARB),
        VQ_LIMIT(GL_MAX_PROGRAM_NATIVE_ADDRESS_REGISTERS_ARB),
    };
    out("ARB_vertex_program limits:\n");
    PrintLimits(out, GL_VERTEX_PROGRAM_ARB, limits, sizeof limits / sizeof limits[0]);
  }
  if (GLEW_ARB_fragment_program) {
    static const program_limit limits[] = {
        VQ_LIMIT(GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB),     VQ_LIMIT(GL_MAX_PROGRAM_NATIVE_TEMPORARIES_ARB),
        VQ_LIMIT(GL_MAX_PROGRAM_NATIVE_PARAMETERS_ARB),       VQ_LIMIT(GL_MAX_PROGRAM_NATIVE_ATTRIBS_ARB),
        VQ_LIMIT(GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB), VQ_LIMIT(GL_MAX_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB),
        VQ_LIMIT(GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB),
    };
    out("ARB_fragment_program limits:\n");
    PrintLimits(out, GL_FRAGMENT_PROGRAM_ARB, limits, sizeof limits / sizeof limits[0]);
  }
}

bool SaveScreenshot(const char* filename, int x, int y, int width, int height, bool with_alpha) {
  if (!filename || width <= 0 || height <= 0) return false;
  image img;
  img.width = uint32_t(width);
  img.height = uint32_t(height);
  img.channels = with_alpha ? 4 : 3;
  img.stride = img.width * img.channels;
  img.packed = true;
  // glReadPixels delivers the bottom row first, which is what this flag records.
  img.top_down = false;
  img.pixels.resize(size_t(img.stride) * img.height);
  // The default pack alignment of 4 would pad a 15-byte row to 16 and write past the end of the
  // tightly sized array.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, with_alpha ? GL_BGRA : GL_BGR, GL_UNSIGNED_BYTE, img.pixels.data());
  return SaveImageByExtension(filename, img);
}

namespace {

constexpr uint32_t SELECTION_BUFFER_SIZE = 1000;
GLuint SelectionBuffer[SELECTION_BUFFER_SIZE];
// Guards the single shared selection buffer: a pick started from within another pick's draw
// callback is refused with ~0u.
bool SelectionBufferUsed = false;

}  // namespace

// Each record is a name count, minimum depth, maximum depth, then the names, outermost first. For
// {1, 50, 60, 7, 2, 20, 30, 3, 9} with two hits the result is 9 at depth 20. On equal depths the
// earlier record wins. A record running past the buffer voids the whole result, even if a hit was
// already found.
uint32_t NearestSelectionHit(const uint32_t* buffer, uint32_t size, int hits, uint32_t* depth_out) {
  uint32_t best = ~0u, best_depth = 0;
  bool found = false;
  // Kept in 64 bits so that adding a huge name count cannot wrap round and pass the bounds checks.
  uint64_t at = 0;
  for (int h = 0; h < hits; ++h) {
    if (at + 3 > size) return ~0u;
    const uint64_t names = buffer[at];
    const uint32_t min_depth = buffer[at + 1];
    if (at + 3 + names > size) return ~0u;
    if (names > 0 && (!found || min_depth < best_depth)) {
      found = true;
      best_depth = min_depth;
      best = buffer[at + 3 + names - 1];
    }
    at += 3 + names;
  }
  if (found && depth_out) *depth_out = best_depth;
  return best;
}

// Draws the scene once in selection mode through a tiny region around the pixel, then picks the
// nearest record. The coordinates are GL window coordinates, with y counted from the bottom.
// Returns ~0u when nothing named was hit, and point_out is then left alone.
uint32_t PickNameAtPixel(int x, int y, const float* projection, const float* modelview, pick_draw_callback draw,
                         void* user, float* point_out) {
  if (SelectionBufferUsed) {
    ASSERT(!SelectionBufferUsed);
    return ~0u;
  }
  SelectionBufferUsed = true;
  // GL requires the buffer to be set before selection mode is entered.
  glSelectBuffer(SELECTION_BUFFER_SIZE, SelectionBuffer);
  glRenderMode(GL_SELECT);
  glInitNames();
  // glLoadName is an error on an empty name stack, so this gives the callback a slot to replace.
  // Geometry drawn without a name reports ~0u, and if nearest it hides named things behind it.
  glPushName(~0u);

  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // The pick matrix goes in before the projection, so it acts on already projected coordinates and
  // enlarges the 0.1 pixel region to fill the view volume.
  gluPickMatrix(x, y, 0.1, 0.1, viewport);
  glMultMatrixf(projection);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadMatrixf(modelview);

  if (draw) draw(1, user);

  // A negative count means the buffer overflowed and its records cannot be trusted.
  const GLint hits = glRenderMode(GL_RENDER);
  uint32_t depth = 0;
  const uint32_t name = hits > 0 ? NearestSelectionHit(SelectionBuffer, SELECTION_BUFFER_SIZE, hits, &depth) : ~0u;
  if (name != ~0u && point_out) {
    GLdouble mv[16], pr[16];
    for (int i = 0; i < 16; ++i) {
      mv[i] = modelview[i];
      pr[i] = projection[i];
    }
    GLdouble px = 0, py = 0, pz = 0;
    // Selection depths span the full unsigned 32-bit range, while gluUnProject wants 0 to 1;
    // dividing by 4294967295 maps the largest depth to exactly 1.
    gluUnProject(x, y, double(depth) / 4294967295.0, mv, pr, viewport, &px, &py, &pz);
    point_out[0] = float(px);
    point_out[1] = float(py);
    point_out[2] = float(pz);
  }

  // Both pushes are undone on their own stacks; the matrix mode ends as GL_MODELVIEW whatever it
  // was on entry.
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  SelectionBufferUsed = false;
  return name;
}

int GetModifierKeys() { return platform::HeldModifierKeys(); }

// Probes names one by one and counts those GL recognises. Without a current context the version
// string is null and the initial counts are returned.
gl_object_counts CountLiveGLObjects() {
  gl_object_counts n;
  if (!glGetString(GL_VERSION)) return n;
  // A name just handed out lies past every name in use when the driver counts upwards, as Mesa
  // does; the margin covers one that hands freed names out again.
  constexpr GLuint MARGIN = 4096;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glDeleteTextures(1, &texture);
  // If the probe name was 12, names 1 to 4107 are tested. A name that was generated but never
  // bound does not count as a texture, so deferred textures appear only after their upload.
  for (GLuint i = 1; i < texture + MARGIN; ++i) n.textures += glIsTexture(i) == GL_TRUE;
  const GLuint list = glGenLists(1);
  // glGenLists creates real, empty lists, so the probe must be deleted before counting or it would
  // be counted too.
  if (list) glDeleteLists(list, 1);
  for (GLuint i = 1; i < list + MARGIN; ++i) n.lists += glIsList(i) == GL_TRUE;
  // Buffer objects may be absent from an old context, leaving these entry points null; the buffer
  // count then keeps its initial value.
  if (glGenBuffers && glDeleteBuffers && glIsBuffer) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glDeleteBuffers(1, &buffer);
    for (GLuint i = 1; i < buffer + MARGIN; ++i) n.buffers += glIsBuffer(i) == GL_TRUE;
  }
  return n;
}

// Failure shows only through the assertion; the caller gets no result.
void FocusGLUTWindow(const char* title) {
  const bool h = platform::FocusWindowWithTitle(title);
  ASSERT(h);
}
