/*
 * Builds the terrain sidecar as one JSON string and writes it out in one piece. TJsonText appends
 * members to a single string, tracking the nesting depth and whether the current object has a
 * member yet, so that commas, line feeds and indents come out right; each Open must be paired with
 * a Close. BuildTerrainJson fills it in a fixed order from the plan and the cell texture list, and
 * WriteFile and WritePaddedCopy describe each output by its final name component. Numbers go
 * through Number and strings through Quoted, while literal JSON such as null and false is passed
 * to Value as it stands.
 */
#include "terrain/terrain_json.hpp"

#include <charconv>

#include "services/checked_file.hpp"
#include "services/path_names.hpp"

namespace vomesh {
namespace {

// The shortest text that reads back as `value`.
std::string Number(double value) {
  // Without a format, std::to_chars writes the shortest form that reads back exactly, at most 24
  // characters for a double, so 32 always suffice; the string ends where ptr points.
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}
std::string Number(std::int64_t value) { return std::to_string(value); }

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char HEX[] = "0123456789abcdef";
      quoted += "\\u00";
      quoted += HEX[(c >> 4) & 0xF];
      quoted += HEX[c & 0xF];
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A JSON document built member by member, two spaces an indent level.
class TJsonText {
 public:
  // A worked case: Open("", '{') on an empty document gives "{" at depth 1; a following Value("a",
  // "1") then adds a line feed, two spaces and "a": 1.
  void Open(std::string_view key, char bracket) {
    Start(key);
    text_ += bracket;
    first_ = true;
    ++depth_;
  }
  // Depth drops before the indent is written, so the bracket lines up with the line that opened
  // it; first_ turns false so that the next sibling is preceded by a comma.
  void Close(char bracket) {
    --depth_;
    text_ += '\n' + std::string(2 * depth_, ' ') + bracket;
    first_ = false;
  }
  // The value goes in as given, so it must already be JSON text: a number, null, false or a quoted
  // string.
  void Value(std::string_view key, const std::string& value) {
    Start(key);
    text_ += value;
  }
  void Text(std::string_view key, std::string_view value) { Value(key, Quoted(value)); }
  // An array of numbers on one line.
  void Numbers(std::string_view key, std::initializer_list<std::string> values) {
    std::string line = "[";
    // Once line holds more than its bracket, each later value is preceded by a comma: {"1", "2"}
    // gives [1, 2].
    for (const std::string& value : values) line += (line.size() > 1 ? ", " : "") + value;
    Value(key, line + "]");
  }
  std::string Finish() { return text_ + "\n"; }

