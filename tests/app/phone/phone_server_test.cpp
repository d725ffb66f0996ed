/*
 * Runs a phone endpoint and a feed on ports of their own in one process and follows documents from
 * a phone's request into the shared content store, out through the feed and onto the pairing
 * window's label. The store is up to date once a post is answered, but the label changes only when
 * the test's thread delivers Qt events. Checks on the label therefore pump the event queue first,
 * while checks on the feed can follow the answer directly. Requests go through a simple client, a
 * kept connection or a raw socket, depending on how much control over the bytes a test needs.
 */
#include "app/phone/phone_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "app/feed/local_server.h"
#include "app/windows/intercom.h"
#include "app/windows/window.h"
#include "lib/documents/content.h"
#include "lib/documents/kml_text.h"
#include "lib/http/listen_address.h"
#include "lib/phone/phone_endpoint.h"
#include "support/app_report.h"
#include "support/error_box.h"
#include "support/golden.h"
#include "support/http_client.h"
#include "support/phone.h"
#include "support/process_events_until.h"
#include "support/qt_application.h"
#include "support/raw_socket.h"
#include "support/test_server.h"

namespace tarnwick::phone_server {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::document_saying;
using testing::request;

// --- The endpoint beside a feed, with the pairing window -------------------------

const std::string& endpoint_address = testing::phone_address;
const std::string& token = testing::phone_token;
const std::string route = "/" + token;

// The application and the error channel, from before the first test on.
class Application : public ::testing::Environment {
 public:
  void SetUp() override {
    testing::qt_application();
    install_error_channel();
  }
};
// gtest takes ownership of the environment and deletes it. Registering it while statics are
// initialised gets it in before the tests are run.
const auto* const application = ::testing::AddGlobalTestEnvironment(new Application);

// gtest builds a new fixture for each test, so both servers, being members, start afresh before
// SetUp runs. The content store belongs to the process and outlives the fixture, which is why
// SetUp puts the placeholder back.
class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    content::replace(content::placeholder());
    window = build_window(make_link(endpoint_address, token));
    window->show();
    updated = window->findChild<QLabel*>("updated");
    ASSERT_NE(updated, nullptr);
  }

  void TearDown() override {
    endpoint.reset();  // no POST reaches the window's channel after this
    delete window;
  }

  std::optional<testing::Reply> send(std::string_view method, std::string_view path,
                                     std::string_view body = {}) {
    return request(endpoint->port(), method, path, with_port(endpoint_address), body,
                   endpoint_address);
  }

  std::optional<testing::Reply> post(std::string_view body) { return send("POST", route, body); }

  // Reads the document back over HTTP instead of from the store, so a check on it covers the feed
  // as well. A missing answer becomes a text that equals no document here, and the comparison
  // fails with a readable message.
  std::string served() {
    auto reply = request(feed.port(), "GET", "/tarnwick.kml");
    return reply ? reply->body : "(no answer from the feed)";
  }

  // Delivers the window's events until the label shows `text`, or a few seconds
  // pass, and then whatever else is queued; the label's text then.
  QString label_when(const QString& text) {
    testing::process_events_until([&] { return updated->text() == text; }, 5s);
    // The wait above stops at the first match. This pass lets messages still in the queue have
    // their effect, so a right text that a later message replaces is not taken for the final one.
    QCoreApplication::processEvents();
    return updated->text();
  }

  testing::ServerThread feed{local_server::make_router(), local_server::limits()};
  // Held by pointer so that TearDown can stop it ahead of the window; the feed, a plain member,
  // runs until the fixture itself is destroyed.
  std::unique_ptr<testing::ServerThread> endpoint = std::make_unique<testing::ServerThread>(
      make_router(token), phone_endpoint::limits(), endpoint_address);
  QWidget* window = nullptr;
  QLabel* updated = nullptr;
};

TEST_F(Endpoint, PhoneDocumentIsServedByteForByteAndItsDescriptionShown) {
  EXPECT_EQ(updated->text(), "Waiting for location");
  const std::string body = document_saying("at noon");
  auto reply = post(body);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->body, "Tarnwick");
  // The feed is checked right after the answer, without waiting: the document has to be in place
  // by the time the phone reads its 200. The label needs the event loop and is awaited separately.
  EXPECT_EQ(served(), body);
  EXPECT_EQ(label_when("Last updated: at noon"), "Last updated: at noon");
}

