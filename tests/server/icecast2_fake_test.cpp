// The Icecast2 connection against a scripted server: the branches a real
// icecast2 never takes, and replies split into single bytes.
#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <string>
#include <vector>

#include "fake_server.h"
#include "server/server_icecast2.h"
#include "server_test_support.h"

namespace {

ServerSettings settingsFor(int port)
{
    ServerSettings s = servertest::icecast(port, "/live", "hackme");
    s.yp.pub = true;
    s.yp.name = "Caf\xC3\xA9 Radio";
    s.yp.desc = "Desc";
    s.yp.genre = "Jazz";
    s.yp.url = "http://example.org/caf\xC3\xA9";
    s.yp.charset = "ISO-8859-1";
    return s;
}

EncoderSettings ogg()
{
    return servertest::encoder(FORMAT_OGG_VORBIS, 48000, 1, 96);
}

const std::string kHeaderLines =
    "Content-Type: application/ogg\r\n"
    "User-Agent: velmora/1.4.1\r\n"
    "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
    "ice-name: Caf\xE9 Radio\r\n"
    "ice-genre: Jazz\r\n"
    "ice-description: Desc\r\n"
    "ice-url: http://example.org/caf\xC3\xA9\r\n"
    "ice-bitrate: 96\r\n"
    "ice-public: 1\r\n"
    "ice-audio-info: ice-samplerate=48000;ice-bitrate=96;ice-channels=1\r\n";
const std::string kPut = "PUT /live HTTP/1.1\r\n" + kHeaderLines + "Expect: 100-continue\r\n\r\n";
const std::string kSource = "SOURCE /live ICE/1.0\r\n" + kHeaderLines + "\r\n";

// Answers the request head with `reply` (split into single bytes when
// asked), then keeps whatever else comes until the client closes.
FakeServer::Handler answer(const std::string& reply, bool bytewise = false)
{
    return [reply, bytewise](FakeConnection& c) {
        c.readHead();
        c.send(reply, bytewise);
        c.waitForClose();
    };
}

// Answers like a server that closes after its reply (errors, admin pages).
FakeServer::Handler answerAndClose(const std::string& reply, bool bytewise = false)
{
    return [reply, bytewise](FakeConnection& c) {
        c.readHead();
        c.send(reply, bytewise);
        c.close();
    };
}

FakeServer::Handler closeAtOnce()
{
    return [](FakeConnection& c) {
        c.readHead();
        c.close();
    };
}

using servertest::messageOf;

struct Session {
    explicit Session(std::vector<FakeServer::Handler> script) : server(std::move(script)), settings(settingsFor(server.port())) {}
    FakeServer server;
    ServerSettings settings;
};

void loginAndSend(Server& server, const std::string& audio)
{
    try {
        server.connect();
        server.login(ogg());
        Poco::FIFOBuffer fifo(1024);
        fifo.write(audio.data(), audio.size());
        EXPECT_EQ(server.sendData(fifo), static_cast<int>(audio.size()));
        EXPECT_EQ(fifo.used(), 0u);
        EXPECT_EQ(server.sendData(fifo), 0);
    } catch (const Poco::Exception& e) {
        ADD_FAILURE() << e.displayText();
    }
    server.disconnect();
}

}  // namespace

TEST(Icecast2Handshake, OkOrContinueCarriesTheAudioOnThePut)
{
    // The last one split into single bytes.
    const std::string replies[] = {"HTTP/1.0 200 OK\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\n\r\n",
                                   "HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n"};
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply);
        Session s({answer(reply, &reply == &replies[2])});
        auto server = Server::create(s.settings);
        loginAndSend(*server, "OggS audio bytes");
        auto received = s.server.finish();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], kPut + "OggS audio bytes");
    }
}

