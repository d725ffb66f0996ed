/*
 * Checks the documents that the content namespace builds and the current one it hands out. A
 * position document is cut into its coordinates, its description and the text around them, so that
 * the golden file settles the surrounding text for every fix while a table supplies the values. A
 * recorded receiver stream, read up to its first fix, must give the golden file itself. The tests
 * of the current document share state outside any object, so the one that expects the placeholder
 * has to run before anything is replaced.
 */
#include "lib/documents/content.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "lib/receiver/nmea.h"
#include "support/golden.h"

namespace content = tarnwick::content;

namespace {

TEST(Placeholder, IsTheWaitingDocumentByteForByte) {
  EXPECT_EQ(content::placeholder(), tarnwick::testing::golden("placeholder.kml"));
}

// A position document cut where a fix's values go: the text of its one
// <coordinates> and its one <description>, and the rest with both left empty.
struct Cut {
  std::string coordinates, description, rest;
};

Cut cut(std::string document) {
  Cut out;
  for (auto [element, text] :
       {std::pair{"coordinates", &out.coordinates}, std::pair{"description", &out.description}}) {
    const std::string open = "<" + std::string(element) + ">";
    const std::size_t start = document.find(open);
    const std::size_t end = document.find("</" + std::string(element) + ">");
    // A missing tag, or an end tag ahead of its start tag, gives up the whole cut, including a
    // value already taken out, so an empty rest is the sign of failure.
    if (start == std::string::npos || end == std::string::npos || end < start) return {};
    *text = document.substr(start + open.size(), end - start - open.size());
    // Only the bytes between the tags go. The tags stay in the rest, and the second element is
    // looked for in the shortened text.
    document.erase(start + open.size(), text->size());
  }
  out.rest = std::move(document);
  return out;
}

// The golden file is the document of one fix; any other fix changes only the
// coordinates and the description.
TEST(PositionDocument, PutsLongitudeFirstAndKeepsTheValuesAsGiven) {
  const std::string rest = cut(tarnwick::testing::golden("position.kml")).rest;
  // Without this check, two documents that both failed to cut would have equal, empty rests.
  ASSERT_FALSE(rest.empty());
  struct Case {
    const char *lat, *lon, *date, *time, *coordinates, *description;
  } cases[] = {
      {"51.00000", "-0.50000", "2026-12-16", "12:00:00", "-0.50000,51.00000,0",
       "2026-12-16 12:00:00 UTC"},  // west
      {"-33.8688500", "151.2093000", "2026-01-02", "23:59:59.50", "151.2093000,-33.8688500,0",
       "2026-01-02 23:59:59.50 UTC"},  // south, east
      {"48.1173001666", "11.5166666666", "1999-07-04", "00:00:00", "11.5166666666,48.1173001666,0",
       "1999-07-04 00:00:00 UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coordinates);
    const Cut got =
        cut(content::position_document(tarnwick::Position{c.lat, c.lon, c.date, c.time}));
    EXPECT_EQ(got.coordinates, c.coordinates);
    EXPECT_EQ(got.description, c.description);
    EXPECT_EQ(got.rest, rest);
  }
}

// The receiver's first fix, 2024-05-17 09:59:59.00 UTC at 51.5129003 N 0.0872652 W.
TEST(PositionDocument, OfTheRecordedReceiversFirstFixIsTheGoldenFile) {
  const std::string recorded = tarnwick::testing::golden("receiver.nmea");
  std::optional<tarnwick::nmea::Sentence> fix;
  for (std::size_t at = 0; !fix && at < recorded.size();) {
    const std::size_t end = recorded.find('\n', at);
    // The text stops at the first CR or LF, so a CRLF leaves no stray CR for the parser. On a last
    // line without an ending, the count is larger than what remains and substr takes just the
    // rest.
    auto sentence = tarnwick::nmea::parse_sentence(
        std::string_view(recorded).substr(at, recorded.find_first_of("\r\n", at) - at));
    if (sentence && sentence->type == "RMC" && sentence->latitude) fix = sentence;
    at = end == std::string::npos ? recorded.size() : end + 1;
  }
  ASSERT_TRUE(fix);
  EXPECT_EQ(content::position_document(
                tarnwick::Position{*fix->latitude, *fix->longitude, *fix->date, *fix->time}),
            tarnwick::testing::golden("position.kml"));
}

TEST(Current, StartsAsThePlaceholderAndIsReplacedWhole) {
  EXPECT_EQ(*content::take(), content::placeholder());
  const auto before = content::take();
  content::replace(std::string("<kml>new</kml>"));
  EXPECT_EQ(*content::take(), "<kml>new</kml>");
  EXPECT_EQ(*before, content::placeholder()) << "a taken document never changes under its reader";
  content::replace(std::string());
  EXPECT_EQ(*content::take(), "");
}

TEST(Current, ConcurrentReadersSeeOnlyWholeDocuments) {
  // Every document is one letter repeated; a torn read would mix letters or lengths.
  std::vector<std::string> documents;
  // Lengths run from 1000 for a to 3331 for h (1000 + 7 * 333), so no two documents agree in
  // letter or length.
  for (char c = 'a'; c <= 'h'; ++c) documents.emplace_back(1000 + (c - 'a') * 333, c);
  const std::set<std::string> installed(documents.begin(), documents.end());
  // Readers must start on a member of the set: what an earlier test left as current would count as
  // bad.
  content::replace(documents[0]);

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < 5000; ++i) content::replace(documents[(i + w) % documents.size()]);
    });
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&] {
      while (!stop.load()) {
        const auto doc = content::take();
        if (!installed.count(*doc)) ++bad;
      }
    });
  threads[0].join();
  threads[1].join();
  // The writers are joined before this and the readers after it. Readers loop until stop is set,
  // so joining them first would wait forever.
  stop = true;
  threads[2].join();
  threads[3].join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