TEST_F(Endpoint, MarkupAndEntitiesInTheDescriptionAreShownAsText) {
  ASSERT_EQ(post(document_saying("<b>Tom</b> &amp; Jerry"))->status, 200u);
  const QString expected = "Last updated: <b>Tom</b> &amp; Jerry";
  EXPECT_EQ(label_when(expected), expected);
  // A QLabel left at its default, AutoText, could take such a string for rich text and hide the
  // tags.
  EXPECT_EQ(updated->textFormat(), Qt::PlainText);
}

// The 500 does not undo the installation: the feed goes on to serve the refused body, even the
// empty one, while the window hears nothing of it.
TEST_F(Endpoint, ABodyWithoutADescriptionIsServedButAnswered500WithAReport) {
  // In the second case the byte E9 opens a three-byte UTF-8 sequence, but no continuation bytes
  // follow it.
  const struct {
    const char* what;
    std::string body;
    const char* reason;
  } cases[] = {
      {"empty body", "", "no <description>"},
      {"not UTF-8", document_saying("caf\xe9"), "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto reply = post(c.body);
    const std::string report = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, 500u) << c.what;
    EXPECT_EQ(served(), c.body) << c.what;
    EXPECT_NE(report.find(c.reason), std::string::npos) << c.what << ": " << report;
    EXPECT_EQ(report.find(token), std::string::npos) << c.what << ": the report holds the token";
  }
  // Without this a message wrongly sent would still sit in the queue, and the check below would
  // pass unnoticed.
  QCoreApplication::processEvents();
  EXPECT_EQ(updated->text(), "Waiting for location") << "no message for a refused body";
}

TEST_F(Endpoint, TwoQuickPostsLeaveTheSecond) {
  Connection connection(endpoint->port(), endpoint_address);
  const std::string first = document_saying("first"), second = document_saying("second");
  // Both requests are written before either answer is read, so the second may already be waiting
  // while the first is handled. HTTP/1.1 answers a connection's requests in order, so the second
  // document must be the one that stays.
  for (const std::string* body : {&first, &second})
    connection.send("POST " + route + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                    std::to_string(body->size()) + "\r\n\r\n" + *body);
  for (int i = 0; i < 2; ++i) {
    auto reply = connection.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
  }
  EXPECT_EQ(served(), second);
  EXPECT_EQ(label_when("Last updated: second"), "Last updated: second");
}

// Each tracking app's report, as the app sends it: the position served as a
// receiver's fix is, the window told, and the app answered as it needs.
TEST_F(Endpoint, EachAppsReportBecomesThePositionAndGetsItsAnswer) {
  const Position westminster{"51.5007292", "-0.1246254", "2025-12-17", "17:02:00"};
  const Position sydney{"-33.8567844", "151.2152967", "2025-12-17", "17:02:00.000"};
  const Position san_francisco{"37.7750216", "-122.4183318", "2025-12-17", "17:05:00"};
  const Position berlin{"52.5162746", "13.3777041", "2025-12-17", "17:02:00"};
  const Position paris{"48.8583701", "2.2944813", "2025-12-17", "17:02:00.123"};
  const std::string ok = R"({"result":"ok"})";
  const struct {
    const char* fixture;
    std::optional<Position> position;  // none: the document stays as it was
    const char* answer;
  } apps[] = {
      {"traccar-client-10", westminster, ok.c_str()},
      {"traccar-client-10-heartbeat", std::nullopt, ok.c_str()},
      {"traccar-client-9", sydney, ok.c_str()},
      {"overland", san_francisco, ok.c_str()},
      {"owntracks-location", berlin, "[]"},
      {"owntracks-status", std::nullopt, "[]"},
      {"owntracks-cleared", std::nullopt, "[]"},
      {"osmand", paris, ok.c_str()},
  };
  for (const auto& app : apps) {
    SCOPED_TRACE(app.fixture);
    // Each case starts from what the one before it left. The heartbeat, for example, comes after
    // the first report, so the feed must still hold the Westminster position, not the placeholder.
    const std::string before = served();
    const QString shown_before = updated->text();
    Connection phone(endpoint->port(), endpoint_address);
    phone.send(testing::AppReport(app.fixture, route).bytes());
    const auto reply = phone.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->header("content-type"), "application/json");
    EXPECT_EQ(reply->body, app.answer);
    if (!app.position) {
      QCoreApplication::processEvents();
      EXPECT_EQ(served(), before);
      EXPECT_EQ(updated->text(), shown_before);
      continue;
    }
    // The expected document and label text are built from the position in the table, so a field
    // misread from the report shows up here, while the layout of the document is not pinned down.
    EXPECT_EQ(served(), content::position_document(*app.position));
    const QString shown =
        QString::fromStdString("Last updated: " + content::fix_description(*app.position));
    EXPECT_EQ(label_when(shown), shown);
  }
}

