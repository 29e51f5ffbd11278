/*
 * Builds the JSON text in one string: every value, key and opening bracket first calls Separate,
 * which decides on the comma. The stack has_member_ holds one flag per open object or array, and
 * after_key_ marks a key whose value is still to come. Open pushes a flag and Close pops it, so
 * each Begin call needs its matching End.
 */
#include "gltf/json_writer.hpp"

#include <charconv>

#include "services/number_format.hpp"

namespace vomesh {

// A value right after its key takes no comma. Outside any container nothing is separated.
// Otherwise every member but the first of the innermost open container gets a comma, e.g. [1,2]
// writes ',' only before 2.
void TJsonWriter::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_member_.empty()) return;
  if (has_member_.back()) text_ += ',';
  has_member_.back() = true;
}

void TJsonWriter::Open(char bracket) {
  Separate();
  text_ += bracket;
  has_member_.push_back(false);
}

void TJsonWriter::Close(char bracket) {
  // Only the closed container's flag goes. The parent's flag was already set when Open called
  // Separate, so the parent's next member gets its comma.
  has_member_.pop_back();
  text_ += bracket;
}

void TJsonWriter::Key(std::string_view name) {
  Separate();
  text_ += '"';
  text_ += name;
  text_ += "\":";
  after_key_ = true;
}

void TJsonWriter::Unsigned(std::uint64_t value) {
  Separate();
  char digits[UINT_TEXT_MAX];
  text_.append(digits, AppendUnsigned(digits, value));
}

void TJsonWriter::Signed(std::int64_t value) {
  Separate();
  if (value < 0) text_ += '-';
  char digits[UINT_TEXT_MAX];
  // The magnitude of the most negative value too, in unsigned arithmetic.
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  text_.append(digits, AppendUnsigned(digits, magnitude));
}

void TJsonWriter::Float(float value) {
  Separate();
  char text[32];
  // std::to_chars with no format writes the shortest text that reads back as the same value.
  const auto result = std::to_chars(text, text + sizeof text, value);
  text_.append(text, result.ptr);
}

void TJsonWriter::Double(double value) {
  Separate();
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  text_.append(text, result.ptr);
}

void TJsonWriter::String(std::string_view text) {
  Separate();
  text_ += '"';
  text_ += text;
  text_ += '"';
}

void TJsonWriter::Bool(bool value) {
  Separate();
  text_ += value ? "true" : "false";
}

void TJsonWriter::FloatsMember(std::string_view key, const float* values, int n) {
  Key(key);
  BeginArray();
  for (int i = 0; i < n; ++i) Float(values[i]);
  EndArray();
}

void TJsonWriter::SignedsMember(std::string_view key, const std::int64_t* values, int n) {
  Key(key);
  BeginArray();
  for (int i = 0; i < n; ++i) Signed(values[i]);
  EndArray();
}

void TJsonWriter::StringsMember(std::string_view key, const std::vector<std::string_view>& texts) {
  Key(key);
  BeginArray();
  for (std::string_view text : texts) String(text);
  EndArray();
}

}  // namespace vomesh
