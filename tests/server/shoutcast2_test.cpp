// The SHOUTcast v2 connection against the scripted v2 server, which parses
// every frame strictly and deciphers the credentials with its own XTEA;
// directly, with replies split into single bytes, and through microsocks.
#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "peers.h"
#include "server/server_shoutcast2.h"
#include "server_test_support.h"
#include "shoutcast_servers.h"

namespace {

using servertest::messageOf;
using servertest::Road;

ServerSettings settingsFor(const Shoutcast2Server& server)
{
    return servertest::shoutcast(SERVER_SHOUTCAST2, server.port(), "sc2-pass");
}

EncoderSettings mp3()
{
    return servertest::encoder(FORMAT_MP3, 44100, 2, 128);
}

std::string pattern(std::size_t length, int seed = 0)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>((i * 7 + seed) % 251);
    return text;
}

int send(Server& server, const std::string& audio)
{
    Poco::FIFOBuffer fifo(audio.size());
    fifo.write(audio.data(), audio.size());
    int sent = server.sendData(fifo);
    EXPECT_EQ(fifo.used(), 0u);
    return sent;
}

// (type, payload) of the login packets, class 1 each.
std::vector<std::pair<int, std::string>> loginMessages(const std::vector<Shoutcast2Server::Packet>& packets)
{
    std::vector<std::pair<int, std::string>> messages;
    for (const auto& p : packets)
        if (p.message_class == 1)
            messages.emplace_back(p.type, p.type == 0x001 ? "(credentials)" : p.payload);
    return messages;
}

}  // namespace

class Shoutcast2Session : public ::testing::TestWithParam<Road> {};

TEST_P(Shoutcast2Session, LogsInStreamsTitlesListsAndLeaves)
{
    Shoutcast2Options options;
    options.bytewise = GetParam() == Road::Bytewise;
    Shoutcast2Server sc(options);
    ServerSettings s = settingsFor(sc);
    if (GetParam() == Road::Microsocks) {
        VELMORA_PEER_PORT(proxy, peers::Kind::Microsocks);
        s.use_proxy = 1;
        s.proxy_port = proxy;
    }
    auto server = Server::create(s);
    ASSERT_NE(dynamic_cast<ServerSHOUTcast2*>(server.get()), nullptr);
    server->connect();
    server->login(mp3());
    ASSERT_TRUE(waitUntil([&] { return sc.packets().size() == 12; }));
    EXPECT_EQ(sc.credentials(), "dj:sc2-pass");
    std::vector<std::pair<int, std::string>> expected = {
        {0x009, "2.1"},          {0x001, "(credentials)"}, {0x040, "audio/mpeg"},
        {0x002, "128:128"},      {0x003, "240:0"},         {0x008, "16377:0"},
        {0x100, "Velmora Test"}, {0x101, "Jazz"},          {0x102, "http://example.org/"},
        {0x103, "1"},            {0x006, "0"},             {0x004, "0"}};
    EXPECT_EQ(loginMessages(sc.packets()), expected);

    // 40000 bytes go as 16377 + 16377 + 7246, seven framing bytes each.
    std::string audio = pattern(40000);
    EXPECT_EQ(send(*server, audio), 40021);
    ASSERT_TRUE(waitUntil([&] { return sc.audio().size() == audio.size(); }));
    EXPECT_EQ(sc.audio(), audio);
    std::vector<std::size_t> sizes;
    for (const auto& p : sc.packets())
        if (p.message_class == 7)
            sizes.push_back(p.payload.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{16377, 16377, 7246}));

    server->updateMetadata("abc");
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<metadata><TIT2>abc</TIT2>\n</metadata>";
    const std::string packet = std::string("\x5A\x00\x39\x02\x00\x54\x00\x0E\x00\x01\x00\x01", 12) + xml +
                               std::string(1, '\0');
    ASSERT_EQ(packet.size(), 91u);
    server->updateMetadata("<b>&");
    ASSERT_TRUE(waitUntil([&] { return sc.titles().size() == 2; }));
    EXPECT_EQ(sc.titles(), (std::vector<std::string>{"abc", "<b>&"}));
    auto packets = sc.packets();
    EXPECT_EQ(packets[packets.size() - 2].raw, packet);
    EXPECT_NE(packets.back().payload.find("<TIT2>&lt;b&gt;&amp;</TIT2>"), std::string::npos);

    // The listener list comes over a connection of its own while the
    // audio connection stays open.
    std::string listeners = server->listClients("admin", "sc2-admin");
    EXPECT_EQ(listeners, shoutcast2Listeners(sampleListeners()));
    EXPECT_EQ(servertest::clientRows(listeners), servertest::clientRows(sampleListeners()));
    EXPECT_EQ(sc.requests().at(0), "GET /admin.cgi?sid=1&mode=viewxml&page=3 HTTP/1.0\r\n"
                                   "Authorization: Basic YWRtaW46c2MyLWFkbWlu\r\n"
                                   "User-Agent: velmora/1.4.1\r\n\r\n");

    server->disconnect();
    ASSERT_TRUE(waitUntil([&] { return sc.sourcesEnded() == 1; }));
    EXPECT_EQ(sc.packets().back().message_class, 1);
    EXPECT_EQ(sc.packets().back().type, 0x005);
    EXPECT_EQ(sc.packets().back().payload, "");
    // A title after the end reaches no socket.
    std::size_t count = sc.packets().size();
    EXPECT_NE(messageOf([&] { server->updateMetadata("late"); }).find("not connected"), std::string::npos);
    EXPECT_EQ(sc.packets().size(), count);
    EXPECT_TRUE(sc.errors().empty()) << sc.errors().front();
}