TEST_F(Endpoint, AReportWithAWrongPositionIsRefusedAndChangesNothing) {
  const struct {
    const char* method;
    std::string path;
    const char* type;
    const char* body;
    const char* reason;
  } cases[] = {
      {"GET", route + "?lat=91&lon=0", "", "", "the latitude is outside -90 to 90\n"},
      {"POST", route, "application/x-www-form-urlencoded", "id=1&lat=1&lon=x",
       "the longitude is not a decimal number\n"},
      {"POST", route, "application/json", R"({"_type":"location","lat":1,"lon":2,"tst":"now"})",
       "the time cannot be read\n"},
  };
  // Each case has one bad field: latitude 91 is just past the limit of 90, the longitude x is no
  // number, and the time is a word. The reason is compared as the whole body, final newline
  // included.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Connection phone(endpoint->port(), endpoint_address);
    std::string sent = std::string(c.method) + " " + c.path +
                       " HTTP/1.1\r\nHost: " + with_port(endpoint_address) + "\r\n";
    // An empty type means that no Content-Type header is sent at all.
    if (*c.type) sent += std::string("Content-Type: ") + c.type + "\r\n";
    // The length is sent for the GET too, whose empty body gives 0.
    sent +=
        "Content-Length: " + std::to_string(std::string_view(c.body).size()) + "\r\n\r\n" + c.body;
    phone.send(sent);
    const auto reply = phone.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400u);
    EXPECT_EQ(reply->body, c.reason);
  }
  // One pass after the loop is enough for all three cases, since a message from an earlier one
  // would still be queued or already shown.
  QCoreApplication::processEvents();
  EXPECT_EQ(served(), content::placeholder());
  EXPECT_EQ(updated->text(), "Waiting for location");
}

// Calls `seen` as each custom event reaches `target`, before the filters
// installed on it earlier (the window's channel delivers through one).
class CustomEvents : public QObject {
 public:
  CustomEvents(QObject* target, std::function<void()> seen) : seen_(std::move(seen)) {
    // Qt calls the filter installed last first, so this object has to be created after the
    // window's own filter is in place.
    target->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() >= QEvent::User && event->type() <= QEvent::MaxUser) seen_();
    // False passes the event on; true would swallow it, and the window would never update its
    // label.
    return false;
  }

 private:
  std::function<void()> seen_;
};

// The channel's event for "Updated" finds the new body in place as it reaches
// the window, even one that takes a while to copy into place.
TEST_F(Endpoint, TheBodyIsInPlaceWhenUpdatedIsDelivered) {
  std::string body = document_saying("in place");
  body.append(8 * 1024 * 1024, ' ');
  // Needs no lock: Qt runs event filters on the thread of the watched object, here the test's own
  // thread, which is also the one that reads the vector.
  std::vector<bool> in_place;
  const CustomEvents watch(window, [&] { in_place.push_back(*content::take() == body); });
  std::atomic<bool> answered{false};
  // post blocks until the answer arrives, so it gets a thread of its own and leaves this one free
  // to deliver events while the large body is still on its way.
  std::thread phone([&] {
    auto reply = post(body);
    answered = reply && reply->status == 200;
  });
  EXPECT_TRUE(testing::process_events_until(
      [&] { return updated->text() == "Last updated: in place"; }, 20s));
  phone.join();
  EXPECT_TRUE(answered);
  // One post must give one custom event. The assertion also guards the index below.
  ASSERT_EQ(in_place.size(), 1u);
  EXPECT_TRUE(in_place[0]) << "the message came before its document";
}

TEST_F(Endpoint, BrowserGetsTheNoticeAndTheDocumentStays) {
  auto reply = send("GET", route);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(reply->body, testing::golden("phone_notice.html"));
  EXPECT_EQ(reply->header("content-type"), "text/html; charset=utf-8");
  // The query is not part of the path that is compared, so this still counts as the token's path.
  // HEAD must announce the length that GET would send, yet carry no body.
  auto head = send("HEAD", route + "?from=browser");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200u);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->header("content-length"), std::to_string(reply->body.size()));
  EXPECT_EQ(served(), content::placeholder());
}

