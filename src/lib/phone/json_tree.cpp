#include "lib/phone/json_tree.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/parse_options.hpp>
#include <utility>

namespace tarnwick::json_tree {
namespace {

namespace json = boost::json;
using json::string_view;
// Boost.JSON's handlers take Boost.System's error code; Boost.JSON's own alias
// for it is gone from 1.92.
using error_code = boost::system::error_code;

// Builds the tree as Boost.JSON's parser reports what it reads. Each handler
// returns false, with an error set, to stop the parse.
class Builder {
 public:
  static constexpr std::size_t max_object_size = max_values;
  static constexpr std::size_t max_array_size = max_values;
  static constexpr std::size_t max_key_size = 1 << 20;
  static constexpr std::size_t max_string_size = 16 << 20;

  std::optional<Node> result;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code& ec) { return open(Node::Kind::object, ec); }
  bool on_object_end(std::size_t, error_code&) { return close(); }
  bool on_array_begin(error_code& ec) { return open(Node::Kind::array, ec); }
  bool on_array_end(std::size_t, error_code&) { return close(); }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    return scalar(Node::Kind::string, s, ec);
  }
  bool on_number_part(string_view s, error_code&) {
    part_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, string_view s, error_code& ec) {
    return scalar(Node::Kind::number, s, ec);
  }
  bool on_uint64(std::uint64_t, string_view s, error_code& ec) {
    return scalar(Node::Kind::number, s, ec);
  }
  bool on_double(double, string_view s, error_code& ec) {
    return scalar(Node::Kind::number, s, ec);
  }
  bool on_bool(bool b, error_code& ec) {
    return scalar(Node::Kind::boolean, b ? "true" : "false", ec);
  }
  bool on_null(error_code& ec) { return scalar(Node::Kind::null, {}, ec); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  bool count(error_code& ec) {
    if (++values_ <= max_values) return true;
    ec = json::error::object_too_large;
    return false;
  }

  // The node at the open container's end: a new member, or a new item.
  Node& place(Node node) {
    if (open_.empty()) return *(result = std::move(node));
    Node& parent = *open_.back();
    if (parent.is(Node::Kind::array)) return parent.items.emplace_back(std::move(node));
    Node& placed = parent.members.emplace_back(Member{std::move(key_), std::move(node)}).value;
    key_.clear();
    return placed;
  }

  bool open(Node::Kind kind, error_code& ec) {
    if (!count(ec)) return false;
    Node node;
    node.kind = kind;
    open_.push_back(&place(std::move(node)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool scalar(Node::Kind kind, string_view last, error_code& ec) {
    if (!count(ec)) return false;
    Node node;
    node.kind = kind;
    node.text = std::move(part_);
    node.text.append(last.data(), last.size());
    part_.clear();
    place(std::move(node));
    return true;
  }

  // The containers being filled, outermost first. Each points into its
  // parent's vector, whose growth is over by the time the child is placed:
  // a parent's vectors grow only while it is the innermost open container.
  std::vector<Node*> open_;
  std::string key_;   // the key of the member whose value comes next
  std::string part_;  // a string's or a number's text so far
  std::size_t values_ = 0;
};

}  // namespace

const Node* Node::member(std::string_view name) const {
  const Node* found = nullptr;
  for (const Member& each : members)
    if (each.name == name) found = &each.value;
  return found;
}

std::optional<Node> parse(std::string_view text) {
  json::parse_options options;
  options.max_depth = max_depth;
  json::basic_parser<Builder> parser(options);
  error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || used != text.size()) return std::nullopt;
  return std::move(parser.handler().result);
}

}  // namespace tarnwick::json_tree
