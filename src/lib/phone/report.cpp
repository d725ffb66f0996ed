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
using Clock = std::chrono::system_clock;
using json_tree::Node;
using report_values::UtcTime;

class Incoming;

// One app's shape: how its request is recognised, and its reader.
struct Shape {
  std::string_view app;
  bool (*recognises)(const Incoming& request);
  Reading (*read)(const Incoming& request, Clock::time_point arrival);
};

// The recognisers and readers of the table below.
bool query_get(const Incoming&);
bool empty_json_post(const Incoming&);
bool empty_post(const Incoming&);
bool form_post(const Incoming&);
bool owntracks_json(const Incoming&);
bool overland_json(const Incoming&);
bool traccar_json(const Incoming&);
bool untyped_form_post(const Incoming&);
Reading position_in_query(const Incoming&, Clock::time_point);
Reading owntracks_cleared(const Incoming&, Clock::time_point);
Reading traccar_query(const Incoming&, Clock::time_point);
Reading traccar_form(const Incoming&, Clock::time_point);
Reading owntracks(const Incoming&, Clock::time_point);
Reading overland(const Incoming&, Clock::time_point);
Reading traccar_location(const Incoming&, Clock::time_point);
Reading position_in_body(const Incoming&, Clock::time_point);

// The tracking apps' shapes, in the order they are tried: the first that
// recognises a request reads it; one that none recognises is no report (a
// browser's visit, the companion app's document). A new app is a row here
// (its recogniser and reader below), a fixture under tests/data/reports and
// a row of the apps table in tests/lib/phone/report_test.cpp.
constexpr Shape shapes[] = {
    // OsmAnd's time is Unix milliseconds, GPSLogger's ISO 8601.
    {"OsmAnd, GPSLogger: a GET of the link", query_get, position_in_query},
    {"OwnTracks: a contact cleared", empty_json_post, owntracks_cleared},
    {"Traccar Client (legacy): an empty POST", empty_post, traccar_query},
    {"Traccar Client, PhoneTrack: a form", form_post, traccar_form},
    {"OwnTracks: JSON with a \"_type\"", owntracks_json, owntracks},
    {"Overland: JSON with a batch of \"locations\"", overland_json, overland},
    {"Traccar Client 9: JSON with a \"location\"", traccar_json, traccar_location},
    {"GPSLogger: a custom body, a form without its type", untyped_form_post, position_in_body},
};

// --- The request as the shapes look at it ---

// The media type of a Content-Type value, without its parameters or any
// white space.
std::string media_type(std::string_view content_type) {
  content_type = content_type.substr(0, content_type.find(';'));
  std::string type;
  for (char c : content_type)
    if (c != ' ' && c != '\t') type += c;
  return type;
}

bool starts_as_object(std::string_view body) {
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && body[first] == '{';
}

// A request, its media type, and its body's JSON tree, parsed when a shape
// first asks for it.
class Incoming {
 public:
  explicit Incoming(const http::Request& request)
      : message(request), type(media_type(request.content_type)) {}

  const http::Request& message;
  const std::string type;  // "" without one

  bool post() const { return message.method == "POST"; }
  // Media types are compared without regard to case (RFC 9110, 8.3.1).
  bool typed(std::string_view media) const { return ascii::iequals(type, media); }

  // A posted body's JSON object; nothing when it is none.
  const Node* object() const {
    if (!tree_) {
      tree_.emplace();
      if (post() && starts_as_object(message.body)) *tree_ = json_tree::parse(message.body);
    }
    return *tree_ && (*tree_)->is(Node::Kind::object) ? &**tree_ : nullptr;
  }

  // Whether the body's JSON object has a member `name` of `kind`.
  bool has(std::string_view name, Node::Kind kind) const {
    const Node* root = object();
    const Node* member = root ? root->member(name) : nullptr;
    return member && member->is(kind);
  }

 private:
  mutable std::optional<std::optional<Node>> tree_;
};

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

// --- A report's point, checked ---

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