TEST_F(Endpoint, OnlyTheTokenPathIsAnswered) {
  std::string one_off = route;
  // Picks a last character sure to differ from the present one: A becomes B, and anything else
  // becomes A.
  one_off.back() = one_off.back() == 'A' ? 'B' : 'A';
  // Near misses around the right path: one character changed, one too many, a prefix of 20
  // characters counting the slash, and a trailing slash. The feed's own path must not work on this
  // port either.
  for (const std::string& path : {std::string("/"), one_off, route + "x", route.substr(0, 20),
                                  route + "/", std::string("/tarnwick.kml")}) {
    for (const char* method : {"GET", "POST"}) {
      auto reply = send(method, path, document_saying("intruder"));
      ASSERT_TRUE(reply) << path;
      EXPECT_EQ(reply->status, 404u) << method << " " << path;
    }
  }
  // On the right path it is the method that is refused, with 405; the wrong paths above gave 404
  // for GET and POST alike.
  auto put = send("PUT", route, document_saying("put"));
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405u);
  EXPECT_EQ(served(), content::placeholder());
}

TEST_F(Endpoint, BodiesUpTo16MiBAreTakenLargerOnesRefused) {
  constexpr std::size_t limit = 16 * 1024 * 1024;
  std::string body = document_saying("large");
  // Fills up to the limit exactly, counting the document already there, so the body is 16,777,216
  // bytes and must still be accepted.
  body.append(limit - body.size(), ' ');
  auto reply = post(body);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);
  EXPECT_EQ(content::take()->size(), limit);

  // One byte more: refused as soon as its length is known, the document kept.
  Connection connection(endpoint->port(), endpoint_address);
  // Announces 16,777,217 bytes but sends 65,536 and then waits. A server that wanted the whole
  // body before deciding would not answer here.
  connection.send("POST " + route + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                  std::to_string(limit + 1) + "\r\n\r\n" + std::string(64 * 1024, ' '));
  auto refused = connection.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413u);
  EXPECT_EQ(*content::take(), body);
}

// A phone's HTTP stack writes the whole body before it reads the answer: the
// refusal must still reach it, or it cannot tell its user why.
TEST_F(Endpoint, APhoneThatSendsItsWholeBodyFirstReadsTheRefusal) {
  const std::string installed = document_saying("installed");
  content::replace(installed);
  std::string stale = route;  // the link of an earlier start
  stale.back() = stale.back() == 'A' ? 'B' : 'A';
  struct Case {
    std::string path;
    std::size_t size;
    unsigned status;
  } cases[] = {{route, 17u * 1024 * 1024, 413}, {stale, 4u * 1024 * 1024, 404}};
  // The two refusals have separate causes: 17 MiB on the right path is over the size limit, while
  // 4 MiB on the stale path is within it and is refused for the path alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    testing::RawSocket phone(endpoint_address, endpoint->port());
    std::string request = "POST " + c.path + " HTTP/1.1\r\nHost: " + with_port(endpoint_address) +
                          "\r\nContent-Length: " + std::to_string(c.size) + "\r\n\r\n";
    std::string body = document_saying("refused");
    body.resize(c.size, ' ');
    request += body;
    std::size_t sent = 0;
    // A server that closes a connection with unread data on it makes TCP send a reset, which fails
    // the phone's writes and can discard an answer it has not read yet. So the rest of a refused
    // body has to be taken in first.
    EXPECT_TRUE(phone.send_all(request, sent)) << "reset after " << sent << " bytes";
    std::string answer;
    phone.read_to_end(answer, std::chrono::seconds(10));
    // Twelve characters are the nine of the protocol name and space plus the three digits of the
    // status.
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status));
  }
  EXPECT_EQ(*content::take(), installed);
  EXPECT_EQ(served(), installed);
}