TEST(Icecast2Handshake, NoAnswerSilenceOrKagamin2FallsBackToSource)
{
    const std::string kagamin = "HTTP/1.0 501 Not Implemented\r\nServer: Kagamin2/2.1\r\nContent-Length: 0\r\n\r\n";
    std::vector<std::vector<FakeServer::Handler>> scripts;
    scripts.push_back({closeAtOnce(), answer("HTTP/1.0 200 OK\r\n\r\n")});
    scripts.push_back({[](FakeConnection& c) { c.waitForClose(); }, answer("HTTP/1.0 200 OK\r\n\r\n")});
    scripts.push_back({answer(kagamin), answer("HTTP/1.0 200 OK\r\n\r\n", true)});
    // Kagamin2 takes only SOURCE even when it answers the PUT with 200.
    scripts.push_back({answer("HTTP/1.0 200 OK\r\nServer: Kagamin2/2.1\r\n\r\n"), answer("HTTP/1.0 200 OK\r\n\r\n")});
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE("script " + std::to_string(i));
        // The silent server costs the whole exchange limit once: a short
        // one there, the usual one where the server answers (a loaded
        // machine may take seconds over an answer).
        servertest::ExchangeLimit limit(i == 1 ? Poco::Timespan(3, 0) : Deadline::exchangeLimit());
        Session s(scripts[i]);
        auto server = Server::create(s.settings);
        loginAndSend(*server, "data");
        auto received = s.server.finish();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0], kPut);
        EXPECT_EQ(received[1], kSource + "data");
    }
}

TEST(Icecast2Handshake, RefusalsThrowTheServersText)
{
    struct Case {
        std::vector<FakeServer::Handler> script;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({{answerAndClose("HTTP/1.0 401 Authentication Required\r\nContent-Length: 26\r\n\r\nYou need to "
                             "authenticate\r\n",
                             true)},
                     "401 Authentication Required: You need to authenticate"});
    cases.push_back(
        {{answerAndClose("HTTP/1.0 403 Forbidden\r\n\r\nMountpoint in use")}, "403 Forbidden: Mountpoint in use"});
    // The body ends where Content-Length says, whatever follows it.
    cases.push_back({{answer("HTTP/1.0 403 Forbidden\r\nContent-Length: 17\r\n\r\nMountpoint in useJUNK")},
                     "403 Forbidden: Mountpoint in use"});
    cases.push_back({{answerAndClose("HTTP/1.1 404 Not Here\r\n\r\n100 Continue")}, "404 Not Here: 100 Continue"});
    cases.push_back({{answerAndClose("HTTP/1.0 400 Bad Request\r\n\r\n")}, "400 Bad Request"});
    // A refusal that came with the 100 decides.
    cases.push_back({{answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 401 Authentication Required\r\n"
                             "Content-Length: 26\r\n\r\nYou need to authenticate\r\n")},
                     "401 Authentication Required: You need to authenticate"});
    cases.push_back({{answerAndClose("HTTP/1.0 403 Forbidden\r\nContent-Length: 50\r\n\r\nMountpoint")},
                     "The server's reply was cut off: HTTP/1.0 403 Forbidden\r\nContent-Length: 50\r\n\r\nMountpoint"});
    // A page: its markup, script and style go, its words are run together,
    // cleaned and cut.
    cases.push_back({{answerAndClose("HTTP/1.0 500 Oops\r\n\r\n<html><head><STYLE>b {color: red}</style><script>"
                                     "if (a < b) x();</script></head>\r\n<body><h1>Server &amp; mount</h1>\r\n"
                                     "<p class=\"x\">down\tfor\x07now</p></body></html>")},
                     "500 Oops: Server & mount down for now"});
    cases.push_back({{answerAndClose("HTTP/1.0 500 Oops\r\n\r\n" + std::string(5000, 'n'))},
                     "500 Oops: " + std::string(490, 'n') + "..."});
    cases.push_back({{closeAtOnce(), closeAtOnce()}, "No Response from Server"});
    cases.push_back({{closeAtOnce(), answerAndClose("HTTP/1.0 401 Unauthorized\r\n\r\nBad password")},
                     "401 Unauthorized: Bad password"});
    for (Case& c : cases) {
        Session s(c.script);
        auto server = Server::create(s.settings);
        server->connect();
        EXPECT_EQ(messageOf([&] { server->login(ogg()); }), c.message);
        server->disconnect();
        EXPECT_EQ(s.server.finish().size(), c.script.size());
    }
}