INSTANTIATE_TEST_SUITE_P(Roads, Shoutcast2Session,
                         ::testing::Values(Road::Direct, Road::Bytewise, Road::Microsocks), servertest::roadName);

TEST(Shoutcast2Login, RefusalsAreReportedInTheServersWords)
{
    auto refusing = [](int type, const std::string& text) {
        Shoutcast2Options o;
        o.refuse_type = type;
        o.refusal = text;
        return o;
    };
    struct Case {
        Shoutcast2Options options;
        std::string password;
        int stream_id;
        std::string message;
    } cases[] = {
        {Shoutcast2Options(), "guess", 1, "NAK:2.1:Deny"},
        {Shoutcast2Options(), "sc2-pass", 7, "NAK:2.1:Stream ID Error"},
        {refusing(0x040, "NAK:2.1:Unsupported Mime Type"), "sc2-pass", 1, "NAK:2.1:Unsupported Mime Type"},
        {refusing(0x009, "ACK:"), "sc2-pass", 1, "The server sent no cipher key: ACK:"},
        // Only a reply that begins with ACK acknowledges.
        {refusing(0x001, "NAK:TRACK busy, stream refused"), "sc2-pass", 1, "NAK:TRACK busy, stream refused"},
        {refusing(0x001, "NAK:2.1:Deny BACKUP"), "sc2-pass", 1, "NAK:2.1:Deny BACKUP"},
        {refusing(0x040, "ERROR ACK"), "sc2-pass", 1, "ERROR ACK"},
        // Another source holds the stream id: the standby is refused.
        {refusing(0x004, "NAK:Stream In Use"), "sc2-pass", 1, "NAK:Stream In Use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Shoutcast2Server sc(c.options);
        ServerSettings s = settingsFor(sc);
        s.password = c.password;
        s.stream_id = c.stream_id;
        auto server = Server::create(s);
        server->connect();
        EXPECT_EQ(messageOf([&] { server->login(mp3()); }), c.message);
        // Nothing follows a refusal: no credentials after an empty key, no
        // title on a connection that is not logged in.
        EXPECT_NE(messageOf([&] { server->updateMetadata("x"); }).find("not connected"), std::string::npos);
        server->disconnect();
        EXPECT_TRUE(sc.errors().empty()) << sc.errors().front();
        if (c.options.refuse_type == 0x009) {
            EXPECT_EQ(loginMessages(sc.packets()).size(), 1u);
        }
    }
}

TEST(Shoutcast2Login, BrokenRepliesAreClearErrors)
{
    auto replying = [](std::string reply) {
        return [reply](FakeConnection& c) {
            c.readBytes(10);  // the cipher request
            c.send(reply);
            c.close();
        };
    };
    struct Case {
        FakeServer::Handler handler;
        std::string message;
    } cases[] = {
        {replying(""), "No Response from Server"},
        {replying("HTTP/1.0 400 Bad Request\r\n\r\n"), "Unhandled Response from Server"},
        {replying(std::string("\x5A\x00\x10\x09\x00", 5)), "The server's reply was cut off."},
        {replying(std::string("\x5A\x00\x10\x09\x00\x08" "ACK:key", 13)), "The server's reply was cut off."},
        // The length field says 3, the end byte is not where it belongs.
        {replying(std::string("\x5A\x00\x10\x09\x00\x03" "ACK:key\0\0", 15)), "Unhandled Response from Server"},
        // A reply to another message than the one asked.
        {replying(std::string("\x5A\x00\x10\x01\x00\x0E" "ACK:2.1:Allow\0\0", 21)),
         "Unhandled Response from Server: a reply to message 1/0x001 where 1/0x009 was asked (ACK:2.1:Allow)"},
        {replying(std::string("\x5A\x00\x20\x09\x00\x08" "ACK:key\0\0", 15)),
         "Unhandled Response from Server: a reply to message 2/0x009 where 1/0x009 was asked (ACK:key)"},
    };
    for (const Case& c : cases) {
        FakeServer fake({c.handler});
        ServerSettings s = servertest::shoutcast(SERVER_SHOUTCAST2, fake.port(), "pw");
        auto server = Server::create(s);
        server->connect();
        EXPECT_EQ(messageOf([&] { server->login(mp3()); }), c.message);
        server->disconnect();
    }
}

TEST(Shoutcast2Concurrency, DataAndTitlesNeverInterleave)
{
    // A server that answers the four directory fields once.
    Shoutcast2Options options;
    options.one_directory_reply = true;
    Shoutcast2Server sc(options);
    ServerSettings s = settingsFor(sc);
    auto server = Server::create(s);
    server->connect();
    server->login(servertest::encoder(FORMAT_OGG_OPUS, 48000, 2, 96));
    std::string audio;
    std::vector<std::string> titles;
    std::thread data([&] {
        for (int i = 0; i < 150; ++i) {
            std::string chunk = pattern(20000 + i, i);
            send(*server, chunk);
            audio += chunk;
        }
    });
    std::thread metadata([&] {
        for (int i = 0; i < 100; ++i) {
            titles.push_back("Title " + std::to_string(i) + std::string(i * 37, 'x'));
            server->updateMetadata(titles.back());
        }
    });
    data.join();
    metadata.join();
    server->disconnect();
    ASSERT_TRUE(waitUntil([&] { return sc.sourcesEnded() == 1; }));
    EXPECT_TRUE(sc.errors().empty()) << sc.errors().front();
    EXPECT_EQ(loginMessages(sc.packets()).at(2).second, "audio/ogg");
    EXPECT_TRUE(sc.audio() == audio);
    EXPECT_EQ(sc.titles(), titles);
}

TEST(Shoutcast2Titles, AlwaysWellFormedAndBounded)
{
    Shoutcast2Server sc;
    ServerSettings s = settingsFor(sc);
    auto server = Server::create(s);
    // Before the login nothing may reach the socket.
    EXPECT_NE(messageOf([&] { server->updateMetadata("early"); }).find("not connected"), std::string::npos);
    server->connect();
    EXPECT_NE(messageOf([&] { server->updateMetadata("early"); }).find("not connected"), std::string::npos);
    server->login(mp3());

    // Invalid UTF-8, control characters and the characters XML escapes.
    server->updateMetadata("Caf\xC3\xA9 \xFF\xC3 A\r\nB\tC\x01 \"q\" 'a' \xEF\xBF\xBF");
    // Just fits one packet; one byte more does not, and the stream goes on.
    const std::size_t overhead = 6 + ServerSHOUTcast2::metadataXml("").size();
    std::string longest(ServerSHOUTcast2::max_payload - overhead, 'L');
    server->updateMetadata(longest);
    EXPECT_NE(messageOf([&] { server->updateMetadata(longest + "L"); }).find("too long"), std::string::npos);
    EXPECT_NE(messageOf([&] { server->updateMetadata(std::string(70000, '&')); }).find("too long"),
              std::string::npos);
    std::string audio = pattern(5000);
    send(*server, audio);
    ASSERT_TRUE(waitUntil([&] { return sc.audio() == audio; }));
    server->disconnect();
    ASSERT_TRUE(waitUntil([&] { return sc.sourcesEnded() == 1; }));
    EXPECT_TRUE(sc.errors().empty()) << sc.errors().front();
    EXPECT_EQ(sc.titles(), (std::vector<std::string>{
                               "Caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD A  B C  \"q\" 'a' \xEF\xBF\xBD", longest}));
}

TEST(Shoutcast2Titles, AFailedSendClosesTheConnection)
{
    // The server drops the source right after the login, unseen by it.
    Shoutcast2Options options;
    options.close_after_standby = true;
    Shoutcast2Server sc(options);
    ServerSettings s = settingsFor(sc);
    auto server = Server::create(s);
    server->connect();
    server->login(mp3());
    ASSERT_TRUE(waitUntil([&] { return sc.sourcesEnded() == 1; }));
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
        try {
            send(*server, pattern(16377));
        } catch (Poco::Exception&) {
            failed = true;
        }
    }
    ASSERT_TRUE(failed);
    EXPECT_NE(messageOf([&] { server->updateMetadata("after"); }).find("not connected"), std::string::npos);
    EXPECT_NE(messageOf([&] { send(*server, "more"); }).find("Not connected"), std::string::npos);
    server->disconnect();
}

