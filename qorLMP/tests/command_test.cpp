// The tool's commands against the mirror: actions, every reply form, paging and bad input.
#include "lmp_client.h"
#include "lmp_command.h"
#include "lmp_mirror.h"

#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using lmptest::attrNames;
using lmptest::parse;
using lmptest::Parsed;

// Feeds command texts straight to lmpAnalysCommand, with no socket or service thread, and checks
// both the reply and what the command left in the mirror. The mirror is global, so SetUp clears it
// before each test; addBlocks and mirrorUpdate then stand in for the kernel, and locks() reads
// back what the kernel would receive. Replies are parsed before they are compared. Each GetAllFB
// also moves the shared page cursor, so the number and order of page requests within a test
// matter.
class Commands : public ::testing::Test {
protected:
    void SetUp() override { lmp::mirrorClearForTest(); }
    // The reply starts empty on each call, so an empty result means the command built none. The
    // service passes the client's address text as the third argument; here it is null.
    std::string send(const std::string &text) {
        std::string reply;
        lmp::lmpAnalysCommand(text.c_str(), reply, nullptr);
        return reply;
    }
    // The attributes go in unescaped, which lets a test leave some out or give them bad values.
    std::string cmd(const std::string &name, const std::string &attrs = "") {
        return send("<?xml version=\"1.0\"?><Command Cmd=\"" + name + "\" " + attrs + "/>");
    }
    // A block "B<i>" with inputs i+0.5, i+1.5, ... and outputs -i, -i-1, ...
    void addBlocks(int n, int in = 2, int out = 1) {
        for (int i = 0; i < n; ++i) {
            const int idx = lmp::mirrorAdd(("B" + std::to_string(i)).c_str(), in, out);
            std::vector<double> ins(in), outs(out);
            for (int k = 0; k < in; ++k)
                ins[k] = i + k + 0.5;
            for (int k = 0; k < out; ++k)
                outs[k] = -i - k;
            lmp::mirrorUpdate(idx, ins.data(), outs.data());
        }
    }
    std::vector<std::string> pageIds() {
        std::vector<std::string> ids;
        // The nodes belong to this tree, so the IDs are copied out as strings before it is freed.
        const Parsed page = parse(cmd("GetAllFB"));
        for (mxml_node_t *fb : page.blocks())
            ids.push_back(velmora::attrOrEmpty(fb, "ID"));
        return ids;
    }
    void locks(int index, int *flags, double *values) { lmp::mirrorGetLocks(index, flags, values); }
};

TEST_F(Commands, GetAllFBCarriesScanTimeAndEveryValueInOrder) {
    addBlocks(1, 2, 2);
    lmp::setScanTime(37);
    const Parsed r = parse(cmd("GetAllFB"));
    ASSERT_TRUE(r.command);
    EXPECT_EQ(r.attr("Cmd"), "GetAllFB");
    EXPECT_EQ(r.attr("LST"), "37");
    // MXML_DESCEND_FIRST looks only at direct children, so FBS must sit right under Command,
    // whereas blocks() finds FB elements at any depth.
    EXPECT_TRUE(mxmlFindElement(r.command, r.command, "FBS", nullptr, nullptr, MXML_DESCEND_FIRST));
    const auto fbs = r.blocks();
    ASSERT_EQ(fbs.size(), 1u);
    // Each input is followed by its own lock flag; outputs have none.
    const std::vector<std::string> order = {"ID",    "InSize", "In0",     "Lock0", "In1",
                                            "Lock1", "OutSize", "Out0", "Out1"};
    EXPECT_EQ(attrNames(fbs[0]), order);
    EXPECT_STREQ(mxmlElementGetAttr(fbs[0], "ID"), "B0");
    EXPECT_STREQ(mxmlElementGetAttr(fbs[0], "InSize"), "2");
    EXPECT_STREQ(mxmlElementGetAttr(fbs[0], "In1"), "1.500000");
    EXPECT_STREQ(mxmlElementGetAttr(fbs[0], "Lock1"), "0");
    EXPECT_STREQ(mxmlElementGetAttr(fbs[0], "Out1"), "-1.000000");
    EXPECT_NE(send(cmd("GetAllFB")).find("<?xml version=\"1.0\""), std::string::npos);
}

