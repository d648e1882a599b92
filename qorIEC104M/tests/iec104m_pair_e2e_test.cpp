// Our IEC 104 master against our IEC slave, each library run by drvhost as the kernel runs it,
// on 127.0.0.1 through a relay that records every APDU: the master's system tags go online, it
// synchronises the clock and then interrogates, values of every monitored type reach its tags,
// its changed outputs arrive at the slave as one command each, and after a restart of the slave
// it starts the new connection cleanly. tshark decodes the whole conversation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iecm_e2e.h"
#include "pcap_writer.h"
#include "testkit.h"

using namespace std::chrono_literals;
using iecme2e::Bytes;
using iecme2e::Frame;

namespace {

std::string slaveScript(int port, const char *aiInit) {
    return std::string("kind IEC8705Slave\nlibrary ") + IECS_LIBRARY +
           "\nparam PhysicalLayer TCP\nparam TCPIPPort " + std::to_string(port) +
           "\nparam SlaveAddress 1\nparam PhysicalLayerScanTime 10\n"
           // type address init class (1: changes are reported spontaneously)
           "tag sdi 1 100 1 1\ntag sai 3 200 " + aiInit + " 1\ntag sfi 6 300 2.5 1\ntag sdpi 8 400 2 1\n"
           "tag scnt 5 500 77 0\ntag sdo 2 600 0 0\ntag sao 4 700 0 0\ntag sfo 7 800 0 0\ntag sonline 15 1 0 0\n";
}

std::string masterScript(int port) {
    return std::string("kind IEC8705Master\nlibrary ") + IEC104M_LIBRARY +
           "\nparam TCPIPPort " + std::to_string(port) +
           // The slave's default MasterAddress (1) is the originator of its ASDUs.
           "\nparam MasterAddress 1\ndevice 1\ndevparam RTUIP 127.0.0.1\n"
           // kernel type codes: sys 1, di 2, ai 3, fi 4, dpi 5, cnt 7, do 8, ao 9, fo 10
           "tag connected 1 0\ntag online 1 1\ntag gis 1 4\ntag cis 1 5\ntag askci 1 7\n"
           "tag mdi 2 100\ntag mai 3 200\ntag mfi 4 300\ntag mdpi 5 400\ntag mcnt 7 500\n"
           "tag mdo 8 600\ntag mao 9 700\ntag mfo 10 800\n";
}

bool isI(const Bytes &f) { return f.size() > 6 && (f[2] & 1) == 0; }
int sendSeq(const Bytes &f) { return (f[2] | (f[3] << 8)) >> 1; }
uint8_t typeId(const Bytes &f) { return f[6]; }
uint32_t ioa(const Bytes &f) { return f[12] | (f[13] << 8) | (f[14] << 16); }

std::vector<Frame> of(const std::vector<Frame> &all, int connection, bool fromMaster) {
    std::vector<Frame> out;
    for (const Frame &f : all)
        if (f.connection == connection && f.fromMaster == fromMaster)
            out.push_back(f);
    return out;
}

// A connection as the master starts it: STARTDT act first, confirmed, then the clock
// synchronisation as I-frame 0 and the general interrogation as I-frame 1, both answered.
void expectCleanStart(const std::vector<Frame> &all, int connection) {
    const auto m = of(all, connection, true);
    const auto s = of(all, connection, false);
    ASSERT_GE(m.size(), 3u) << "connection " << connection;
    EXPECT_EQ(m[0].bytes, (Bytes{0x68, 4, 0x07, 0, 0, 0})) << "connection " << connection;
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0].bytes, (Bytes{0x68, 4, 0x0B, 0, 0, 0}));
    std::vector<Bytes> iFrames;
    for (const Frame &f : m)
        if (isI(f.bytes))
            iFrames.push_back(f.bytes);
    ASSERT_GE(iFrames.size(), 2u);
    EXPECT_EQ(sendSeq(iFrames[0]), 0);
    EXPECT_EQ(typeId(iFrames[0]), 103);
    EXPECT_EQ(sendSeq(iFrames[1]), 1);
    EXPECT_EQ(typeId(iFrames[1]), 100);
    std::vector<Bytes> answers;
    for (const Frame &f : s)
        if (isI(f.bytes))
            answers.push_back(f.bytes);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(sendSeq(answers[0]), 0) << "the outstation's numbering starts anew too";
}

