// What the command line chooses about the binary glTF file: how its
// pictures are sampled and how its vertex data is stored. Only the settings;
// the glTF export itself is glb_writer.
#pragma once

namespace vomesh {

struct TGlbSettings {
  // How the pictures are sampled: NEAREST magnification and
  // NEAREST_MIPMAP_LINEAR minification keep the pixel art sharp, as in
  // level_tex.pnm; LINEAR and LINEAR_MIPMAP_LINEAR smooth it.
  enum class TFilter { NEAREST, LINEAR };
  TFilter filter = TFilter::NEAREST;
  // Vertex data as small integers (KHR_mesh_quantization).
  bool quantize = false;
  // The quantized data compressed (EXT_meshopt_compression).
  bool meshopt = false;

  // Whether the vertex data is stored quantized: compression implies it.
  bool Quantized() const { return quantize || meshopt; }
};

}  // namespace vomesh