TEST(Icecast2Handshake, LongFieldsAreSentWhole)
{
    // Longer than the old fixed buffer, shorter than a server's limit.
    Session s({answer("HTTP/1.1 100 Continue\r\n\r\n")});
    s.settings.yp.desc = std::string(2000, 'd');
    auto server = Server::create(s.settings);
    server->connect();
    server->login(ogg());
    server->disconnect();
    std::string put = s.server.finish().at(0);
    EXPECT_NE(put.find("ice-description: " + std::string(2000, 'd') + "\r\n"), std::string::npos);
    EXPECT_EQ(put.substr(put.size() - 4), "\r\n\r\n");
}

TEST(Icecast2Metadata, RequestAndReplies)
{
    struct Case {
        std::string reply;
        std::string message;  // empty: success
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n<?xml version=\"1.0\"?>\n<iceresponse><message>Metadata update "
         "successful</message><return>1</return></iceresponse>",
         ""},
        {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", ""},
        {"HTTP/1.0 200 OK\r\n\r\n<iceresponse><message>No such mount</message></iceresponse>", "No such mount"},
        {"HTTP/1.0 200 OK\r\n\r\n<iceresponse><message>Broken", "Broken"},
        {"HTTP/1.0 200 OK\r\n\r\n<iceresponse><message>Metadata update unsuccessful</message></iceresponse>",
         "Metadata update unsuccessful"},
        // As icecast words it: the code said once.
        {"HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<html><head><title>Error 400</title></head>"
         "<body><b>400 - Source does not exist</b></body></html>\r\n",
         "400 Bad Request: Source does not exist"},
        {"", "No Response from Server"},
    };
    for (const Case& c : cases) {
        Session s({answerAndClose(c.reply, true)});
        s.settings.mount_point = "/live&x";
        auto server = Server::create(s.settings);
        EXPECT_EQ(messageOf([&] { server->updateMetadata("A & B = C #1 +x Caf\xC3\xA9"); }),
                  c.message.empty() ? "(no exception)" : c.message);
        std::string request = s.server.finish().at(0);
        EXPECT_EQ(request,
                  "GET /admin/metadata?mode=updinfo&mount=/live%26x&song=A%20%26%20B%20%3D%20C%20%231%20%2Bx%20Caf%E9"
                  "&charset=ISO-8859-1 HTTP/1.0\r\n"
                  "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\nUser-Agent: velmora/1.4.1\r\n\r\n");
    }
}

TEST(Icecast2Listeners, BadRepliesAreClearErrorsAndSplitOnesComeWhole)
{
    std::string too_long = "HTTP/1.0 200 OK\r\n\r\n<?xml version=\"1.0\"?>" + std::string(Server::max_listener_reply, ' ');
    struct Case {
        std::string reply;
        std::string message;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n<html>login</html>", "The server's listener list is not XML."},
        {"HTTP/1.0 401 Authentication Required\r\n\r\nYou need to authenticate",
         "401 Authentication Required: You need to authenticate"},
        {too_long, "The server's reply is longer than 16777216 bytes."},
        {"HTTP/1.0 200 OK\r\nContent-Length: 900\r\n\r\n<?xml version=\"1.0\"?><icestats>",
         "The server's reply was cut off: HTTP/1.0 200 OK\r\nContent-Length: 900\r\n\r\n<?xml version=\"1.0\"?>"
         "<icestats>"},
        {"", "No Response from Server"},
    };
    for (const Case& c : cases) {
        Session s({answerAndClose(c.reply)});
        auto server = Server::create(s.settings);
        EXPECT_EQ(messageOf([&] { server->listClients("", ""); }), c.message);
    }

    // A good reply split into single bytes is returned whole.
    std::string xml = "<?xml version=\"1.0\"?>\n<icestats><source mount=\"/live\"><listener><IP>127.0.0.1</IP>"
                      "</listener></source></icestats>\n";
    Session s({answerAndClose("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + xml, true)});
    auto server = Server::create(s.settings);
    EXPECT_EQ(server->listClients("ignored", "ignored"), xml);
    EXPECT_EQ(s.server.finish().at(0),
              "GET /admin/listclients?mount=/live HTTP/1.0\r\nAuthorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
              "User-Agent: velmora/1.4.1\r\n\r\n");
}
