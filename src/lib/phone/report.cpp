#include "lib/phone/report.h"

#include <boost/url/parse_query.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/phone/json_tree.h"
#include "lib/phone/report_values.h"
#include "lib/text/ascii.h"

namespace tarnwick::report {
namespace {

using Kind = Reading::Kind;
using json_tree::Node;
using report_values::UtcTime;

Reading of(Kind kind, Answer answer = Answer::ok) {
  Reading reading;
  reading.kind = kind;
  reading.answer = answer;
  return reading;
}

Reading wrong(std::string why) {
  Reading reading = of(Kind::wrong);
  reading.wrong = std::move(why);
  return reading;
}

// The media type of a Content-Type value, without its parameters or any
// white space. Media types are compared without regard to case (RFC 9110,
// 8.3.1).
std::string media_type(std::string_view content_type) {
  content_type = content_type.substr(0, content_type.find(';'));
  std::string type;
  for (char c : content_type)
    if (c != ' ' && c != '\t') type += c;
  return type;
}

// A coordinate's text checked against its range, or why it cannot be used.
struct Coordinate {
  std::optional<std::string> text;
  std::string wrong;
};

Coordinate coordinate(std::string_view name, std::string_view sent, double limit) {
  auto plain = report_values::decimal(sent);
  if (!plain) return {std::nullopt, std::string(name) + " is not a decimal number"};
  const double value = report_values::value_of(*plain);
  if (value < -limit || value > limit)
    return {std::nullopt, std::string(name) + " is outside -" + std::to_string(int(limit)) +
                              " to " + std::to_string(int(limit))};
  return {std::move(plain), {}};
}

// One point of a report, before it is checked.
struct Sent {
  std::string_view latitude;
  std::string_view longitude;
  std::optional<std::string_view> time;  // none: the report carries no time
};

// A point checked: its position and the moment it was taken, or why not.
struct Point {
  std::optional<Position> position;
  report_values::Moment at;
  std::string wrong;
};

Point checked(const Sent& sent, std::chrono::system_clock::time_point arrival) {
  Coordinate lat = coordinate("the latitude", sent.latitude, 90);
  if (!lat.text) return {std::nullopt, {}, std::move(lat.wrong)};
  Coordinate lon = coordinate("the longitude", sent.longitude, 180);
  if (!lon.text) return {std::nullopt, {}, std::move(lon.wrong)};
  std::optional<UtcTime> time =
      sent.time ? report_values::any_time(*sent.time) : report_values::from_clock(arrival);
  if (!time) return {std::nullopt, {}, "the time cannot be read"};
  return {Position{std::move(*lat.text), std::move(*lon.text), std::move(time->date),
                   std::move(time->time)},
          time->at,
          {}};
}

Reading position_of(Point point, Answer answer) {
  if (!point.position) return wrong(std::move(point.wrong));
  Reading reading = of(Kind::position, answer);
  reading.position = std::move(*point.position);
  return reading;
}

// --- Forms and queries: Traccar Client, OsmAnd, PhoneTrack, GPSLogger ---

// The decoded names and values of a form or a query, or nothing when it is
// not well encoded.
using Fields = std::vector<std::pair<std::string, std::string>>;

std::optional<Fields> fields_of(std::string_view text) {
  // Boost.URL 1.81's parse_query reads its text up to a NUL, past the view's
  // end (and from a null view of none): it is given a terminated copy.
  const std::string terminated(text);
  auto parsed = boost::urls::parse_query(terminated);
  if (!parsed) return std::nullopt;
  const boost::urls::encoding_opts form(true);  // "+" is a space
  Fields fields;
  for (const auto& field : *parsed) {
    if (field.key.empty() && !field.has_value) continue;  // "a=1&&b=2"
    fields.emplace_back(field.key.decode(form), field.has_value ? field.value.decode(form) : "");
  }
  return fields;
}

const std::string* field(const Fields& fields, std::string_view name) {
  for (const auto& [key, value] : fields)
    if (key == name) return &value;
  return nullptr;
}

// What fields in which a position would be "lat" and "lon" report. A
// heartbeat (Traccar's "id" and "timestamp" with no position) counts as a
// message only where `heartbeats` says the request is one.
Reading from_fields(const Fields& fields, bool heartbeats,
                    std::chrono::system_clock::time_point arrival) {
  const std::string* lat = field(fields, "lat");
  const std::string* lon = field(fields, "lon");
  const std::string* time = field(fields, "timestamp");
  if (!lat && !lon) {
    if (heartbeats && field(fields, "id") && time) return of(Kind::no_position);
    return of(Kind::not_report);
  }
  if (!lat || !lon)
    return wrong(lat ? "the report has lat but no lon" : "the report has lon but no lat");
  Sent sent{*lat, *lon, std::nullopt};
  if (time) sent.time = *time;
  return position_of(checked(sent, arrival), Answer::ok);
}

Reading from_text(std::string_view text, bool heartbeats,
                  std::chrono::system_clock::time_point arrival) {
  const auto fields = fields_of(text);
  if (!fields) return of(Kind::not_report);
  return from_fields(*fields, heartbeats, arrival);
}

// --- JSON: OwnTracks, Overland, Traccar Client 9 ---

// A member that must be a number, as its text; nothing when it is missing or
// of another kind.
std::optional<std::string_view> number(const Node* node) {
  if (!node || !node->is(Node::Kind::number)) return std::nullopt;
  return node->text;
}

// A member that holds a time: nothing when the report has none, and "" (a
// time that cannot be read) when it is there but of the wrong kind.
std::optional<std::string_view> time_member(const Node* node, Node::Kind kind) {
  if (!node || node->is(Node::Kind::null)) return std::nullopt;
  if (!node->is(kind)) return std::string_view();
  return node->text;
}

// A JSON point whose coordinates must be numbers, and its time.
Point json_point(const Node* lat, const Node* lon, std::optional<std::string_view> time,
                 std::chrono::system_clock::time_point arrival) {
  const auto latitude = number(lat);
  const auto longitude = number(lon);
  if (!latitude) return {std::nullopt, {}, "the latitude is not a number"};
  if (!longitude) return {std::nullopt, {}, "the longitude is not a number"};
  return checked({*latitude, *longitude, time}, arrival);
}

// {"_type":"location","lat":…,"lon":…,"tst":…}; any other _type is a message.
Reading owntracks(const Node& root, std::chrono::system_clock::time_point arrival) {
  if (root.member("_type")->text != "location") return of(Kind::no_position, Answer::owntracks);
  return position_of(json_point(root.member("lat"), root.member("lon"),
                                time_member(root.member("tst"), Node::Kind::number), arrival),
                     Answer::owntracks);
}

// {"location":{"timestamp":"…","coords":{"latitude":…,"longitude":…}}}
Reading traccar(const Node& location, std::chrono::system_clock::time_point arrival) {
  const Node* coords = location.member("coords");
  return position_of(
      json_point(coords ? coords->member("latitude") : nullptr,
                 coords ? coords->member("longitude") : nullptr,
                 time_member(location.member("timestamp"), Node::Kind::string), arrival),
      Answer::ok);
}

// {"locations":[{"geometry":{"coordinates":[lon,lat]},"properties":{"timestamp":"…"}},…]}:
// the newest point of the batch, which need not be its last. A batch with a
// point that cannot be used is refused whole.
Reading overland(const Node& locations, std::chrono::system_clock::time_point arrival) {
  std::optional<Point> newest;
  for (const Node& feature : locations.items) {
    const Node* geometry = feature.member("geometry");
    const Node* coordinates = geometry ? geometry->member("coordinates") : nullptr;
    if (!coordinates || !coordinates->is(Node::Kind::array) || coordinates->items.size() < 2)
      return wrong("a point has no coordinates");
    const Node* properties = feature.member("properties");
    Point point = json_point(
        &coordinates->items[1], &coordinates->items[0],
        time_member(properties ? properties->member("timestamp") : nullptr, Node::Kind::string),
        arrival);
    if (!point.position) return wrong(std::move(point.wrong));
    if (!newest || point.at >= newest->at) newest = std::move(point);
  }
  if (!newest) return of(Kind::no_position);
  return position_of(std::move(*newest), Answer::ok);
}

Reading from_json(std::string_view body, std::chrono::system_clock::time_point arrival) {
  const auto root = json_tree::parse(body);
  if (!root || !root->is(Node::Kind::object)) return of(Kind::not_report);
  if (const Node* type = root->member("_type"); type && type->is(Node::Kind::string))
    return owntracks(*root, arrival);
  if (const Node* batch = root->member("locations"); batch && batch->is(Node::Kind::array))
    return overland(*batch, arrival);
  if (const Node* location = root->member("location"); location && location->is(Node::Kind::object))
    return traccar(*location, arrival);
  return of(Kind::not_report);
}

bool starts_as_object(std::string_view body) {
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && body[first] == '{';
}

}  // namespace

Reading read(const http::Request& request, std::chrono::system_clock::time_point arrival) {
  // OsmAnd's, GPSLogger's: a GET of the link with the position in its query.
  // (A HEAD changes nothing: it is answered as a GET of the notice.)
  if (request.method == "GET") return from_text(request.query, false, arrival);
  if (request.method != "POST") return of(Kind::not_report);
  const std::string type = media_type(request.content_type);
  if (request.body.empty()) {
    // OwnTracks clears a contact with a post of nothing, typed as JSON.
    if (ascii::iequals(type, "application/json")) return of(Kind::no_position, Answer::owntracks);
    // Traccar Client's older app posts nothing, its report in the query.
    return from_text(request.query, true, arrival);
  }
  if (ascii::iequals(type, "application/x-www-form-urlencoded"))
    return from_text(request.body, true, arrival);
  if (starts_as_object(request.body)) return from_json(request.body, arrival);
  // A form posted without its type, as GPSLogger's custom body may be: only
  // one that holds a position, and never markup (a document is no form).
  if (type.empty() && request.body.find('<') == std::string_view::npos) {
    Reading reading = from_text(request.body, false, arrival);
    if (reading.kind == Kind::position) return reading;
  }
  return of(Kind::not_report);
}

std::string_view answer_body(Answer answer) {
  return answer == Answer::owntracks ? "[]" : R"({"result":"ok"})";
}

}  // namespace tarnwick::report
