// The JSON writer: commas between members and elements at every depth,
// none after a key or before the first member, and numbers as text.
#include "gltf/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace vomesh {
namespace {

// Each case writes into a fresh writer and compares Text() with the whole expected string, so a
// comma or colon that is missing, doubled or misplaced at any depth fails that case by name.
TEST(JsonWriter, PlacesEverySeparatorItself) {
  struct TCase {
    const char* what;
    std::function<void(TJsonWriter&)> write;
    const char* text;
  };
  const TCase cases[] = {
      {"empty object",
       [](TJsonWriter& j) {
         j.BeginObject();
         j.EndObject();
       },
       "{}"},
      {"members",
       [](TJsonWriter& j) {
         j.BeginObject();
         j.Member("a", 1);
         j.Member("b", "x");
         // Key followed by a separate value call must come out as the same "key":value pair that
         // Member gives, with no comma after the key.
         j.Key("c");
         j.Bool(true);
         j.EndObject();
       },
       R"({"a":1,"b":"x","c":true})"},
      {"nested, empty containers between full ones",
       [](TJsonWriter& j) {
         j.BeginObject();
         j.Key("s");
         j.BeginArray();
         // An empty object followed by a full one: the closed empty object still counts as an
         // element, so a comma must come before the next one.
         j.BeginObject();
         j.EndObject();
         j.BeginObject();
         j.Key("n");
         j.BeginArray();
         j.Unsigned(0);
         j.EndArray();
         j.EndObject();
         j.EndArray();
         j.Member("t", 2);
         j.EndObject();
       },
       R"({"s":[{},{"n":[0]}],"t":2})"},
      {"number arrays",
       [](TJsonWriter& j) {
         const float floats[3] = {0.1f, -2.5f, 0};
         // The int64 minimum has no positive counterpart, so this checks that the most negative
         // value is written digit for digit.
         const std::int64_t signeds[3] = {-17290, 0, std::numeric_limits<std::int64_t>::min()};
         j.BeginObject();
         j.FloatsMember("f", floats, 3);
         j.SignedsMember("i", signeds, 3);
         j.EndObject();
       },
       R"({"f":[0.1,-2.5,0],"i":[-17290,0,-9223372036854775808]})"},
      {"strings",
       [](TJsonWriter& j) {
         j.BeginObject();
         j.StringsMember("e", {"A", "B"});
         // An empty list still gives [] and still takes a comma before its key.
         j.StringsMember("none", {});
         j.EndObject();
       },
       R"({"e":["A","B"],"none":[]})"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TJsonWriter json;
    c.write(json);
    EXPECT_EQ(json.Text(), c.text);
  }
}

}  // namespace
}  // namespace vomesh
