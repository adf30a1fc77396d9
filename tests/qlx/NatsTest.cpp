/* What only the NATS transport does: subjects, settings and secrets, and
 * what the client is told when the servers cannot deliver. */
#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <string>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "qlx/nats/NatsConnection.h"
#include "qlx/nats/NatsSettings.h"
#include "qlx/qlx.h"
#include "tests/qlx/QlxHarness.h"

namespace {

using qlxtest::LastPrimaryText, qlxtest::LastReason;

using Case = std::pair<std::string, std::string>;

class SubjectTokens : public testing::TestWithParam<Case> {};

/* A name of token characters is its own token; any other, its hash. */
TEST_P(SubjectTokens, FollowTheNameOrItsHash)
{
    EXPECT_EQ(qlx::SubjectToken(GetParam().first.data(), GetParam().first.size()),
              GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Names, SubjectTokens,
                         testing::Values(Case{"TestE1", "TestE1"}, Case{"a_b-c", "a_b-c"},
                                         Case{"a.b", "_he61d99190466522c"},
                                         Case{"", "_hcbf29ce484222325"},
                                         Case{std::string(65, 'x'), "_h7d70a52549704607"}));

/* Users, passwords and tokens in the URLs are never shown. */
TEST(NatsSecrets, AreNeverShown)
{
    qlx::NatsSettings settings;
    settings.Urls = {"nats://user:pass1@h1:4222", "tls://token2@h2:4443", "nats://h3:4222"};
    EXPECT_EQ(qlx::ShownUrls(settings), "nats://***@h1:4222,tls://***@h2:4443,nats://h3:4222");
    EXPECT_EQ(qlx::WithoutSecrets("bad pass1 and token2 for user:pass1", settings),
              "bad *** and *** for ***");
}

/* A variable, its value, and the error that names what cannot be used. */
class NatsSettingsErrors
    : public qlxtest::QlxTest,
      public testing::WithParamInterface<std::tuple<std::string, std::string, std::string>> {
  protected:
    void SetUp() override
    {
        QlxTest::SetUp();
        (void)setenv("QLX_ENDPOINT", "nats://127.0.0.1:1", 1);
        (void)setenv(std::get<0>(GetParam()).c_str(), std::get<1>(GetParam()).c_str(), 1);
    }
};

/* What cannot be used is named, and no secret with it. */
TEST_P(NatsSettingsErrors, NameWhatCannotBeUsed)
{
    qlxtest::TestService service;
    EXPECT_FALSE(service.Open("E1"));
    EXPECT_EQ(LastPrimaryText(), std::get<2>(GetParam()));
    EXPECT_EQ(qlxtest::LastSubText().find("pw"), std::string::npos) << qlxtest::LastSubText();
}

INSTANTIATE_TEST_SUITE_P(
    Variables, NatsSettingsErrors,
    testing::Values(
        std::make_tuple("QLX_ENDPOINT", "nats://u:secret@127.0.0.1:1,http://x",
                        "QLX_ENDPOINT holds http://x, which is not a nats:// or tls:// URL of a "
                        "server (41)"),
        std::make_tuple("QLX_ENDPOINT", "nats://alice:wrong-pw@127.0.0.1:1",
                        "the service for service element E1 cannot connect to NATS at "
                        "nats://***@127.0.0.1:1 (44)"),
        std::make_tuple("QLX_NATS_PREFIX", "a..b",
                        "QLX_NATS_PREFIX=a..b is not a subject prefix: tokens of A-Z a-z 0-9 _ - "
                        "separated by dots (41)"),
        std::make_tuple("QLX_NATS_CA", "/nonexistent/ca.pem",
                        "QLX_NATS_CA names /nonexistent/ca.pem, which cannot be read (44)"),
        std::make_tuple("QLX_NATS_NKEY", "/dev/null",
                        "QLX_NATS_NKEY names /dev/null, which holds no NKey user seed (44)")));

/* A service E1 and a client of it on a nats-server of the test's own, at
 * most 2048 bytes a message. */
class NatsDelivery : public qlxtest::QlxTest {
  protected:
    void SetUp() override
    {
        QlxTest::SetUp();
        ASSERT_EQ(server_.Failure(), "");
        for (const auto &[name, value] : tfxtest::NatsEnvironment(server_))
            (void)setenv(name.c_str(), value.c_str(), 1);
        ASSERT_TRUE(service_.Open("E1")) << LastPrimaryText();
        ASSERT_TRUE(client_.Connect("E1")) << LastPrimaryText();
    }
    /* The next reply as kind, code and request id. */
    std::string NextReply()
    {
        QLXREPLY reply;
        if (!client_.Receive(&reply))
            return "no reply: " + LastPrimaryText();
        return std::string(1, static_cast<char>(reply.Kind)) + " " + std::to_string(reply.Code) +
               " " + std::to_string(reply.RequestId);
    }

    tfxtest::NatsServer server_{{}, "max_payload: 2048\n"};
    qlxtest::TestService service_;
    qlxtest::TestClient client_;
};

/* When the client's connection is lost, each transaction outstanding ends
 * as refused: connection lost, outcome unknown. */
TEST_F(NatsDelivery, LostConnectionEndsEachOutstandingTransaction)
{
    ASSERT_TRUE(client_.Transaction(1, "one"));
    ASSERT_TRUE(client_.Transaction(2, "two"));
    ASSERT_TRUE(service_.Receive()) << LastPrimaryText();
    ASSERT_TRUE(service_.Receive()) << LastPrimaryText();
    server_.Kill();
    EXPECT_EQ(NextReply(), "N 64 1");
    EXPECT_EQ(NextReply(), "N 64 2");
}

/* Data over the servers' max_payload is refused before it is sent: a
 * transaction with a refusal, a datagram by the send; a reply over it
 * fails its put and reaches its client as a refusal. */
TEST_F(NatsDelivery, WhatDoesNotFitIsRefusedBeforeSending)
{
    std::string large(2100, 'x');
    ASSERT_TRUE(client_.Transaction(1, large));
    EXPECT_EQ(NextReply(), "N 51 1");
    EXPECT_FALSE(client_.Datagram(large));
    EXPECT_EQ(LastPrimaryText(), "a message of 2100 data bytes to service element E1 is over "
                                 "what the transport carries (51)");
    ASSERT_TRUE(client_.Transaction(2, "small"));
    ASSERT_TRUE(service_.Receive()) << LastPrimaryText();
    EXPECT_EQ(service_.Data(), "small");
    service_.Message.Buffer = QLXBUFFER{0, 2101, large.data()};
    service_.Message.DataLength = 2100;
    EXPECT_FALSE(service_.Respond());
    EXPECT_EQ(LastPrimaryText(), "a response of 2100 data bytes for service element E1 is over "
                                 "what the transport carries: its client was refused (51)");
    EXPECT_EQ(NextReply(), "N 51 2");
    EXPECT_EQ(service_.Stats().RepliesDropped, 1u);
}

/* The stop subject reaches every service of a name: a transaction
 * published there is counted as malformed, never handled by them all. */
TEST_F(NatsDelivery, OnTheStopSubjectOnlyStopRequestsAreTaken)
{
    natsConnection *raw = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&raw, server_.Url().c_str()), NATS_OK);
    std::vector<uint8_t> body;
    qlx::JoinFrames({{qlx::ProtocolVersion, qlx::KindTransaction, 0, 0, 7}, {}, qlx::AsFrame("x")},
                    &body);
    std::string stop = qlx::SubjectsFor(getenv("QLX_NATS_PREFIX"), "E1", 2).Stop;
    EXPECT_EQ(natsConnection_PublishRequest(raw, stop.c_str(), "_INBOX.forged", body.data(),
                                            static_cast<int>(body.size())),
              NATS_OK);
    EXPECT_EQ(natsConnection_Flush(raw), NATS_OK);
    natsConnection_Destroy(raw);
    ASSERT_TRUE(client_.Transaction(1, "real"));
    ASSERT_TRUE(service_.Receive()) << LastPrimaryText();
    EXPECT_EQ(service_.Data(), "real");
    EXPECT_FALSE(service_.Receive(200));
    EXPECT_EQ(service_.Stats().Malformed, 1u);
    EXPECT_EQ(service_.Stats().Transactions, 1u);
}