 private:
  void Start(std::string_view key) {
    // At depth 0 nothing precedes the member, so the document opens with its bracket; the root is
    // opened with an empty key and so has no name.
    if (depth_ > 0) text_ += first_ ? "\n" : ",\n";
    text_ += std::string(2 * depth_, ' ');
    if (!key.empty()) text_ += Quoted(key) + ": ";
    first_ = false;
  }
  std::string text_;
  int depth_ = 0;
  bool first_ = true;
};

// Metres from sample to sample: a tenth of a unit, as the mesh's grid.
constexpr std::int64_t SAMPLES_PER_UNIT = 10;
double Units(std::int64_t samples) { return static_cast<double>(samples) / SAMPLES_PER_UNIT; }

// The other engine's landscape is in centimetres, and its Z scale of 100
// spans 512 m over the 65536 values, value 32768 at the landscape's own
// height: a value is Z scale / 128 cm, so a Z scale of 128 / 257 gives the
// 1 / 257 cm of a value here, and the landscape goes up by 32768 values.
constexpr std::int64_t CM_PER_SAMPLE = 100 / SAMPLES_PER_UNIT;
constexpr double UNREAL_Z_SCALE = 128.0 / VALUES_PER_HEIGHT_STEP;
constexpr double UNREAL_Z_LOCATION_CM = 32768.0 / VALUES_PER_HEIGHT_STEP;

void WriteFile(TJsonText& json, std::string_view key, const std::string& name, std::int64_t width, std::int64_t height,
               std::string_view format) {
  json.Open(key, '{');
  // Only the final path component is given, because TerrainOutputNames puts every output in one
  // folder.
  json.Text("name", FinalComponent(name));
  json.Value("width", Number(width));
  json.Value("height", Number(height));
  json.Text("format", format);
  json.Close('}');
}

void WritePaddedCopy(TJsonText& json, std::string_view key, const TTerrainPlan& plan, const TPaddedCopy& copy,
                     std::string_view format, std::string_view why_skipped) {
  json.Open(key, '{');
  if (copy.side == 0) {
    // A skipped copy gets JSON null as its name and the reason in place of its size.
    json.Value("name", "null");
    json.Text("skipped", why_skipped);
  } else {
    json.Text("name", FinalComponent(copy.name));
    json.Value("width", Number(copy.side));
    json.Value("height", Number(copy.side));
    json.Text("format", format);
    // For a 1000 x 600 grid in a 1025 copy, this gives 25 padding columns and 425 padding rows.
    json.Value("padding_columns", Number(copy.side - plan.columns));
    json.Value("padding_rows", Number(copy.side - plan.rows));
    json.Text("padding", "the last column and the last row of the grid, repeated");
  }
  json.Close('}');
}

}  // namespace

std::string BuildTerrainJson(const TTerrainPlan& plan, const std::vector<std::int32_t>& textures) {
  const std::int64_t columns = plan.columns;
  const std::int64_t rows = plan.rows;
  // x of grid column c (z of row r) is (c - columns / 2) tenths; y of a value
  // is value / 25700, 0 to 2.55.
  const double x0 = -Units(columns / 2);
  const double z0 = -Units(rows / 2);
  const double height_scale = HEIGHT_VALUE_SCALE;
  const double height_range = 65535.0 / VALUES_PER_UNIT;  // 2.55
  // Used only in the reasons given for skipped copies.
  const std::string max_side = std::to_string(columns > rows ? columns : rows);

  TJsonText json;
  json.Open("", '{');
  json.Text("generator", "vomesh " VOMESH_VERSION);
  json.Text("level", plan.stem);
  json.Value("width_in_cells", Number(plan.width_in_cells));
  json.Value("height_in_cells", Number(plan.height_in_cells));
  json.Value("width_in_samples", Number(columns));
  json.Value("height_in_samples", Number(rows));
  json.Value("samples_per_cell", Number(std::int64_t{GRID_POINTS_PER_CELL}));
  json.Value("sample_spacing", Number(GRID_STEP));
  json.Value("height_scale", Number(height_scale));
  json.Value("height_offset", Number(0.0));
  json.Text("height", "y = height_offset + height_scale * value, for a 16-bit value of 0 to 65535");

  json.Open("axes", '{');
  json.Text("columns", "x of the OBJ and the GLB grows with the column");
  json.Text("rows", "z of the OBJ and the GLB grows with the row");
  json.Text("up", "y");
  json.Numbers("first_sample_xz", {Number(x0), Number(z0)});
  json.Text("row_order",
            "sample (r, c) is vertex r * width_in_samples + c of heightmap.obj (counted from 0); row 0 holds the "
            "level's last cell row, as level_tex.pnm does at its top");
  json.Text("cell_rows", "cell row r of cells.png and colors.png lies under sample rows 4r to 4r + 3");
  json.Close('}');

  json.Open("files", '{');
  WriteFile(json, "height_r16", plan.height_r16, columns, rows, "16-bit unsigned, little-endian, row-major, no header");
  WriteFile(json, "height_png", plan.height_png, columns, rows, "16-bit grayscale PNG");
  WriteFile(json, "cells_png", plan.cells_png, plan.width_in_cells, plan.height_in_cells,
            "16-bit grayscale PNG: the bank texture number of each cell");
  WriteFile(json, "colors_png", plan.colors_png, plan.width_in_cells * plan.pixels_per_cell,
            plan.height_in_cells * plan.pixels_per_cell,
            "RGB PNG: the level's picture, box-filtered to " + std::to_string(plan.pixels_per_cell) + " x " +
                std::to_string(plan.pixels_per_cell) + " pixels a cell");
  WritePaddedCopy(json, "unity_r16", plan, plan.unity_r16, "16-bit unsigned, little-endian, row-major, no header",
                  "the grid has " + max_side + " samples a side; Unity's terrain takes at most 4097");
  WritePaddedCopy(json, "unreal_png", plan, plan.unreal_png, "16-bit grayscale PNG",
                  "the grid has " + max_side + " samples a side; Unreal's recommended sizes end at 8129");
  json.Close('}');

  json.Open("unity", '{');
  if (plan.unity_r16.side != 0) {
    // A side of n samples spans n - 1 spacings, so a 1025 copy is 102.4 units wide.
    const double side = Units(plan.unity_r16.side - 1);
    json.Text("file", FinalComponent(plan.unity_r16.name));
    json.Value("depth", "16");
    json.Value("resolution", Number(plan.unity_r16.side));
    json.Text("byte_order", "Windows");
    json.Value("flip_vertically", "false");
    json.Value("terrain_width", Number(side));
    json.Value("terrain_length", Number(side));
    json.Value("terrain_height", Number(height_range));
    json.Numbers("position", {Number(x0), Number(0.0), Number(z0)});
  } else {
    json.Value("file", "null");
  }
  json.Close('}');

  json.Open("unreal", '{');
  if (plan.unreal_png.side != 0) {
    json.Text("file", FinalComponent(plan.unreal_png.name));
    json.Value("resolution", Number(plan.unreal_png.side));
    json.Numbers("scale", {Number(CM_PER_SAMPLE), Number(CM_PER_SAMPLE), Number(UNREAL_Z_SCALE)});
    // The same start as x0 and z0, in centimetres: 1000 columns give -500 x 10 = -5000 cm, the
    // -50.0 of x0.
    json.Numbers("location_cm", {Number(-(columns / 2) * CM_PER_SAMPLE), Number(-(rows / 2) * CM_PER_SAMPLE),
                                 Number(UNREAL_Z_LOCATION_CM)});
    json.Text("axes", "X is the OBJ's x, Y its z, Z its y, in centimetres");
  } else {
    json.Value("file", "null");
  }
  json.Close('}');

  json.Open("godot", '{');
  json.Open("height_map_shape_3d", '{');
  json.Value("map_width", Number(columns));
  json.Value("map_depth", Number(rows));
  // This is value / VALUES_PER_UNIT units times SAMPLES_PER_UNIT, so heights are counted in sample
  // spacings like the shape's grid, and node_scale, which scales all three axes alike, turns them
  // back into units.
  json.Value("map_data_scale", Number(1.0 / (VALUES_PER_UNIT / SAMPLES_PER_UNIT)));
  json.Text("map_data", "value * map_data_scale for every sample of the .r16, in its order");
  json.Value("node_scale", Number(GRID_STEP));
  json.Numbers("node_position", {Number(-GRID_STEP / 2), Number(0.0), Number(-GRID_STEP / 2)});
  json.Close('}');
  json.Open("terrain3d", '{');
  json.Text("file", FinalComponent(plan.height_r16));
  json.Numbers("r16_size", {Number(columns), Number(rows)});
  json.Numbers("r16_range", {Number(0.0), Number(height_range)});
  json.Value("vertex_spacing", Number(GRID_STEP));
  json.Numbers("position", {Number(x0), Number(0.0), Number(z0)});
  json.Close('}');
  json.Close('}');

  std::string list = "[";
  // An empty list gives [].
  for (std::size_t t = 0; t < textures.size(); ++t) list += (t ? ", " : "") + std::to_string(textures[t]);
  json.Value("textures", list + "]");
  // Closes the root object opened at the start; every Open above is paired with a Close.
  json.Close('}');
  return json.Finish();
}

void WriteTerrainJson(const std::string& fname, const TTerrainPlan& plan, const std::vector<std::int32_t>& textures) {
  const std::string text = BuildTerrainJson(plan, textures);
  WriteWholeOutput(fname, text.data(), static_cast<std::int64_t>(text.size()));
}

}  // namespace vomesh
