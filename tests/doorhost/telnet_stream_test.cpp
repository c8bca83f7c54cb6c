// The telnet protocol of one connection: what we offer, that every request is answered at most
// once however often a peer repeats it, IAC in and out, NAWS and TTYPE, oversized or broken
// subnegotiations, and the passive stream of a socket that a BBS negotiated already.

#include "doorhost/channels/telnet_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char IAC = '\xff', WILL = '\xfb', WONT = '\xfc', DO = '\xfd', DONT = '\xfe', SB = '\xfa',
               SE = '\xf0';
constexpr char BINARY = 0, ECHO_OPT = 1, SGA = 3, STATUS = 5, TTYPE = 24, NAWS = 31, LINEMODE = 34;

std::string wire;
bool sink_ok = true;

bool sink(const char* bytes, size_t length) {
  wire.append(bytes, length);
  return sink_ok;
}

std::string cmd(char verb, char option) {
  return std::string{IAC, verb, option};
}

std::string sub(char option, const std::string& body) {
  return std::string{IAC, SB, option} + body + std::string{IAC, SE};
}

// Feeds the peer's bytes; gives the caller's own bytes.
std::string receive(const std::string& in) {
  std::string out(in.size(), '\0');
  size_t n = telnet_stream::receive(in.data(), in.size(), out.data());
  out.resize(n);
  return out;
}

class TelnetStream : public ::testing::Test {
 protected:
  void SetUp() override {
    wire.clear();
    sink_ok = true;
  }
  void TearDown() override { telnet_stream::finish(); }
};

TEST_F(TelnetStream, OffersGoOutOnceAndRepeatedRequestsAreAnsweredOnce) {
  telnet_stream::start(telnet_stream::Mode::negotiate, sink);
  EXPECT_EQ(wire, cmd(WILL, ECHO_OPT) + cmd(WILL, SGA) + cmd(WILL, BINARY) + cmd(DO, BINARY) +
                      cmd(DO, NAWS) + cmd(DO, TTYPE));
  wire.clear();
  // A client that says everything twice: agreements, one option we do not take each way.
  struct Step {
    std::string peer;
    std::string answer;
  };
  const Step steps[] = {
      {cmd(DO, ECHO_OPT) + cmd(DO, ECHO_OPT), ""},
      {cmd(DO, SGA) + cmd(DO, SGA), ""},
      {cmd(DO, BINARY) + cmd(WILL, BINARY) + cmd(DO, BINARY) + cmd(WILL, BINARY), ""},
      {cmd(WILL, NAWS) + cmd(WILL, NAWS), ""},
      {cmd(WILL, TTYPE) + cmd(WILL, TTYPE), sub(TTYPE, "\x01")},
      {cmd(WILL, LINEMODE) + cmd(WILL, LINEMODE), cmd(DONT, LINEMODE)},
      {cmd(DO, STATUS) + cmd(DO, STATUS), cmd(WONT, STATUS)},
      {cmd(WILL, LINEMODE) + cmd(DO, STATUS), ""},  // asked again later: still only once
      {cmd(DONT, ECHO_OPT) + cmd(DONT, ECHO_OPT), cmd(WONT, ECHO_OPT)},  // acknowledged once
      {cmd(DO, ECHO_OPT), cmd(WILL, ECHO_OPT)},                          // and taken back up
  };
  for (const Step& step : steps) {
    wire.clear();
    EXPECT_EQ(receive(step.peer), "");
    EXPECT_EQ(wire, step.answer) << testing::PrintToString(step.peer);
  }
  // The terminal type is asked for once, even when the client withdraws and offers it again.
  wire.clear();
  receive(cmd(WONT, TTYPE) + cmd(WILL, TTYPE));
  EXPECT_EQ(wire, cmd(DONT, TTYPE) + cmd(DO, TTYPE));
  EXPECT_FALSE(telnet_stream::peer().failed);
}