TEST_F(Commands, PagingOverTwentyFiveBlocksAndSmallLists) {
    addBlocks(25);
    // The second round shows that the short last page sends the cursor back to 0: 25 blocks give
    // pages of 10, 10 and 5, then B0 again.
    for (int round = 0; round < 2; ++round) {
        for (int first : {0, 10, 20}) {
            const auto ids = pageIds();
            const size_t expect = first == 20 ? 5 : 10;
            ASSERT_EQ(ids.size(), expect) << first;
            EXPECT_EQ(ids.front(), "B" + std::to_string(first));
            EXPECT_EQ(ids.back(), "B" + std::to_string(first + expect - 1));
        }
    }
    // A reload to a shorter list leaves the cursor past its end: one empty page, then from 0.
    pageIds();
    pageIds();  // cursor now 20
    // Reinit empties the block list but not the cursor, which stays at 20 while only 15 blocks
    // follow.
    lmp::mirrorReinit();
    addBlocks(15);
    EXPECT_TRUE(pageIds().empty());
    EXPECT_EQ(pageIds().front(), "B0");

    lmp::mirrorReinit();
    addBlocks(7);
    // The last page left the cursor at 10, beyond these seven blocks, yet each request must return
    // all seven: a list that fits one page gets no empty page first.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pageIds().size(), 7u);
    lmp::mirrorReinit();
    EXPECT_TRUE(pageIds().empty());
}

TEST_F(Commands, LockForceReleaseActOnTheMirrorAndEcho) {
    addBlocks(2, 4, 1);
    const Parsed r = parse(cmd("LockTag", "FBID=\"B1\" InputIndex=\"3\" InputValue=\"5.5\""));
    EXPECT_EQ(r.attr("Cmd"), "LockTag");
    EXPECT_EQ(attrNames(r.command), (std::vector<std::string>{"Cmd", "FBID", "InputIndex", "InputValue"}));
    // The echo repeats the text as it was sent, while a page prints the same number as 5.500000.
    EXPECT_EQ(r.attr("InputValue"), "5.5");
    int flags[32] = {};
    double values[32] = {};
    locks(1, flags, values);
    EXPECT_EQ(flags[3], 1);
    EXPECT_EQ(values[3], 5.5);
    {
        const Parsed page = parse(cmd("GetAllFB"));
        mxml_node_t *b1 = page.blocks().at(1);
        // For a locked input the page shows the forced value; the mirrored one would be 1 + 3 +
        // 0.5 = 4.5.
        EXPECT_STREQ(mxmlElementGetAttr(b1, "In3"), "5.500000");
        EXPECT_STREQ(mxmlElementGetAttr(b1, "Lock3"), "1");
        EXPECT_STREQ(mxmlElementGetAttr(b1, "In2"), "3.500000");
    }

    EXPECT_EQ(parse(cmd("ForceTag", "FBID=\"B1\" InputIndex=\"3\" InputValue=\"-2\"")).attr("Cmd"), "ForceTag");
    locks(1, flags, values);
    EXPECT_EQ(values[3], -2.0);

    // Forcing a free input changes nothing but is still echoed.
    EXPECT_EQ(parse(cmd("ForceTag", "FBID=\"B1\" InputIndex=\"2\" InputValue=\"9\"")).attr("InputIndex"), "2");
    locks(1, flags, values);
    EXPECT_EQ(flags[2], 0);
    EXPECT_NE(values[2], 9.0);

    // The value "x" is no number, but a release does not need one: the input is freed and the text
    // is still echoed.
    const Parsed rel = parse(cmd("ReleaseTag", "FBID=\"B1\" InputIndex=\"3\" InputValue=\"x\""));
    EXPECT_EQ(attrNames(rel.command), (std::vector<std::string>{"Cmd", "FBID", "InputIndex", "InputValue"}));
    locks(1, flags, values);
    EXPECT_EQ(flags[3], 0);
    EXPECT_EQ(values[3], -2.0);  // the forced value stays
}

