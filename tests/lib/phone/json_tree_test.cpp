#include "lib/phone/json_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

using json_tree::Node;

TEST(JsonTree, KeepsNumbersAsTheirTextAndMembersInOrder) {
  const auto tree =
      json_tree::parse(R"( {"lat":51.5012300,"lon":-1.0E-5,"n":[1,true,null,"a\u00e9"],"lat":2} )");
  ASSERT_TRUE(tree);
  ASSERT_TRUE(tree->is(Node::Kind::object));
  ASSERT_EQ(tree->members.size(), 4u);
  EXPECT_EQ(tree->members[0].value.text, "51.5012300");
  EXPECT_EQ(tree->member("lon")->text, "-1.0E-5");
  EXPECT_EQ(tree->member("lat")->text, "2");  // a repeated name: the last
  const Node& items = *tree->member("n");
  ASSERT_EQ(items.items.size(), 4u);
  EXPECT_TRUE(items.items[0].is(Node::Kind::number));
  EXPECT_EQ(items.items[1].text, "true");
  EXPECT_TRUE(items.items[2].is(Node::Kind::null));
  EXPECT_EQ(items.items[3].text, "a\xc3\xa9");
  EXPECT_EQ(tree->member("missing"), nullptr);
}

TEST(JsonTree, RefusesWhatIsNotOneStrictValueWithinBounds) {
  std::string deep(json_tree::max_depth + 1, '[');
  deep += std::string(json_tree::max_depth + 1, ']');
  std::string shallow(json_tree::max_depth, '[');
  shallow += std::string(json_tree::max_depth, ']');
  std::string many = "[";
  for (std::size_t i = 0; i < json_tree::max_values; ++i) many += "0,";
  many += "0]";
  // `total` values, the outer array and two inner ones among them, in arrays
  // that each hold fewer items than any one array may: only the bound on all
  // the values stops it (as it stops a 16 MiB post of numbers).
  auto spread = [](std::size_t total) {
    const std::size_t numbers = total - 3;
    std::string text = "[[";
    for (std::size_t i = 0; i < numbers; ++i) text += i == numbers / 2 ? "0],[" : "0,";
    text.back() = ']';
    return text + "]";
  };
  const struct {
    std::string text;
    bool parsed;
  } cases[] = {
      {"{}", true},
      {"[]", true},
      {shallow, true},
      {deep, false},
      {many, false},
      {"", false},
      {"{", false},
      {"{} {}", false},
      {"{\"a\":1,}", false},
      {"NaN", false},
      {"\"\xff\"", false},
      {"// c\n{}", false},
      {spread(json_tree::max_values), true},
      {spread(json_tree::max_values + 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(json_tree::parse(c.text).has_value(), c.parsed);
  }
}

}  // namespace
}  // namespace tarnwick
