// A JSON text written front to back, with no white space: objects, arrays,
// keys and values, the commas between them placed by the writer itself,
// which knows whether the object or array open last already has a member.
// Strings are written as given: every text that goes through it is the
// program's own, with nothing that needs escaping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vomesh {

class TJsonWriter {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The key of the next member of the open object; its value follows.
  void Key(std::string_view name);

  // Counts, offsets, indices and codes.
  void Unsigned(std::uint64_t value);
  // Whole numbers that may be negative, such as quantized bounds.
  void Signed(std::int64_t value);
  // The shortest decimal text that reads back as the same float, so that a
  // reader's bounds match the data exactly.
  void Float(float value);
  // The shortest decimal text that reads back as the same double.
  void Double(double value);
  void String(std::string_view text);
  void Bool(bool value);

  // Members of the open object in one call each: "key":value.
  void Member(std::string_view key, std::uint64_t value) {
    Key(key);
    Unsigned(value);
  }
  void Member(std::string_view key, std::string_view text) {
    Key(key);
    String(text);
  }
  void DoubleMember(std::string_view key, double value) {
    Key(key);
    Double(value);
  }
  // "key":[v0,v1,...].
  void FloatsMember(std::string_view key, const float* values, int n);
  void SignedsMember(std::string_view key, const std::int64_t* values, int n);
  void StringsMember(std::string_view key, const std::vector<std::string_view>& texts);

  // The text written so far.
  const std::string& Text() const { return text_; }

 private:
  // The comma that goes in front of the next member or element, if any.
  void Separate();
  void Open(char bracket);
  void Close(char bracket);

  std::string text_;
  std::vector<bool> has_member_;  // per open object or array
  bool after_key_ = false;
};

}  // namespace vomesh