/* The descriptors of this process connected to TCP port. */
std::set<int> SocketsTo(int port)
{
    std::set<int> sockets;
    DIR *dir = opendir("/proc/self/fd");
    while (dirent *entry = dir != nullptr ? readdir(dir) : nullptr) {
        int fd = atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (entry->d_name[0] != '.' &&
            getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            sockets.insert(fd);
    }
    if (dir != nullptr)
        (void)closedir(dir);
    return sockets;
}

/* A connection that breaks under a publish costs that transaction alone:
 * the send succeeds, the transaction is refused with 64, outcome unknown,
 * and the client reconnects and goes on. */
TEST_F(NatsDelivery, PublishIntoABrokenConnectionLosesOnlyItsTransaction)
{
    int port = atoi(server_.Url().substr(server_.Url().rfind(':') + 1).c_str());
    std::set<int> before = SocketsTo(port);
    qlxtest::TestClient broken;
    ASSERT_TRUE(broken.Connect("E1")) << LastPrimaryText();
    std::set<int> after = SocketsTo(port);
    for (int fd : before)
        after.erase(fd);
    ASSERT_EQ(after.size(), 1u);
    /* Held, the server cannot close the broken connection, so libnats learns
     * of the break from a write, not by reading the server's close first. */
    ASSERT_TRUE(server_.Hold());
    ASSERT_EQ(shutdown(*after.begin(), SHUT_WR), 0);
    /* More than libnats buffers: it is written at once, into the break. */
    std::string large(2000, 'x');
    for (uint64_t id = 1; id <= 40; ++id)
        ASSERT_TRUE(broken.Transaction(id, large)) << id << ": " << LastPrimaryText();
    server_.Resume();
    QLXREPLY reply;
    ASSERT_TRUE(broken.Receive(&reply)) << LastPrimaryText();
    EXPECT_EQ(reply.Kind, QLX_REPLY_REFUSED);
    EXPECT_EQ(reply.Code, QLXRC_CONNECTION_LOST);
}

/* A stop request that nobody hears fails at once. */
TEST_F(NatsDelivery, StopRequestThatNobodyHearsFails)
{
    qlxtest::TestClient other;
    ASSERT_TRUE(other.Connect("Nobody")) << LastPrimaryText();
    EXPECT_EQ(qlxClientStop(other.hConn), 0);
    EXPECT_EQ(LastReason(), QLXRC_NOT_SERVED);
}

} // namespace
