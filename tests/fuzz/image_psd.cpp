// Feeds arbitrary bytes to the PSD reader: the merged picture through the image loader, then the
// layer records, a layer channel, the annotations and the paths. Each must refuse or work, never
// crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/image/image.h"
#include "base/image/psd.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietDecoderMessages();
  if (size == 0 || size > (1u << 20)) return 0;
  image img;
  LoadImageFromMemoryByExtension("psd", data, static_cast<uint32_t>(size), img);
  data_source src = DataSourceFromMemory(data, size);
  std::vector<psd::layer> layers;
  psd::read_layers(&src, layers);
  std::vector<std::string> names;
  psd::read_channel_names(&src, names);
  image target(64, 64, 4, true);
  psd::get_layer_channel(&src, &target, 3, "##0", "Transparency");
  psd::get_layer_channel(&src, &target, 1, "##0", "##1", true, false);
  std::vector<psd::annotation> notes;
  psd::read_annotations(&src, notes);
  std::vector<psd::path> paths;
  psd::read_paths(&src, paths, true);
  return 0;
}