Point checked(const Sent& sent, Clock::time_point arrival) {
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

// The position that "lat", "lon" and "timestamp" report; no report without
// either coordinate.
Reading position_fields(const Fields& fields, Clock::time_point arrival) {
  const std::string* lat = field(fields, "lat");
  const std::string* lon = field(fields, "lon");
  if (!lat && !lon) return of(Kind::not_report);
  if (!lat || !lon)
    return wrong(lat ? "the report has lat but no lon" : "the report has lon but no lat");
  Sent sent{*lat, *lon, std::nullopt};
  if (const std::string* time = field(fields, "timestamp")) sent.time = *time;
  return position_of(checked(sent, arrival), Answer::ok);
}

// Traccar Client's fields: a position, or a heartbeat ("id" and "timestamp"
// without one), which is a message.
Reading traccar_fields(const Fields& fields, Clock::time_point arrival) {
  const bool no_position = !field(fields, "lat") && !field(fields, "lon");
  if (no_position && field(fields, "id") && field(fields, "timestamp"))
    return of(Kind::no_position);
  return position_fields(fields, arrival);
}

// What a form or a query in `text` reports, read by `reader`.
Reading from_text(std::string_view text, Reading (*reader)(const Fields&, Clock::time_point),
                  Clock::time_point arrival) {
  const auto fields = fields_of(text);
  if (!fields) return of(Kind::not_report);
  return reader(*fields, arrival);
}

bool query_get(const Incoming& request) {
  // A HEAD changes nothing: it is answered as a GET of the notice.
  return request.message.method == "GET";
}

// OsmAnd and GPSLogger, with the position in the query of a GET.
Reading position_in_query(const Incoming& request, Clock::time_point arrival) {
  return from_text(request.message.query, position_fields, arrival);
}

bool empty_post(const Incoming& request) { return request.post() && request.message.body.empty(); }

// Traccar Client's older app posts nothing, its report in the query.
Reading traccar_query(const Incoming& request, Clock::time_point arrival) {
  return from_text(request.message.query, traccar_fields, arrival);
}

bool form_post(const Incoming& request) {
  return request.post() && request.typed("application/x-www-form-urlencoded");
}

Reading traccar_form(const Incoming& request, Clock::time_point arrival) {
  return from_text(request.message.body, traccar_fields, arrival);
}

// A form posted without its type, as GPSLogger's custom body may be; never
// markup (a document is no form) nor JSON.
bool untyped_form_post(const Incoming& request) {
  const std::string_view body = request.message.body;
  return request.post() && request.type.empty() && body.find('<') == std::string_view::npos &&
         !starts_as_object(body);
}

// Only a position: anything else such a body holds is no report.
Reading position_in_body(const Incoming& request, Clock::time_point arrival) {
  Reading reading = from_text(request.message.body, position_fields, arrival);
  if (reading.kind == Kind::position) return reading;
  return of(Kind::not_report);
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
                 Clock::time_point arrival) {
  const auto latitude = number(lat);
  const auto longitude = number(lon);
  if (!latitude) return {std::nullopt, {}, "the latitude is not a number"};
  if (!longitude) return {std::nullopt, {}, "the longitude is not a number"};
  return checked({*latitude, *longitude, time}, arrival);
}

bool empty_json_post(const Incoming& request) {
  return empty_post(request) && request.typed("application/json");
}

// OwnTracks clears a contact with a post of nothing, typed as JSON.
Reading owntracks_cleared(const Incoming&, Clock::time_point) {
  return of(Kind::no_position, Answer::owntracks);
}

bool owntracks_json(const Incoming& request) { return request.has("_type", Node::Kind::string); }

// {"_type":"location","lat":…,"lon":…,"tst":…}; any other _type is a message.
Reading owntracks(const Incoming& request, Clock::time_point arrival) {
  const Node& root = *request.object();
  if (root.member("_type")->text != "location") return of(Kind::no_position, Answer::owntracks);
  return position_of(json_point(root.member("lat"), root.member("lon"),
                                time_member(root.member("tst"), Node::Kind::number), arrival),
                     Answer::owntracks);
}

bool overland_json(const Incoming& request) { return request.has("locations", Node::Kind::array); }

// {"locations":[{"geometry":{"coordinates":[lon,lat]},"properties":{"timestamp":"…"}},…]}:
// the newest point of the batch, which need not be its last. A batch with a
// point that cannot be used is refused whole.
Reading overland(const Incoming& request, Clock::time_point arrival) {
  std::optional<Point> newest;
  for (const Node& feature : request.object()->member("locations")->items) {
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

bool traccar_json(const Incoming& request) { return request.has("location", Node::Kind::object); }

// {"location":{"timestamp":"…","coords":{"latitude":…,"longitude":…}}}
Reading traccar_location(const Incoming& request, Clock::time_point arrival) {
  const Node& location = *request.object()->member("location");
  const Node* coords = location.member("coords");
  return position_of(
      json_point(coords ? coords->member("latitude") : nullptr,
                 coords ? coords->member("longitude") : nullptr,
                 time_member(location.member("timestamp"), Node::Kind::string), arrival),
      Answer::ok);
}

}  // namespace

Reading read(const http::Request& request, Clock::time_point arrival) {
  const Incoming incoming(request);
  for (const Shape& shape : shapes)
    if (shape.recognises(incoming)) return shape.read(incoming, arrival);
  return of(Kind::not_report);
}

std::string_view answer_body(Answer answer) {
  return answer == Answer::owntracks ? "[]" : R"({"result":"ok"})";
}

}  // namespace tarnwick::report
