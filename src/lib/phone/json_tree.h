#pragma once
// A JSON document as a tree that keeps every number as the text it was sent
// in, so that a coordinate goes on with the digits it came with. Parsed by
// Boost.JSON, within bounds fit for a phone's report.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::json_tree {

struct Member;

struct Node {
  enum class Kind { object, array, string, number, boolean, null };
  Kind kind = Kind::null;
  // A string's value, a number's text as sent ("51.5012300", "5.0E-4"),
  // "true" or "false".
  std::string text;
  std::vector<Member> members;  // an object's, in order
  std::vector<Node> items;      // an array's

  // An object's member of that name (the last, should it repeat), if this is
  // an object that has one.
  const Node* member(std::string_view name) const;
  bool is(Kind k) const { return kind == k; }
};

struct Member {
  std::string name;
  Node value;
};

// Deeper nesting, or more values, than this and the text is not taken for a
// report at all: a phone's report is a few levels deep and, for a batch of a
// thousand points, some tens of thousands of values.
inline constexpr std::size_t max_depth = 32;
inline constexpr std::size_t max_values = 200'000;

// The tree of `text`, or nothing when it is not one JSON value in strict JSON
// (UTF-8 included), or goes past the bounds above.
std::optional<Node> parse(std::string_view text);

}  // namespace tarnwick::json_tree
