/*
 * Checks that companion_point() takes longitude, latitude and altitude from the first Point of a
 * KML document, and gives nothing when that Point does not hold exactly one plain tuple.
 */
#include "lib/track/companion_point.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::track {
namespace {

TEST(CompanionPoint, TheFirstPointsCoordinates) {
  struct Case {
    const char* document;
    const char* longitude;
    const char* latitude;
    const char* altitude;
  };
  // Values stay text as written: "13.4050" keeps its last zero, while the white space round the
  // tuple goes. A missing altitude is empty, not "0". PointStyle must not pass for a Point, and
  // the second Point is ignored.
  const Case cases[] = {
      {"<kml><Placemark><Point><coordinates>-0.5,51.25,0</coordinates></Point></Placemark></kml>",
       "-0.5", "51.25", "0"},
      {"<Point id=\"p\"><coordinates>\n  13.4050,52.5200\n</coordinates></Point>", "13.4050",
       "52.5200", ""},
      {"<kml:Point><kml:coordinates>1,2,3</kml:coordinates></kml:Point>", "1", "2", "3"},
      {"<Style><PointStyle/></Style><Point><coordinates>1,2</coordinates></Point>"
       "<Point><coordinates>3,4</coordinates></Point>",
       "1", "2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const auto found = companion_point(c.document);
    // ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->longitude, c.longitude);
    EXPECT_EQ(found->latitude, c.latitude);
    EXPECT_EQ(found->altitude, c.altitude);
  }
}

TEST(CompanionPoint, NoPositionWithoutOnePlainTuple) {
  // Coordinates outside the Point do not stand in for its own. Exponents, character references, a
  // trailing comma and a document cut short are refused rather than read in part.
  const char* const cases[] = {
      "",
      "<kml><Document><description>at noon</description></Document></kml>",
      "<Point></Point><LineString><coordinates>1,2</coordinates></LineString>",
      "<Point/><coordinates>1,2</coordinates>",
      "<Point><coordinates>1,2 3,4</coordinates></Point>",
      "<Point><coordinates>1</coordinates></Point>",
      "<Point><coordinates>1,2,</coordinates></Point>",
      "<Point><coordinates>1e2,2</coordinates></Point>",
      "<Point><coordinates>1,2",
      "<Point><coordinates>&#49;,2</coordinates></Point>",
      "<Point",
  };
  for (const char* document : cases) {
    SCOPED_TRACE(document);
    EXPECT_FALSE(companion_point(document));
  }
}

}  // namespace
}  // namespace tarnwick::track