TEST_F(Commands, ReleaseTagAllFreesEveryInputAndTakesMirroredInputs) {
    addBlocks(3, 2, 1);
    cmd("LockTag", "FBID=\"B0\" InputIndex=\"0\" InputValue=\"7\"");
    cmd("LockTag", "FBID=\"B2\" InputIndex=\"1\" InputValue=\"8\"");
    EXPECT_EQ(parse(cmd("ReleaseTagAll")).attr("Cmd"), "ReleaseTagAll");
    for (int b = 0; b < 3; ++b) {
        int flags[32] = {};
        double values[32] = {};
        locks(b, flags, values);
        EXPECT_EQ(flags[0] + flags[1], 0) << b;
        // Unlike ReleaseTag, which keeps the forced value, this takes the mirrored input back:
        // B0's input 0 returns from 7 to 0.5, and B2's input 1 from 8 to 3.5.
        EXPECT_EQ(values[0], b + 0.5);
        EXPECT_EQ(values[1], b + 1.5);
    }
}

TEST_F(Commands, RequestsThatChangeNothing) {
    addBlocks(2, 2, 1);
    struct Case {
        const char *attrs;
    } cases[] = {
        {"FBID=\"nope\" InputIndex=\"0\" InputValue=\"1\""},  // no such block
        {"FBID=\"B\" InputIndex=\"0\" InputValue=\"1\""},     // exact match only
        {"FBID=\"B0\" InputIndex=\"32\" InputValue=\"1\""},
        {"FBID=\"B0\" InputIndex=\"-1\" InputValue=\"1\""},
        {"FBID=\"B0\" InputIndex=\"99999999999999999999\" InputValue=\"1\""},
        {"FBID=\"B0\" InputIndex=\"abc\" InputValue=\"1\""},  // not a number, not input 0
        {"FBID=\"B0\" InputIndex=\"0\""},                     // no value
        {"InputIndex=\"0\" InputValue=\"1\""},                // no block
        {"FBID=\"B0\" InputValue=\"1\""},                     // no index
    };
    // Index 32 is one past the last mirrored input, the twenty-digit index overflows 64 bits, and
    // "abc" must not be read as 0, which would lock a real input.
    for (const Case &c : cases) {
        const Parsed r = parse(cmd("LockTag", c.attrs));
        EXPECT_EQ(r.attr("Cmd"), "LockTag") << c.attrs;
        // The echo carries exactly the attributes that were sent, even for a refused request; a
        // missing one is not filled in.
        for (const char *a : {"FBID", "InputIndex", "InputValue"})
            EXPECT_EQ(r.has(a), std::string(c.attrs).find(std::string(a) + "=") != std::string::npos) << c.attrs;
        // Both blocks are checked, so a request that lands on the wrong one is caught too.
        for (int b = 0; b < 2; ++b) {
            int flags[32] = {};
            double values[32] = {};
            locks(b, flags, values);
            EXPECT_EQ(flags[0] + flags[1], 0) << c.attrs;
        }
    }
}

TEST_F(Commands, MasterCommandsAndTheirReplies) {
    struct Case {
        const char *cmd;
        MasterCmd pending;
        bool reply;
    } cases[] = {
        {"WarmLogicUpdate", MasterCmd::WarmLogicUpdate, true},
        {"ColdLogicUpdate", MasterCmd::ColdLogicUpdate, true},
        {"ResetRTU", MasterCmd::ResetRTU, false},
        {"DelLogicCfg", MasterCmd::DelLogicCfg, false},
    };
    // The command is not reset between cases, so each one also has to overwrite the one before it.
    for (const Case &c : cases) {
        const std::string reply = cmd(c.cmd);
        EXPECT_EQ(lmp::masterCommand(), static_cast<int>(c.pending)) << c.cmd;
        if (c.reply)
            EXPECT_EQ(parse(reply).attr("Cmd"), c.cmd);
        else
            EXPECT_TRUE(reply.empty()) << c.cmd;
    }
    // A later request replaces a pending one.
    cmd("WarmLogicUpdate");
    cmd("ColdLogicUpdate");
    EXPECT_EQ(lmp::masterCommand(), static_cast<int>(MasterCmd::ColdLogicUpdate));
}