// The feed read over and over while the phone posts back to back: every body
// read is one of the documents installed, whole, never a mix or a part.
TEST_F(Endpoint, FeedReadsDuringPostsAreEachOneWholeDocument) {
  std::map<std::size_t, std::string> documents;  // by size, each size once
  documents[content::placeholder().size()] = content::placeholder();
  std::vector<std::string> posts;
  for (int i = 0; i < 24; ++i) {
    std::string document = document_saying("post " + std::to_string(i));
    // The filler grows by 1024 bytes each time, from 512 to 24,064, so the sizes differ and a size
    // alone identifies a document. The filler letter, a to x, differs too, which makes a mixture
    // of two documents visible.
    document.append(512 + 1024 * i, static_cast<char>('a' + i));
    ASSERT_TRUE(documents.emplace(document.size(), document).second);
    posts.push_back(std::move(document));
  }

  std::atomic<bool> reading{true};
  std::atomic<int> posted{0};
  std::thread phone([&] {
    Connection connection(endpoint->port(), endpoint_address);
    // Goes round the 24 documents until the reader has finished. A failed or refused post ends the
    // thread early.
    for (std::size_t i = 0; reading; i = (i + 1) % posts.size()) {
      connection.send("POST " + route + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                      std::to_string(posts[i].size()) + "\r\n\r\n" + posts[i]);
      auto reply = connection.read();
      if (!reply || reply->status != 200) return;
      ++posted;
    }
  });
  // Plain variables are enough: the reader thread alone changes them, and this thread looks at
  // them only after joining it.
  int torn = 0, reads = 0;
  std::set<std::size_t> seen;
  std::thread reader([&] {
    Connection connection(feed.port());
    for (; reads < 10'000; ++reads) {
      connection.send("GET /tarnwick.kml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      auto reply = connection.read();
      if (!reply) break;
      auto known = documents.find(reply->body.size());
      // An unknown size means a part of a document or a wrong length; a known size with other
      // bytes means a mixture.
      if (known == documents.end() || known->second != reply->body) ++torn;
      seen.insert(reply->body.size());
    }
    // Reached after a failed read as well, so the posting thread and the wait below end in either
    // case, and the count of reads shows the shortfall.
    reading = false;
  });
  // The window takes its "Updated" messages meanwhile, as it would.
  EXPECT_TRUE(testing::process_events_until([&] { return !reading; }, 120s));
  reader.join();
  phone.join();

  EXPECT_EQ(reads, 10'000);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(posted.load(), 0);
  EXPECT_GT(seen.size(), 1u) << "no post landed between the reads";
  // The store is final only now: the phone finishes the post under way after reading turns false,
  // and it has been joined.
  const std::string last = *content::take();
  EXPECT_NE(documents.find(last.size()), documents.end());
  // The last message the window took is the last post's.
  const std::string shown = "Last updated: " + std::string(*kml_text::description(last));
  EXPECT_EQ(label_when(QString::fromStdString(shown)).toStdString(), shown);
}

// Without a network the link holds 127.0.0.1, where the feed listens: the
// endpoint must not race it for the port, and the user is told.
TEST_F(Endpoint, LoopbackAloneIsReportedWithoutBinding) {
  ::testing::internal::CaptureStderr();
  // The address is passed in directly, so the case without a network can be tried on a host that
  // has one.
  main_phone("127.0.0.1", token);
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("phone endpoint cannot start"), std::string::npos) << report;
  EXPECT_EQ(report.find(token), std::string::npos) << "the report holds the token";
  const std::string box = testing::error_box_text(window);
  // A search backwards from position 0 can match only at 0, so this tests how the text begins.
  EXPECT_EQ(box.rfind("Tarnwick Error: The phone cannot connect", 0), 0u) << box;
  EXPECT_NE(box.find("127.0.0.1"), std::string::npos) << box;
  EXPECT_EQ(served(), content::placeholder()) << "the feed goes on";
}

// --- The pairing window ------------------------------------------------------------

TEST_F(Endpoint, WindowShowsTheCodeAndNeverTheLink) {
  auto* qr = window->findChild<QLabel*>("qr");
  ASSERT_NE(qr, nullptr);
  EXPECT_FALSE(qr->pixmap().isNull());
  EXPECT_EQ(window->windowTitle(), "Tarnwick");
  // findChildren searches the whole tree below the window, so labels nested in other widgets are
  // covered too.
  for (QLabel* label : window->findChildren<QLabel*>())
    EXPECT_FALSE(label->text().contains(QString::fromStdString(token)));
}

TEST(Link, IsTheAddressPortAndToken) {
  // The characters - and _ must reach the link as they are, without percent-encoding, and the port
  // is the constant http_port, not that of a running server.
  EXPECT_EQ(make_link("192.168.1.20", "abc-_"),
            "http://192.168.1.20:" + std::to_string(http_port) + "/abc-_");
}

}  // namespace
}  // namespace tarnwick::phone_server
