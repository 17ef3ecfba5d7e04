#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tty/monitor/traffic.hpp"

namespace {

using tty::monitor::analyse_traffic;
using tty::monitor::NetConnection;

struct Conn {
  std::string local;
  std::string peer;
  std::string counters;  // the detail line's counter words
};

// One listing as the snapshot command prints it: a heading, then each connection line behind
// "tcp" and its detail line behind five blanks.
std::string listing(const std::vector<Conn>& conns) {
  std::string out = "     Recv-Q Send-Q Local Address:Port Peer Address:PortProcess\n";
  for (const auto& c : conns) {
    out += "tcp 0      0      " + c.local + " " + c.peer + "\n";
    out += "     \t cubic wscale:7,7 rto:204 rtt:0.05/0.025 mss:32768 bytes_sent:99999 " + c.counters +
           " segs_out:10\n";
  }
  return out;
}

std::string snapshots(const std::vector<Conn>& before, const std::vector<Conn>& after) {
  return listing(before) + "Qorel system\n" + listing(after);
}

const std::string kHeading = "State  Recv-Q Send-Q Local Address:Port Peer Address:PortProcess\n";

std::string text_or(const std::optional<std::string>& s, const char* absent) { return s ? *s : absent; }

// pid name local:port rx/tx ips/conns {members}, one group per line.
std::string describe(const std::vector<NetConnection>& groups) {
  std::string out;
  const auto row = [](const NetConnection& c) {
    return text_or(c.pid, "-") + " " + text_or(c.procName, "-") + " " + c.localIp + ":" + c.localPort + ">" +
           text_or(c.remoteIp, "null") + ":" + c.remotePort + " " + std::to_string(c.rxBytes) + "/" +
           std::to_string(c.txBytes);
  };
  for (const auto& g : groups) {
    out += row(g) + " " + std::to_string(g.ipCount) + "/" + std::to_string(g.connectCount) + " {";
    for (const auto& m : g.subset) out += (m.subset.empty() ? "" : "!") + row(m) + ";";
    out += "}\n";
  }
  return out;
}

const std::string kSshd = "users:((\"sshd\",pid=812,fd=3))";
const std::string kSession = "users:((\"sshd\",pid=900,fd=4),(\"sshd\",pid=901,fd=4))";
const std::string kCurl = "users:((\"curl\",pid=1234,fd=5))";

TEST(Traffic, GroupsConnectionsUnderTheirListenerWithTheGrowthOfOneSecond) {
  const std::string snaps =
      snapshots({{"10.0.0.1:22", "10.0.0.9:5000", "bytes_acked:1000 bytes_received:500"}},
                {{"10.0.0.1:22", "10.0.0.9:5000", "bytes_acked:4000 bytes_received:+700"}});
  const std::string table = kHeading + "LISTEN 0      128     0.0.0.0:22      0.0.0.0:*    " + kSshd +
                            "\nESTAB  0      0     10.0.0.1:22   10.0.0.9:5000 " + kSession + "\n";
  const auto groups = analyse_traffic(snaps, table, std::nullopt, std::nullopt);
  EXPECT_EQ(describe(groups),
            "812 sshd 0.0.0.0:22>0.0.0.0:* 200/3000 1/1 {900 sshd 10.0.0.1:22>10.0.0.9:5000 200/3000;}\n");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].state, "LISTEN");
  EXPECT_EQ(groups[0].subset[0].state, "ESTAB");
  EXPECT_EQ(utils::json::to_text(groups[0].subset[0]),
            R"({"localIp":"10.0.0.1","localPort":"22","remoteIp":"10.0.0.9","remotePort":"5000","state":"ESTAB",)"
            R"("pid":"900","procName":"sshd","rxBytes":200,"txBytes":3000,"subset":[],"ipCount":0,"connectCount":0})");
}

