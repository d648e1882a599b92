// Our IEC 101 master against our IEC slave in 101 mode, each library run by drvhost as the kernel
// runs it, over two pseudo-terminal pairs (linked below the temporary root as dev/ttyS0 and
// dev/ttyS1) joined by a relay that records every FT1.2 frame: the link starts with a status
// request and a reset, the first request with FCV carries FCB 1, the clock synchronisation
// precedes the interrogation, values of every monitored type reach the master's tags, a change
// in the slave follows, and in unbalanced mode a restarted slave is found again after the line
// fell silent. tshark's 101 dissector decodes every frame with the configured field sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "iecm_e2e.h"
#include "pcap_writer.h"
#include "ptypair.h"
#include "testkit.h"

using namespace std::chrono_literals;
using iecme2e::Bytes;
using iecme2e::Frame;

namespace {

// Both hosts run four times faster than the wall clock (faketime): the link's start-up waits
// two spells of more than 5 s, and a restart one more silence.
constexpr int kSpeed = 4;

struct Mode {
    const char *name;
    const char *slaveMode;  // MODE of the slave
    const char *balance;    // BalanceMode of the master
};

class Iec101Pair : public ::testing::TestWithParam<Mode> {};

std::string slaveScript(const char *mode, const char *aiInit) {
    return std::string("kind IEC8705Slave\nlibrary ") + IECS_LIBRARY +
           "\nparam PhysicalLayer RS232\nparam COMPort 1\nparam BaudRate 9600\nparam SlaveAddress 3\n"
           "param LAZ 1\nparam COTZ 2\nparam CAOAZ 2\nparam IOZ 3\nparam MODE " + mode +
           "\nparam PhysicalLayerScanTime 10\n"
           "tag sdi 1 100 1 1\ntag sai 3 200 " + aiInit + " 1\ntag sfi 6 300 2.5 1\ntag sdpi 8 400 2 1\n"
           "tag scnt 5 500 77 0\ntag sonline 15 1 0 0\n";
}

std::string masterScript(const char *balance) {
    return std::string("kind IEC8705Master\nlibrary ") + IEC101M_LIBRARY +
           "\nparam PhysicalLayer RS232\nparam COMPort 2\nparam BaudRate 9600\nparam BalanceMode " + balance +
           "\ndevice 3\ndevparam LAZ 1\ndevparam COTZ 2\ndevparam CAOAZ 2\ndevparam IOZ 3\ndevparam LinkAddress 3\n"
           "devparam Class1Period 100\ndevparam Class2Period 100\ndevparam DisconnectTime 3\ndevparam CITParam 2\n"
           // kernel type codes: sys 1, di 2, ai 3, fi 4, dpi 5, cnt 7
           "tag connected 1 0\ntag online 1 1\ntag gis 1 4\n"
           "tag mdi 2 100\ntag mai 3 200\ntag mfi 4 300\ntag mdpi 5 400\ntag mcnt 7 500\n";
}

bool fcv(uint8_t c) { return (c & 0x40) && (c & 0x10); }

// The master's frames from the index-th start of its link: request status, reset, then the
// clock synchronisation and the interrogation as its first two ASDUs; the first request with
// FCV carries FCB 1.
void expectLinkStart(const std::vector<Frame> &all, int index) {
    std::vector<Bytes> m;
    for (const Frame &f : all)
        if (f.fromMaster)
            m.push_back(f.bytes);
    const Bytes reset = {0x10, 0xC0, 0x03, 0xC3, 0x16};
    size_t at = 0;
    for (int seen = -1; at < m.size(); ++at)
        if (m[at] == reset && ++seen == index)
            break;
    ASSERT_LT(at, m.size()) << "link start " << index;
    ASSERT_GE(at, 1u);
    EXPECT_EQ(m[at - 1], (Bytes{0x10, 0xC9, 0x03, 0xCC, 0x16}));
    std::vector<Bytes> asdus;
    bool firstFcv = true;
    for (size_t i = at + 1; i < m.size() && asdus.size() < 2; ++i) {
        const uint8_t c = m[i][0] == 0x68 ? m[i][4] : m[i][1];
        if (fcv(c) && firstFcv) {
            EXPECT_TRUE(c & 0x20) << "FCB of the first request after the reset";
            firstFcv = false;
        }
        if (m[i][0] == 0x68)
            asdus.push_back(Bytes(m[i].begin() + 6, m[i].end() - 2));
    }
    ASSERT_EQ(asdus.size(), 2u);
    EXPECT_EQ(asdus[0][0], 103);
    EXPECT_EQ(asdus[1], (Bytes{100, 1, 6, 0, 3, 0, 0, 0, 0, 20}));
}

TEST_P(Iec101Pair, MasterPollsTheSlavesValuesOverASerialLine) {
    const bool unbalanced = std::string(GetParam().balance) == "0";
    testkit::TempRoot root;
    iecme2e::installClockStandIns(root);
    testkit::PtyPair slaveLine, masterLine;
    ASSERT_TRUE(slaveLine.ok() && masterLine.ok());
    ASSERT_TRUE(slaveLine.linkAs(root / "dev/ttyS0"));
    ASSERT_TRUE(masterLine.linkAs(root / "dev/ttyS1"));
    iecme2e::Relay relay(iecme2e::PtyFds{masterLine.master(), slaveLine.master()}, iecme2e::ft12Length(1));
    auto slave = std::make_unique<iecme2e::Host>(root, "slave", slaveScript(GetParam().slaveMode, "123"), kSpeed);
    ASSERT_TRUE(slave->waitFor("started (qorInit 0)", 20s)) << slave->output();
    iecme2e::Host master(root, "master", masterScript(GetParam().balance), kSpeed);
    ASSERT_TRUE(master.waitFor("started (qorInit 0)", 20s)) << master.output();

    // The link starts after two start-up requests about 6 s apart.
    EXPECT_TRUE(master.waitFor("online = 1", 20s)) << master.output();
    EXPECT_TRUE(master.waitFor("connected = 1", 1s));
    for (const char *v : {"mdi = 1", "mai = 123", "mfi = 2.5", "mdpi = 2", "gis = 1", "mcnt = 77"})
        EXPECT_TRUE(master.waitFor(v, 6s)) << v << "\n" << master.output();
    EXPECT_TRUE(testkit::waitFor([&] { return root.read("clock.log").find("date -s") != std::string::npos; }, 20s))
        << "the slave set its clock from the master's synchronisation";
    slave->send("set sai 456");
    EXPECT_TRUE(master.waitFor("mai = 456", 20s)) << master.output();

    if (unbalanced) {
        // The slave restarts and answers nothing until its link is reset: the line falls
        // silent, the master drops the status tags and starts the link again.
        slave->stop();
        slave = std::make_unique<iecme2e::Host>(root, "slave2", slaveScript(GetParam().slaveMode, "789"), kSpeed);
        EXPECT_TRUE(master.waitFor("online = 0", 10s)) << master.output();
        EXPECT_TRUE(master.waitFor("mai = 789", 25s)) << master.output();
    }
    master.stop();
    slave->stop();

    const std::vector<Frame> frames = relay.frames();
    if (std::getenv("IECM_TRACE"))
        for (const Frame &f : frames) {
            std::fprintf(stderr, "%s", f.fromMaster ? "M>" : "<S");
            for (uint8_t b : f.bytes)
                std::fprintf(stderr, " %02x", b);
            std::fprintf(stderr, "\n");
        }
    expectLinkStart(frames, 0);
    if (unbalanced)
        expectLinkStart(frames, 1);

    testpcap::Writer pcap(2404);
    for (const Frame &f : frames)
        pcap.add(f.fromMaster, f.bytes);
    const std::string file = root / "frames.pcap";
    ASSERT_TRUE(pcap.save(file));
    const std::string base = "tshark -n -r '" + file + "' -d tcp.port==2404,iec60870_101 -o iec60870_101.linkaddr_len:1 "
                             "-o iec60870_101.cot_len:2 -o iec60870_101.asdu_addr_len:2 -o iec60870_101.asdu_ioa_len:3 ";
    EXPECT_EQ(testpcap::run(base + "-Y '_ws.malformed || _ws.expert.severity >= error' 2>/dev/null"), "");
    // The master's ASDUs as tshark reads them: clock synchronisation, interrogations.
    const std::string types = testpcap::run(base + "-Y 'tcp.dstport==2404 && iec60870_asdu' -T fields "
                                                   "-e iec60870_asdu.typeid -e iec60870_asdu.addr 2>/dev/null");
    EXPECT_EQ(types.rfind("103\t3\n100\t3\n", 0), 0u) << types;
}

INSTANTIATE_TEST_SUITE_P(Modes, Iec101Pair,
                         ::testing::Values(Mode{"Unbalanced", "u", "0"}, Mode{"Balanced", "b", "1"}),
                         [](const ::testing::TestParamInfo<Mode> &i) { return std::string(i.param.name); });

}  // namespace