TEST(Iec104Pair, MasterKeepsTheSlavesValuesSendsCommandsAndRestartsCleanly) {
    testkit::TempRoot root;
    iecme2e::installClockStandIns(root);
    const int slavePort = testkit::freeTcpPort();
    const int relayPort = testkit::freeTcpPort();
    iecme2e::Relay relay(iecme2e::TcpPorts{relayPort, slavePort}, iecme2e::apduLength);
    ASSERT_TRUE(relay.ok());
    auto slave = std::make_unique<iecme2e::Host>(root, "slave", slaveScript(slavePort, "123"));
    ASSERT_TRUE(slave->waitFor("started (qorInit 0)", 20s)) << slave->output();
    iecme2e::Host master(root, "master", masterScript(relayPort));

    // System tags online, then the interrogated values of every monitored type.
    EXPECT_TRUE(master.waitFor("connected = 1", 20s)) << master.output();
    EXPECT_TRUE(master.waitFor("online = 1", 20s));
    for (const char *v : {"mdi = 1", "mai = 123", "mfi = 2.5", "mdpi = 2", "gis = 1"})
        EXPECT_TRUE(master.waitFor(v, 20s)) << v << "\n" << master.output();
    EXPECT_TRUE(slave->waitFor("sonline = 1", 20s));
    EXPECT_TRUE(testkit::waitFor([&] { return root.read("clock.log").find("date -s") != std::string::npos; }, 20s))
        << "the slave set its clock from the master's synchronisation";

    // Counters come with a counter interrogation, which a system tag requests.
    master.send("set askci 1");
    EXPECT_TRUE(master.waitFor("mcnt = 77", 20s)) << master.output();
    EXPECT_TRUE(master.waitFor("cis = 1", 20s));

    // The logic changes the master's outputs: one command each, values in the slave's tags.
    master.send("set mdo 1");
    master.send("set mao 1234");
    master.send("set mfo 3.25");
    for (const char *v : {"sdo = 1", "sao = 1234", "sfo = 3.25"})
        EXPECT_TRUE(slave->waitFor(v, 20s)) << v << "\n" << slave->output();

    // A change in the slave arrives spontaneously.
    slave->send("set sai 456");
    EXPECT_TRUE(master.waitFor("mai = 456", 20s)) << master.output();

    // The slave restarts: the master loses the connection and starts the next one cleanly.
    slave->stop();
    EXPECT_TRUE(master.waitFor("online = 0", 20s));
    slave = std::make_unique<iecme2e::Host>(root, "slave2", slaveScript(slavePort, "789"));
    EXPECT_TRUE(master.waitFor("mai = 789", 30s)) << master.output();
    EXPECT_TRUE(master.waitFor("online = 1", 5s, 2));
    EXPECT_TRUE(master.waitFor("gis = 1", 5s, 2)) << "the GI count starts anew with the connection";
    master.stop();
    slave->stop();

    const std::vector<Frame> frames = relay.frames();
    int lastConnection = 0;
    for (const Frame &f : frames)
        lastConnection = std::max(lastConnection, f.connection);
    ASSERT_GE(lastConnection, 1);
    expectCleanStart(frames, 0);
    expectCleanStart(frames, lastConnection);

    // Each output change went out once, with the tag's IOA and the value.
    struct Command {
        uint8_t ti;
        uint32_t ioa;
        Bytes element;
    };
    const Command commands[] = {{45, 600, {0x0D}}, {48, 700, {0xD2, 0x04, 0x01}}, {50, 800, {0x00, 0x00, 0x50, 0x40, 0x01}}};
    for (const Command &c : commands) {
        int sent = 0;
        for (const Frame &f : frames)
            if (f.fromMaster && isI(f.bytes) && typeId(f.bytes) == c.ti && f.bytes[8] == 6) {
                ++sent;
                EXPECT_EQ(ioa(f.bytes), c.ioa);
                EXPECT_EQ(Bytes(f.bytes.begin() + 15, f.bytes.end()), c.element) << int(c.ti);
            }
        EXPECT_EQ(sent, 1) << "TI " << int(c.ti);
    }

    // tshark decodes every frame of both connections without complaint, and reads the master's
    // I-frames as we do.
    testpcap::Writer pcap(slavePort);
    std::string ours;
    for (const Frame &f : frames) {
        pcap.add(f.fromMaster, f.bytes);
        if (f.fromMaster && isI(f.bytes))
            ours += std::to_string(typeId(f.bytes)) + "\n";
    }
    const std::string file = root / "frames.pcap";
    ASSERT_TRUE(pcap.save(file));
    const std::string base = "tshark -n -r '" + file + "' -d tcp.port==" + std::to_string(slavePort) + ",iec60870_104 ";
    EXPECT_EQ(testpcap::run(base + "-Y '_ws.malformed || _ws.expert.severity >= error' 2>/dev/null"), "");
    EXPECT_EQ(testpcap::run(base + "-Y 'tcp.dstport==" + std::to_string(slavePort) +
                            " && iec60870_104.type==0' -T fields -e iec60870_asdu.typeid 2>/dev/null"),
              ours);
}

}  // namespace