TEST(Traffic, EdgeCases) {
  struct Case {
    const char* name;
    std::string snapshots;
    std::string table;
    std::optional<std::string> pid;
    std::optional<std::string> port;
    std::string expected;
  };
  const std::string listener = "LISTEN 0 128 0.0.0.0:22 0.0.0.0:* " + kSshd + "\n";
  const std::string in1 = "ESTAB 0 0 10.0.0.1:22 10.0.0.9:5000 " + kSession + "\n";
  const std::string in2 = "ESTAB 0 0 10.0.0.1:22 10.0.0.9:5001 " + kSession + "\n";
  const std::string in3 = "ESTAB 0 0 10.0.0.1:22 10.0.0.8:5002 " + kSession + "\n";
  const std::string out1 = "ESTAB 0 0 10.0.0.1:40000 93.184.216.34:443 " + kCurl + "\n";
  const std::string out2 = "ESTAB 0 0 10.0.0.1:40001 93.184.216.35:443 " + kCurl + "\n";
  const std::string other = "ESTAB 0 0 10.0.0.1:40002 93.184.216.34:80 users:((\"wget\",pid=77,fd=3))\n";
  const auto both = [](const std::string& counters_before, const std::string& counters_after) {
    return snapshots({{"10.0.0.1:22", "10.0.0.9:5000", counters_before}},
                     {{"10.0.0.1:22", "10.0.0.9:5000", counters_after}});
  };
  const std::vector<Case> cases = {
      {"no separator: every counter 0", listing({{"10.0.0.1:22", "10.0.0.9:5000", "bytes_acked:9 bytes_received:9"}}),
       listener + in1, {}, {}, "812 sshd 0.0.0.0:22>0.0.0.0:* 0/0 1/1 {900 sshd 10.0.0.1:22>10.0.0.9:5000 0/0;}\n"},
      {"only in the second snapshot: its full counters",
       snapshots({}, {{"10.0.0.1:22", "10.0.0.9:5000", "bytes_acked:30 bytes_received:20"}}), listener + in1, {}, {},
       "812 sshd 0.0.0.0:22>0.0.0.0:* 20/30 1/1 {900 sshd 10.0.0.1:22>10.0.0.9:5000 20/30;}\n"},
      {"only in the first snapshot: 0",
       snapshots({{"10.0.0.1:22", "10.0.0.9:5000", "bytes_acked:30 bytes_received:20"}}, {}), listener + in1, {}, {},
       "812 sshd 0.0.0.0:22>0.0.0.0:* 0/0 1/1 {900 sshd 10.0.0.1:22>10.0.0.9:5000 0/0;}\n"},
      {"a missing counter reads as 0", both("bytes_received:1", "bytes_received:5"), listener + in1, {}, {},
       "812 sshd 0.0.0.0:22>0.0.0.0:* 4/0 1/1 {900 sshd 10.0.0.1:22>10.0.0.9:5000 4/0;}\n"},
      {"a counter that went down gives its later value", both("bytes_acked:5000 bytes_received:10",
                                                               "bytes_acked:300 bytes_received:15"),
       listener + in1, {}, {}, "812 sshd 0.0.0.0:22>0.0.0.0:* 5/300 1/1 {900 sshd 10.0.0.1:22>10.0.0.9:5000 5/300;}\n"},
      {"an unreadable counter reads as 0", both("bytes_acked:x bytes_received:1", "bytes_acked:18446744073709551616 bytes_received:3"),
       listener + in1, {}, {}, "812 sshd 0.0.0.0:22>0.0.0.0:* 2/0 1/1 {900 sshd 10.0.0.1:22>10.0.0.9:5000 2/0;}\n"},
      {"IPv4-mapped addresses in both inputs",
       snapshots({}, {{"[::ffff:10.0.0.1]:22", "[::ffff:10.0.0.9]:5000", "bytes_acked:7 bytes_received:8"}}),
       "LISTEN 0 128 [::ffff:10.0.0.1]:22 [::]:* " + kSshd + "\nESTAB 0 0 [::ffff:10.0.0.1]:22 [::ffff:10.0.0.9]:5000 " +
           kSession + "\n",
       {}, {}, "812 sshd 10.0.0.1:22>null: 8/7 1/1 {900 sshd 10.0.0.1:22>10.0.0.9:5000 8/7;}\n"},
      {"other IPv6 forms leave empty fields and join the first empty-port listener", "",
       "LISTEN 0 128 [::]:22 [::]:* " + kSshd + "\nESTAB 0 0 [2001:db8::1]:22 [2001:db8::2]:5000 " + kSession + "\n", {},
       {}, "812 sshd :>null: 0/0 1/1 {900 sshd :>null: 0/0;}\n"},
      {"a socket without its process is dropped", "", listener + "ESTAB 0 0 10.0.0.1:22 10.0.0.9:5000\n", {}, {},
       "812 sshd 0.0.0.0:22>0.0.0.0:* 0/0 0/0 {}\n"},
      {"two listeners on one port: the first takes every connection", "",
       listener + "LISTEN 0 128 127.0.0.1:22 0.0.0.0:* users:((\"other\",pid=5,fd=3))\n" + in1 + in2, {}, {},
       "812 sshd 0.0.0.0:22>0.0.0.0:* 0/0 1/2 {900 sshd 10.0.0.1:22>10.0.0.9:5000 0/0;900 sshd "
       "10.0.0.1:22>10.0.0.9:5001 0/0;}\n5 other 127.0.0.1:22>0.0.0.0:* 0/0 0/0 {}\n"},
      {"outgoing connections share one group per process, in first-connection order", "",
       out1 + other + out2 + listener, {}, {},
       "812 sshd 0.0.0.0:22>0.0.0.0:* 0/0 0/0 {}\n"
       "1234 curl _:_>_:_ 0/0 2/2 {1234 curl 10.0.0.1:40000>93.184.216.34:443 0/0;1234 curl "
       "10.0.0.1:40001>93.184.216.35:443 0/0;}\n"
       "77 wget _:_>_:_ 0/0 1/1 {77 wget 10.0.0.1:40002>93.184.216.34:80 0/0;}\n"},
      {"a connection on another process's listening port goes to that listener", "", listener + out1 +
       "ESTAB 0 0 10.0.0.1:22 10.0.0.7:6000 " + kCurl + "\n", {}, {},
       "812 sshd 0.0.0.0:22>0.0.0.0:* 0/0 1/1 {1234 curl 10.0.0.1:22>10.0.0.7:6000 0/0;}\n"
       "1234 curl _:_>_:_ 0/0 1/1 {1234 curl 10.0.0.1:40000>93.184.216.34:443 0/0;}\n"},
      {"port 22 keeps the listener and its incoming connections only", "",
       listener + in1 + "ESTAB 0 0 10.0.0.1:40000 10.0.0.2:22 " + kSshd + "\n", {}, "22",
       "812 sshd 0.0.0.0:22>0.0.0.0:* 0/0 1/1 {900 sshd 10.0.0.1:22>10.0.0.9:5000 0/0;}\n"},
      {"the pid filter compares the row's own pid", "", listener + in1, "900", {}, "900 sshd _:_>_:_ 0/0 1/1 {900 sshd "
       "10.0.0.1:22>10.0.0.9:5000 0/0;}\n"},
      {"another pid keeps nothing", "", listener + in1, "4242", {}, ""},
      {"empty filters filter nothing", "", listener + in1, "", "",
       "812 sshd 0.0.0.0:22>0.0.0.0:* 0/0 1/1 {900 sshd 10.0.0.1:22>10.0.0.9:5000 0/0;}\n"},
      {"one peer address counts once", "", listener + in1 + in2 + in3, {}, {},
       "812 sshd 0.0.0.0:22>0.0.0.0:* 0/0 2/3 {900 sshd 10.0.0.1:22>10.0.0.9:5000 0/0;900 sshd "
       "10.0.0.1:22>10.0.0.9:5001 0/0;900 sshd 10.0.0.1:22>10.0.0.8:5002 0/0;}\n"},
      {"other states, short lines and CRLF", "",
       kHeading + "TIME-WAIT 0 0 10.0.0.1:22 10.0.0.9:5003 " + kSession + "\r\nLISTEN 0 128\r\n" + listener, {}, {},
       "812 sshd 0.0.0.0:22>0.0.0.0:* 0/0 0/0 {}\n"},
      {"a process field without a pid has no name either", "",
       "LISTEN 0 128 0.0.0.0:22 0.0.0.0:* users:((\"sshd\",fd=3))\n", {}, {}, ""},
      {"empty inputs", "", "", {}, {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(analyse_traffic(c.snapshots, c.table, c.pid, c.port)), c.expected) << c.name;
}

// Output as `ss` (iproute2 6.1) printed it on a Debian 12 host for one SSH login and its session:
// the heading padded with blanks, the detail lines led by a tab, the socket table's columns as
// wide as their longest entry. A login that is not root sees no process on sockets it does not
// own, the terminal's own connection among them, so none of those rows counts; root sees them all.
TEST(Traffic, ReadsTheListingsOfARealHost) {
  const std::string heading = "     Recv-Q Send-Q Local Address:Port  Peer Address:Port Process                      \n";
  const std::string client_before =
      "tcp 0      36         127.0.0.1:44606    127.0.0.1:33557\n"
      "     \t bbr wscale:10,10 rto:212 rtt:8.659/10.883 ato:40 mss:40960 pmtu:65535 rcvmss:1564 advmss:65483 cwnd:18 "
      "bytes_sent:3569 bytes_acked:3534 bytes_received:3177 segs_out:19 segs_in:17 data_segs_out:12 data_segs_in:11 "
      "bbr:(bw:25206152336bps,mrtt:0.013,pacing_gain:2.88672,cwnd_gain:2.88672) send 681168726bps lastsnd:8 lastrcv:8 "
      "lastack:8 pacing_rate 220162146888bps delivery_rate 25206153840bps delivered:12 app_limited busy:132ms unacked:1 "
      "rcv_rtt:2.625 rcv_space:65495 rcv_ssthresh:83940 minrtt:0.013 snd_wnd:81920\n";
  const std::string server_before =
      "tcp 0      0          127.0.0.1:33557    127.0.0.1:44606\n"
      "     \t bbr wscale:10,10 rto:208 rtt:5.664/10.379 ato:40 mss:41984 pmtu:65535 rcvmss:1432 advmss:65483 cwnd:18 "
      "bytes_sent:3177 bytes_acked:3177 bytes_received:3569 segs_out:16 segs_in:19 data_segs_out:11 data_segs_in:12 "
      "bbr:(bw:12439696288bps,mrtt:0.025,pacing_gain:2.88672,cwnd_gain:2.88672) send 1067389831bps lastsnd:8 lastrcv:8 "
      "lastack:8 pacing_rate 299667438136bps delivery_rate 12439703696bps delivered:12 app_limited busy:88ms "
      "rcv_space:65483 rcv_ssthresh:81687 minrtt:0.025 snd_wnd:83968                        \n";
  const std::string client_after =
      "tcp 0      0          127.0.0.1:44606    127.0.0.1:33557\n"
      "     \t bbr wscale:10,10 rto:212 rtt:8.533/8.415 ato:40 mss:40960 pmtu:65535 rcvmss:1764 advmss:65483 cwnd:18 "
      "bytes_sent:3569 bytes_acked:3570 bytes_received:4993 segs_out:20 segs_in:19 data_segs_out:12 data_segs_in:13 "
      "bbr:(bw:25206152336bps,mrtt:0.013,pacing_gain:2.88672,cwnd_gain:2.88672) send 691227001bps lastsnd:1016 "
      "lastrcv:1008 lastack:1008 pacing_rate 220162146888bps delivery_rate 25206153840bps delivered:13 app_limited "
      "busy:132ms rcv_rtt:3.296 rcv_space:65495 rcv_ssthresh:86821 minrtt:0.013 snd_wnd:81920\n";
  const std::string server_after =
      "tcp 0      0          127.0.0.1:33557    127.0.0.1:44606\n"
      "     \t bbr wscale:10,10 rto:208 rtt:4.982/9.148 ato:40 mss:43520 pmtu:65535 rcvmss:1432 advmss:65483 cwnd:18 "
      "bytes_sent:4993 bytes_acked:4993 bytes_received:3569 segs_out:18 segs_in:20 data_segs_out:13 data_segs_in:12 "
      "bbr:(bw:12894807128bps,mrtt:0.016,pacing_gain:2.88672,cwnd_gain:2.88672) send 1257904456bps lastsnd:1008 "
      "lastrcv:1016 lastack:1008 pacing_rate 299667438136bps delivery_rate 12894814808bps delivered:14 app_limited "
      "busy:88ms rcv_space:65483 rcv_ssthresh:81687 minrtt:0.016 snd_wnd:87040              \n";
  const std::string snaps =
      heading + client_before + server_before + "Qorel system\n" + heading + client_after + server_after;

  struct Case {
    const char* name;
    std::string table;
    std::optional<std::string> pid;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a login that is not root",
       "State     Recv-Q Send-Q Local Address:Port  Peer Address:Port Process\n"
       "LISTEN    0      128        127.0.0.1:33557      0.0.0.0:*           \n"
       "ESTAB     0      0          127.0.0.1:44606    127.0.0.1:33557       \n"
       "ESTAB     0      0          127.0.0.1:33557    127.0.0.1:44606       \n"
       "TIME-WAIT 0      0          127.0.0.1:59712    127.0.0.1:33557       \n",
       {}, ""},
      {"a root login",
       "State     Recv-Q Send-Q Local Address:Port  Peer Address:Port Process                         \n"
       "LISTEN    0      128        127.0.0.1:33557      0.0.0.0:*     users:((\"sshd\",pid=15681,fd=4))\n"
       "TIME-WAIT 0      0          127.0.0.1:59712    127.0.0.1:33557                                \n"
       "ESTAB     0      0          127.0.0.1:44606    127.0.0.1:33557 users:((\"ssh\",pid=26245,fd=3)) \n"
       "ESTAB     0      0          127.0.0.1:33557    127.0.0.1:44606 users:((\"sshd\",pid=26253,fd=4),(\"sshd\",pid=26246,fd=4))\n",
       {},
       "15681 sshd 127.0.0.1:33557>0.0.0.0:* 0/1816 1/1 {26253 sshd 127.0.0.1:33557>127.0.0.1:44606 0/1816;}\n"
       "26245 ssh _:_>_:_ 1816/36 1/1 {26245 ssh 127.0.0.1:44606>127.0.0.1:33557 1816/36;}\n"},
      {"a root login, the client's pid",
       "LISTEN    0      128        127.0.0.1:33557      0.0.0.0:*     users:((\"sshd\",pid=15681,fd=4))\n"
       "ESTAB     0      0          127.0.0.1:44606    127.0.0.1:33557 users:((\"ssh\",pid=26245,fd=3)) \n",
       "26245", "26245 ssh _:_>_:_ 1816/36 1/1 {26245 ssh 127.0.0.1:44606>127.0.0.1:33557 1816/36;}\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(analyse_traffic(snaps, c.table, c.pid, std::nullopt)), c.expected) << c.name;
}

TEST(Traffic, SnapshotRecordsAreReadAsTheListingPrintsThem) {
  // A later record of the same key replaces the earlier one; the heading and udp records give
  // nothing, nor does a record with one endpoint (its counter words make a key no socket has); CRLF
  // is dropped before the words are cut.
  const std::string after = "     Recv-Q Send-Q Local Address:Port Peer Address:PortProcess\n"
                            "tcp 0 0 10.0.0.1:22 10.0.0.9:5000\n      bytes_acked:1 bytes_received:1\n"
                            "tcp 0 0 10.0.0.1:22 10.0.0.9:5000\r\n      bytes_acked:50 bytes_received:60\r\n"
                            "tcp 0 0 10.0.0.1:22 udp 10.0.0.9:5001\n      bytes_acked:9 bytes_received:9\n"
                            "tcp 0 0 10.0.0.1:22\n      bytes_acked:9\n";
  const std::string table = "ESTAB 0 0 10.0.0.1:22 10.0.0.9:5000 " + kSession + "\nESTAB 0 0 10.0.0.1:22 10.0.0.9:5001 " +
                            kSession + "\n";
  const auto groups = analyse_traffic("Qorel system\n" + after + "Qorel system\nignored", table, std::nullopt, std::nullopt);
  EXPECT_EQ(describe(groups), "900 sshd _:_>_:_ 60/50 1/2 {900 sshd 10.0.0.1:22>10.0.0.9:5000 60/50;900 sshd "
                              "10.0.0.1:22>10.0.0.9:5001 0/0;}\n");
}

TEST(Traffic, CountsAndSumsSaturateInsteadOfWrapping) {
  std::string table = "LISTEN 0 128 0.0.0.0:22 0.0.0.0:* " + kSshd + "\n";
  std::vector<Conn> after;
  for (int i = 0; i < 70000; ++i) {
    const std::string peer = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                             std::to_string(i % 256) + ":5000";
    table += "ESTAB 0 0 10.0.0.1:22 " + peer + " " + kSession + "\n";
    if (i < 2) after.push_back({"10.0.0.1:22", peer, "bytes_acked:18446744073709551615 bytes_received:+18446744073709551615"});
  }
  const auto groups = analyse_traffic(snapshots({}, after), table, std::nullopt, std::nullopt);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].subset.size(), 70000u);
  EXPECT_EQ(groups[0].connectCount, 65535);
  EXPECT_EQ(groups[0].ipCount, 65535);
  EXPECT_EQ(groups[0].rxBytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(groups[0].txBytes, std::numeric_limits<std::uint64_t>::max());
}

TEST(Traffic, TheSnapshotCommandIsTheExactLine) {
  EXPECT_EQ(tty::monitor::kTrafficSnapshotCommand.size(), 223u);
  EXPECT_TRUE(tty::monitor::kTrafficSnapshotCommand.starts_with(" ss -nti  state established | awk"));
  EXPECT_NE(tty::monitor::kTrafficSnapshotCommand.find("{print \"    \", $0}' && echo \"Qorel system\" && sleep 1 && ss"),
            std::string_view::npos);
}

}  // namespace