TEST_F(Commands, UnknownOrBrokenTextsBuildNoReplyAndActOnNothing) {
    addBlocks(1, 1, 1);
    const std::string cases[] = {
        "",
        "garbage",
        "<Command Cmd=\"getallfb\"/>",
        "<Command Cmd=\"GetAllFB \"/>",
        "<Command/>",
        "<Other Cmd=\"WarmLogicUpdate\"/>",
        "<Command Cmd=\"WarmLogicUpdate\"",
        "<Command Cmd=\"" + std::string(20000, 'W') + "\"/>",
        std::string(20000, '<'),
        "<a><b><Command Cmd=\"LockTag\" FBID=\"B0\" InputIndex=\"0\" InputValue=\"1\"></b></a>",  // mismatched
    };
    for (const std::string &text : cases) {
        EXPECT_TRUE(send(text).empty()) << text.substr(0, 60);
        // Some of these texts contain WarmLogicUpdate, in another element or in a tag cut short,
        // so 0 shows that neither was acted on.
        EXPECT_EQ(lmp::masterCommand(), 0);
    }
    int flags[32] = {};
    double values[32] = {};
    // The mismatched text names a real block, input and value, so its broken nesting is all that
    // keeps this flag at 0.
    locks(0, flags, values);
    EXPECT_EQ(flags[0], 0);
}

TEST_F(Commands, CommandFoundAtAnyDepth) {
    addBlocks(1, 1, 1);
    // This goes through send() because cmd() would make Command the root element.
    const Parsed r = parse(send("<Tool><Req><Command Cmd=\"LockTag\" FBID=\"B0\" InputIndex=\"0\" "
                                "InputValue=\"2\"/></Req></Tool>"));
    EXPECT_EQ(r.attr("Cmd"), "LockTag");
    int flags[32] = {};
    double values[32] = {};
    locks(0, flags, values);
    EXPECT_EQ(flags[0], 1);
}

TEST_F(Commands, FullPageOfLargeValuesIsWellFormed) {
    for (int i = 0; i < 10; ++i) {
        // 63 characters is the longest ID that fits the 64-byte field with its terminator.
        const int idx = lmp::mirrorAdd(std::string(63, 'A' + i).c_str(), 32, 32);
        std::vector<double> v(32, -DBL_MAX);
        // NaN and infinity print as words, not digits, and must still leave a well-formed
        // attribute.
        v[5] = NAN;
        v[6] = INFINITY;
        lmp::mirrorUpdate(idx, v.data(), v.data());
    }
    const std::string reply = cmd("GetAllFB");
    // -DBL_MAX prints as 317 characters: a sign, 309 digits, a point and six decimals. Sixty such
    // values make about 19,000 per block and 190,000 per page, so a fixed buffer sized for
    // ordinary values would not hold the reply.
    EXPECT_GT(reply.size(), 10000u * 10);
    const Parsed r = parse(reply);
    const auto fbs = r.blocks();
    ASSERT_EQ(fbs.size(), 10u);
    EXPECT_EQ(velmora::attrOrEmpty(fbs[9], "ID"), std::string(63, 'J'));
    // Out31 is the block's last attribute, so reading it back exactly shows that nothing was cut
    // off.
    EXPECT_EQ(std::strtod(velmora::attrOrEmpty(fbs[9], "Out31"), nullptr), -DBL_MAX);
    EXPECT_STREQ(mxmlElementGetAttr(fbs[9], "Lock31"), "0");
}

}  // namespace