TEST(Shoutcast2Listeners, RefusalsAndCredentials)
{
    Shoutcast2Server sc;
    ServerSettings s = settingsFor(sc);
    auto server = Server::create(s);
    EXPECT_NE(messageOf([&] { server->listClients("admin", "wrong"); }).find("401 Unauthorized"), std::string::npos);
    EXPECT_EQ(messageOf([&] { server->listClients("ad:min", "sc2-admin"); }), "User name must not contain ':'.");
    EXPECT_EQ(sc.requests().size(), 1u);

    // Credentials long enough to have wrapped in Base64 stay on one line.
    Shoutcast2Options long_admin;
    long_admin.admin_password = std::string(80, 'p');
    Shoutcast2Server sc2(long_admin);
    ServerSettings s2 = settingsFor(sc2);
    auto server2 = Server::create(s2);
    EXPECT_EQ(server2->listClients("admin", long_admin.admin_password), shoutcast2Listeners(sampleListeners()));

    Shoutcast2Options html;
    html.admin_reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>Log in</html>";
    Shoutcast2Server sc3(html);
    ServerSettings s3 = settingsFor(sc3);
    auto server3 = Server::create(s3);
    EXPECT_EQ(messageOf([&] { server3->listClients("admin", "sc2-admin"); }), "The server's listener list is not XML.");
}