TEST_F(TelnetStream, CommandsAreTakenOutOfTheInputAndIacIsDoubledInTheOutput) {
  telnet_stream::start(telnet_stream::Mode::negotiate, sink);
  std::string in = std::string("ab") + IAC + IAC + "c" + IAC + '\xf1' /* NOP */ + "d" + IAC +
                   '\xf6' /* AYT */ + sub(LINEMODE, "junk") + "e";
  EXPECT_EQ(receive(in),
            "ab\xff"
            "cde");
  // An IAC split across two reads is still one data byte.
  EXPECT_EQ(receive(std::string{'x', IAC}), "x");
  EXPECT_EQ(receive(std::string{IAC, 'y'}), "\xffy");
  wire.clear();
  EXPECT_TRUE(
      telnet_stream::send("1\xff"
                          "2\xff\xff",
                          5));
  EXPECT_EQ(wire,
            "1\xff\xff"
            "2\xff\xff\xff\xff");
  sink_ok = false;
  EXPECT_FALSE(telnet_stream::send("x", 1)) << "a gone peer is reported";
}

TEST_F(TelnetStream, WindowSizeAndTerminalTypeAreTaken) {
  telnet_stream::start(telnet_stream::Mode::negotiate, sink);
  EXPECT_FALSE(telnet_stream::peer().type_settled);
  receive(cmd(WILL, NAWS) + sub(NAWS, std::string("\x00\x50\x00\x19", 4)));
  EXPECT_EQ(telnet_stream::peer().columns, 80);
  EXPECT_EQ(telnet_stream::peer().rows, 25);
  // An FF inside NAWS is doubled on the wire; 255 columns.
  receive(sub(NAWS, std::string("\x00\xff\xff\x01\x2c", 5)));
  EXPECT_EQ(telnet_stream::peer().columns, 255);
  EXPECT_EQ(telnet_stream::peer().rows, 300);
  // A malformed size changes nothing.
  receive(sub(NAWS, std::string("\x00\x10\x00", 3)) + sub(NAWS, std::string(9, '\x01')));
  EXPECT_EQ(telnet_stream::peer().columns, 255);
  receive(cmd(WILL, TTYPE) + sub(TTYPE, std::string("\x00SyncTERM\x1b[31m", 14)));
  EXPECT_STREQ(telnet_stream::peer().terminal_type, "SyncTERM[31m")
      << "only printable characters are kept";
  EXPECT_TRUE(telnet_stream::peer().type_settled);
}

TEST_F(TelnetStream, RefusingTheTerminalTypeSettlesIt) {
  telnet_stream::start(telnet_stream::Mode::negotiate, sink);
  receive(cmd(WONT, TTYPE));
  EXPECT_TRUE(telnet_stream::peer().type_settled);
  EXPECT_STREQ(telnet_stream::peer().terminal_type, "");
}

TEST_F(TelnetStream, AHugeSubnegotiationAndAFloodOfCommandsEndCleanly) {
  telnet_stream::start(telnet_stream::Mode::negotiate, sink);
  std::string huge = std::string{IAC, SB, NAWS} + std::string(100000, '\x01') + IAC + SE;
  receive(huge);
  EXPECT_EQ(telnet_stream::peer().columns, 0);
  std::string flood;
  for (int i = 0; i < 5000; ++i) flood += cmd(WILL, static_cast<char>(100 + i % 50));
  wire.clear();
  receive(flood);
  EXPECT_EQ(wire.size(), 50u * 3) << "one refusal per option, not one per request";
  EXPECT_EQ(receive("still here"), "still here");
}

TEST_F(TelnetStream, APassiveStreamAnswersNothingButStillStripsAndEscapes) {
  telnet_stream::start(telnet_stream::Mode::passive, sink);
  EXPECT_EQ(wire, "") << "the BBS negotiated already";
  std::string in = cmd(DO, ECHO_OPT) + cmd(WILL, LINEMODE) + "k" + IAC + IAC +
                   sub(NAWS, std::string("\x00\x84\x00\x32", 4)) + "\r";
  EXPECT_EQ(receive(in), "k\xff\r");
  EXPECT_EQ(wire, "");
  EXPECT_EQ(telnet_stream::peer().columns, 132);
  EXPECT_TRUE(telnet_stream::send("\xff", 1));
  EXPECT_EQ(wire, "\xff\xff");
}

}  // namespace
