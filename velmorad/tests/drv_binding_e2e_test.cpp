// The staged velmorad binding the delivered driver kinds to the recording test libraries:
// call sequences per kind, separate copies per instance, missing libraries, values moving
// through links every scan, and the tag-value log across restarts.
#include "drv_e2e_fixture.h"
#include "testkit.h"

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using drvtest::DrvRuntime;

// What the call log of one library directory must show. Other calls may come between those of
// sequence, so it lists only the ones that matter; a call in never must be absent from the log
// altogether.
struct KindCase {
    const char *dir;
    std::vector<std::string> sequence;  // in this order, from the first call to the second scan
    std::vector<std::string> never;     // calls that must not occur
};

// Runs nine drivers in one process, each with its own library directory, and compares every call
// log with a table. The libraries, their data files and both configuration parts are put in place
// before start(), because the bindings are made from them during start-up.
TEST_F(DrvRuntime, EveryDeliveredKindIsBoundAndScanned) {
    lib("mm", "mmi1", "qorModbusMLx");
    lib("ms", "msi1", "qorModbusSLX");
    lib("dnpm", "dnpmi1", "qorDnpM");
    lib("dnps", "dnpsi1", "qorDnpSLx");
    lib("iecs", "iecsi1", "qorIEC8705Slave");
    // Puts PhysicalLayer among the parameter names of this library, which lets the option through:
    // the case below expects "tcp" to arrive as PhysicalLayer=4.
    file("iecsi1", "params", "Instance PhysicalLayer Port");
    // A saved value takes precedence over Init for a tag with Log="1": tag a has Init 3 but must
    // be added with 33, and tag i of the WQT client has Init 1 but must be added with -1.
    file("msi1", "logdata.xml", R"(<data><node name="a" value="33"/></data>)");
    file("wqti1", "logdata.xml", R"(<data><node name="i" value="-1"/></data>)");
    lib("iecm", "iecmi1", "qorIEC104M");
    // Three instances of one kind that need different library files. PhysicalLayer chooses between
    // them, and the match is exact: "RS232" takes qorIEC101M, while "rs232" of mlow falls to
    // qorIEC104M like "TCP" does.
    lib("iecm", "iecmi2", "qorIEC101M");
    lib("iecm", "iecmi3", "qorIEC104M");
    lib("wqt", "wqti1", "qorWqt");
    // Each section holds one tag that is written every scan and, where the kind has them, one that
    // is only read. The odd entries are deliberate: option Other is not a name the library offers,
    // B4 has an unknown type, tag w names a block that does not exist, and mlow has no devices.
    cfg(R"(<Drv name="mm" type="ModbusMaster"/><Drv name="ms" type="ModbusSlave"/><Drv name="dm" type="DNP3Master"/>
        <Drv name="ds" type="DNP3Slave"/><Drv name="is" type="IEC8705Slave"/><Drv name="m104" type="IEC8705Master"/>
        <Drv name="m101" type="IEC8705Master"/><Drv name="mlow" type="IEC8705Master"/><Drv name="wq" type="WQTClient"/>)",
        R"(<mm><options Instance="1" Port="502" Other="x"/>
             <Blocks><Block Name="B1" Type="AO" SlaveID="3" IP="10.0.0.9" StartAdd="100" Count="2" Wait="50"/>
               <Block Name="B2" Type="BO" SlaveID="3"/><Block Name="B3" Type="AI" SlaveID="4"/><Block Name="B4" Type="odd"/></Blocks>
             <Tags><Tag Name="x" BlockName="B1" Address="100"/><Tag Name="y" BlockName="B2" Address="1"/>
               <Tag Name="z" BlockName="B3" Address="5"/><Tag Name="w" BlockName="nowhere" Address="6"/></Tags></mm>
           <ms><options Instance="1" DiagMode="1"/><Tags><Tag Name="a" Type="ai" Address="40" Init="3" Log="1"/>
             <Tag Name="c" Type="DO" Address="5"/></Tags></ms>
           <dm><options Instance="1"/><Tags><Tag Name="cmd" Type="bob" Address="4" Init="7"/>
             <Tag Name="st" Type="bo" Address="5"/></Tags></dm>
           <ds><options Instance="1" Port="20000"/><Tags><Tag Name="p" Type="ai" Address="7" Class="2" Init="2.5"/>
             <Tag Name="q" Type="dob" Address="3" Class="0"/><Tag Name="r" Type="dos" Address="3"/></Tags></ds>
           <is><options Instance="1" PhysicalLayer="tcp"/><Tags><Tag Name="v" Type="ai" Address="10" Init="1.5" Class="1" Log="1"/>
             <Tag Name="o" Type="do" Address="11"/></Tags></is>
           <m104><options Instance="1" PhysicalLayer="TCP"/><Devices><Device RTUAddress="5" RTUIP="127.0.0.1" KParam="12">
             <Tags><Tag Name="d1" Type="di" Address="1"/><Tag Name="a1" Type="ai" Address="2"/></Tags></Device></Devices></m104>
           <m101><options Instance="2" PhysicalLayer="RS232"/><Devices><Device RTUAddress="9" LAZ="2">
             <Tags><Tag Name="d1" Type="dpi" Address="3"/></Tags></Device></Devices></m101>
           <mlow><options Instance="3" PhysicalLayer="rs232"/><Devices/></mlow>
           <wq><options Instance="1"/><Tags><Tag Name="i" Type="DI" Address="1" Init="1" Log="1"/>
             <Tag Name="o" Type="DO" Address="2"/></Tags></wq>)");
    start();
    // Type texts become numbers that depend on the kind: "ai" is 3 for the Modbus slave but 5 for
    // the DNP3 slave. Block B1 shows the order of the fields: type AO as 6, slave 3, the IP, start
    // 100, count 2, wait 50; fields left out of B2 arrive as empty text or 0. The number after
    // "->" is the handle the library returned, which later reads and writes use. Each sequence
    // runs past the first scan, so a binding that stops after one scan does not match.
    const KindCase cases[] = {
        {"mmi1",
         {"qorGetNumofParams -> 3", "qorGetParamName 0 -> Instance", "qorSetParamValueByName Instance=1",
          "qorSetParamValueByName Port=502", "qorAddBlock B1 6 3 10.0.0.9 100 2 50", "qorAddBlock B2 5 3  0 0 0",
          "qorAddBlock B3 4 4  0 0 0", "qorAddBlock B4 0 0  0 0 0", "qorAddTag B1 B1.x 0 100 -> 0",
          "qorAddTag B2 B2.y 0 1 -> 1", "qorAddTag B3 B3.z 0 5 -> 2", "qorAddTag nowhere nowhere.w 0 6 -> 3", "qorInit",
          "qorReadTag 0 -> 0", "qorReadTag 1 -> 0", "qorReadTag 2 -> 0", "qorReadTag 3 -> 0", "qorWriteTag 0 0",
          "qorWriteTag 1 0", "qorReadTag 0 -> 0", "qorWriteTag 0 0"},
         {"qorSetParamValueByName Other=x", "qorWriteTag 2 0", "qorWriteTag 3 0"}},
        {"msi1",
         {"qorSetParamValueByName Instance=1", "qorSetParamValueByName DiagMode=1", "qorAddTag a 3 33 40 -> 0",
          "qorAddTag c 2 0 5 -> 1", "qorInit", "qorReadTag 3:40 -> 33", "qorReadTag 2:5 -> 0",
          "qorReadTag 3:40 -> 33", "qorWriteTag 3:40 33", "qorReadTag 3:40 -> 33", "qorWriteTag 3:40 33"},
         {"qorWriteTag 2:5 0"}},
        {"dnpmi1",
         {"qorAddTag cmd 3 4 0 -> 0", "qorAddTag st 2 5 0 -> 1", "qorInit", "qorChangeRTUMode 1", "qorReadTag 0 -> 0",
          "qorReadTag 1 -> 0", "qorWriteTag 0 0", "qorWriteTag 0 0"},
         {"qorWriteTag 1 0"}},
        {"dnpsi1",
         {"qorSetParamValueByName Instance=1", "qorSetParamValueByName Port=20000", "qorAddTag 5 7 2 2.5 -> 0",
          "qorAddTag 3 3 0 0 -> 1", "qorAddTag 14 3 0 0 -> 2", "qorInit", "qorReadTag 0 -> 2.5", "qorReadTag 1 -> 0",
          "qorReadTag 2 -> 0", "qorWriteTag 0 2.5 1", "qorWriteTag 2 0 1", "qorReadTag 0 -> 2.5", "qorWriteTag 0 2.5 1"},
         {"qorWriteTag 1 0 1"}},
        {"iecsi1",
         {"qorSetParamValueByName Instance=1", "qorSetParamValueByName PhysicalLayer=4", "qorAddTag 3 10 1.5 1 -> 0",
          "qorWriteTag 0 1.5 1", "qorAddTag 2 11 0 0 -> 1", "qorInit", "qorWriteTag 0 1.5 1", "qorReadTag 0 -> 1.5", "qorReadTag 1 -> 0",
          "qorWriteTag 0 1.5 1"},
         {"qorWriteTag 1 0 1"}},
        {"iecmi1",
         {"qorAddDevice 5 -> 0", "qorSetDeviceParamValueByName 0 RTUAddress=5", "qorSetDeviceParamValueByName 0 CITParam=",
          "qorSetDeviceParamValueByName 0 DisconnectTime=", "qorSetDeviceParamValueByName 0 RTUIP=127.0.0.1",
          "qorSetDeviceParamValueByName 0 GITParam=", "qorSetDeviceParamValueByName 0 KParam=12",
          "qorSetDeviceParamValueByName 0 CmdDefualtMode=", "qorSetDeviceParamValueByName 0 Enable=1",
          "qorAddTag2 0 2 1 0 -> 0", "qorAddTag2 0 3 2 0 -> 1", "qorChangeRedMode 1", "qorInit", "qorReadTag 0 -> 0",
          "qorReadTag 1 -> 0", "qorWriteTag 0 0", "qorWriteTag 1 0"},
         {"qorSetDeviceParamValueByName 0 LAZ="}},
        {"iecmi2",
         {"qorAddDevice 9 -> 0", "qorSetDeviceParamValueByName 0 LAZ=2", "qorSetDeviceParamValueByName 0 COTZ=",
          "qorSetDeviceParamValueByName 0 SendLinkStatusPeriod=", "qorAddTag 0 5 3 0 -> 0", "qorChangeRedMode 1",
          "qorInit", "qorReadTag 0 -> 0", "qorWriteTag 0 0"},
         {"qorSetDeviceParamValueByName 0 Enable=1", "qorSetDeviceParamValueByName 0 RTUIP="}},
        {"iecmi3", {"qorChangeRedMode 1", "qorInit"}, {}},
        {"wqti1",
         {"qorAddTag DI 1 -1 -> 0", "qorWriteTag 0 -1 0", "qorAddTag DO 2 0 -> 1", "qorInit",
          "qorReadTag 0 -> -1", "qorReadTag 1 -> 0", "qorWriteTag 0 -1 0", "qorWriteTag 0 -1 0"},
         {"qorWriteTag 1 0 0"}},
    };
    // wq stands last in the driver list. Its first matching write comes right after qorAddTag,
    // before qorInit, so four matches mean three writes after start-up, one more than its sequence
    // asks for.
    ASSERT_TRUE(waitForCall("wqti1", "qorWriteTag 0 -1 0", 4)) << joined("wqti1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir);
        const auto log = calls(c.dir);
        std::string why;
        EXPECT_TRUE(inOrder(log, c.sequence, &why)) << why << "\n" << joined(c.dir);
        for (const auto &n : c.never)
            EXPECT_EQ(count(c.dir, n), 0) << n;
    }
    // The IEC slave's first scan reads nothing: after qorInit the read-only tag is first read after
    // the first write step (which reads the logged tag back before writing it).
    const auto iecs = calls("iecsi1");
    // The search starts at qorInit because the same write also appears earlier, right after the
    // tag is added. If no write follows, firstWrite is the end of the log and the comparison fails
    // as it should.
    const auto init = std::find(iecs.begin(), iecs.end(), "qorInit");
    ASSERT_NE(init, iecs.end());
    const auto firstRead = std::find(init, iecs.end(), "qorReadTag 1 -> 0");
    const auto firstWrite = std::find(init, iecs.end(), "qorWriteTag 0 1.5 1");
    EXPECT_LT(firstWrite - iecs.begin(), firstRead - iecs.begin());
    // Each text may stand anywhere in the output; their order is not compared. Spaces, line breaks
    // and odd spellings are part of the match, so changing a message in the runtime means changing
    // it here.
    const std::string out = proc->output();
    for (const char *line :
         {"\n Find Drivers= 9 \n", "\n Modbus Master is opening Lib ", "\n Modbus Master Driver is loaded =",
          "\n Modbus Master Driver is Initialized . ", "\n DNPM Driver Instance is 1 \n",
          "\n DNP3M Driver Num of Params = 3\n", "\n dnpm_init_driver Done ", "DNP3 Driver Module - Proc Defined Done",
          "\n iec104m  dll driver = ", "\n iec101m  dll driver = ", "\n iecm   driver opened", "\n iec101m_opendll end",
          "\n iec101m TmpParamIndex = 0 ,Instance \n", "\n TmpBlockSize = 1\n",
          "\n iec101m  init tag done pDrv->TagNum=2 ,pDrv->DeviceNum=1", "\n  WQT_startup = ",
          "\n WQT Driver Start to Pass Parameter to Driver ", "\n wqt Tag Name = i ,log status = 1",
          "\n wqt_init_tags OK+ "})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// Handles must start at 0 again in the second instance. If both drivers shared one loaded library,
// c would get handle 2 after a and b, and the calls of both would land in a single log.
TEST_F(DrvRuntime, TwoInstancesLoadSeparateCopiesNumberedFromZero) {
    lib("dnps", "dnpsi1", "qorDnpSLx");
    lib("dnps", "dnpsi2", "qorDnpSLx");
    cfg(R"(<Drv name="s1" type="DNP3Slave"/><Drv name="s2" type="DNP3Slave"/>)",
        R"(<s1><options Instance="1"/><Tags><Tag Name="a" Type="ai" Address="1"/><Tag Name="b" Type="di" Address="2"/></Tags></s1>
           <s2><options Instance="2"/><Tags><Tag Name="c" Type="fi" Address="9"/></Tags></s2>)");
    start();
    ASSERT_TRUE(waitForCall("dnpsi2", "qorWriteTag 0 0 1", 2)) << joined("dnpsi2");
    EXPECT_EQ(count("dnpsi1", "qorAddTag 5 1 0 0 -> 0"), 1) << joined("dnpsi1");
    EXPECT_EQ(count("dnpsi1", "qorAddTag 1 2 0 0 -> 1"), 1);
    EXPECT_EQ(count("dnpsi2", "qorAddTag 8 9 0 0 -> 0"), 1) << joined("dnpsi2");
    // s2 has one tag, so a read of handle 1 in its log could only belong to s1.
    EXPECT_EQ(count("dnpsi2", "qorReadTag 1 -> 0"), 0);
    EXPECT_EQ(count("dnpsi1", "qorSetParamValueByName Instance=2"), 0);
}

TEST_F(DrvRuntime, UnusableLibrariesLeaveTheirSlotFree) {
    // Instance 1 has no library, 3 a library lacking a required name; 2 and 4 take slots 0 and 1.
    lib("dnps", "dnpsi2", "qorDnpSLx");
    // The Modbus slave test library under the DNP3 slave's file name: the file exists, but a name
    // this kind requires is not in it.
    lib("ms", "dnpsi3", "qorDnpSLx");
    lib("dnps", "dnpsi4", "qorDnpSLx");
    // Instance becomes part of the directory name, as in dnpsi2, so the last driver's value with a
    // path in it must be refused. s4 alone has two tags, which makes handle 1 a mark of its calls.
    cfg(R"(<Drv name="s1" type="DNP3Slave"/><Drv name="s2" type="DNP3Slave"/><Drv name="s3" type="DNP3Slave"/>
           <Drv name="s4" type="DNP3Slave"/><Drv name="bad" type="DNP3Slave"/>)",
        R"(<s1><options Instance="1"/><Tags><Tag Name="a" Type="ai" Address="1"/></Tags></s1>
           <s2><options Instance="2"/><Tags><Tag Name="b" Type="ai" Address="2"/></Tags></s2>
           <s3><options Instance="3"/><Tags><Tag Name="c" Type="ai" Address="3"/></Tags></s3>
           <s4><options Instance="4"/><Tags><Tag Name="d" Type="ai" Address="4"/><Tag Name="e" Type="ai" Address="5"/></Tags></s4>
           <bad><options Instance="../dnpsi2"/></bad>)");
    start();
    ASSERT_TRUE(waitForCall("dnpsi4", "qorWriteTag 1 0 1", 2)) << joined("dnpsi4");
    const std::string out = proc->output();
    EXPECT_NE(out.find("\n DNP3 Slave Driver dlopen error " + home + "/drvlib/dnpsi1/libqorDnpSLx.so"),
              std::string::npos) << out;
    // A library that lacks a required name is reported with the same message as a file that is not
    // there.
    EXPECT_NE(out.find("\n DNP3 Slave Driver dlopen error " + home + "/drvlib/dnpsi3/libqorDnpSLx.so"),
              std::string::npos) << out;
    EXPECT_NE(out.find("Error in Opening DNP3 Slave  library"), std::string::npos);
    EXPECT_NE(out.find("Instance \"../dnpsi2\" is not a plain name"), std::string::npos) << out;
    EXPECT_EQ(count("dnpsi4", "qorAddTag 5 4 0 0 -> 0"), 1) << joined("dnpsi4");
    EXPECT_EQ(count("dnpsi2", "qorAddTag 5 2 0 0 -> 0"), 1) << joined("dnpsi2");
    EXPECT_EQ(count("dnpsi2", "qorAddTag 5 4 0 0 -> 0"), 0);  // s4 reached its own copy
    EXPECT_EQ(count("dnpsi2", "qorReadTag 1 -> 0"), 0);
    // The Modbus slave library logs qorInit too, so an empty count shows that the driver was given
    // up before initialization and not merely left silent.
    EXPECT_EQ(count("dnpsi3", "qorInit"), 0);
}

// Start-up, reading and writing each compare the driver type on their own, and not all of them
// ignore case. A lower-case type can therefore be started but never scanned, or read but never
// written, depending on the kind.
TEST_F(DrvRuntime, TypeCaseDecidesWhichStepsRun) {
    lib("wqt", "wqti1", "qorWqt");
    lib("dnps", "dnpsi1", "qorDnpSLx");
    lib("dnps", "dnpsi2", "qorDnpSLx");
    lib("adam", "adam4ki1", "qorADAM4000");
    lib("s7", "s7connecti1", "qorS7Client");
    // Only the driver ok has its type in the exact spelling. Its third write shows that scans are
    // running, which gives the zero counts of the other drivers their meaning.
    cfg(R"(<Drv name="w" type="wqtclient"/><Drv name="d" type="dnp3slave"/><Drv name="ok" type="DNP3Slave"/>
           <Drv name="a" type="adam4000"/><Drv name="s" type="s7connectclient"/>)",
        R"(<a><options Instance="1"/><Devices><Device Type="x"><Tags><Tag Name="t"/></Tags></Device></Devices></a>
           <s><options Instance="1"/><Devices><Block Type="dbw"><Tags><Tag Name="t"/></Tags></Block></Devices></s>
           <w><options Instance="1"/><Tags><Tag Name="i" Type="DI" Address="1"/></Tags></w>
           <d><options Instance="1"/><Tags><Tag Name="i" Type="DI" Address="1"/></Tags></d>
           <ok><options Instance="2"/><Tags><Tag Name="i" Type="DI" Address="1"/></Tags></ok>)");
    start();
    ASSERT_TRUE(waitForCall("dnpsi2", "qorWriteTag 0 0 1", 3));
    EXPECT_EQ(count("wqti1", "qorInit"), 1) << joined("wqti1");  // started: start-up ignores case
    EXPECT_EQ(count("wqti1", "qorReadTag 0 -> 0"), 0);            // never read or written
    EXPECT_EQ(count("wqti1", "qorWriteTag 0 0 0"), 0);
    EXPECT_TRUE(calls("dnpsi1").empty()) << joined("dnpsi1");     // exact start-up: not started
    EXPECT_TRUE(calls("adam4ki1").empty()) << joined("adam4ki1");
    EXPECT_GE(count("s7connecti1", "qorReadTag 0 -> 0"), 2) << joined("s7connecti1");  // read ignores case,
    EXPECT_EQ(count("s7connecti1", "qorWriteTag 0 0"), 0);                             // write does not
}

TEST_F(DrvRuntime, RefusedTagsAreNeverReadOrWritten) {
    lib("dnps", "dnpsi1", "qorDnpSLx");
    // Makes the library turn down the second tag, b, with -1. The refused tag uses up no handle,
    // so c gets 1, and the write waited for below is c's.
    file("dnpsi1", "refuse", "1");
    cfg(R"(<Drv name="s" type="DNP3Slave"/>)",
        R"(<s><options Instance="1"/><Tags><Tag Name="a" Type="ai" Address="1"/><Tag Name="b" Type="ai" Address="2"/>
           <Tag Name="c" Type="ai" Address="3"/></Tags></s>)");
    start();
    ASSERT_TRUE(waitForCall("dnpsi1", "qorWriteTag 1 0 1", 3)) << joined("dnpsi1");
    EXPECT_EQ(count("dnpsi1", "qorAddTag 5 2 0 0 -> -1"), 1);
    EXPECT_EQ(count("dnpsi1", "qorReadTag -1 -> 0"), 0);
    EXPECT_EQ(count("dnpsi1", "qorWriteTag -1 0 1"), 0);
}

TEST_F(DrvRuntime, ValuesMoveBetweenDriversAndBlocksEveryScan) {
    lib("mm", "mmi1", "qorModbusMLx");
    lib("dnps", "dnpsi1", "qorDnpSLx");
    // Each line of this file is a handle and the value its read returns: handle 0, the tag level,
    // reads 5.
    file("mmi1", "values", "0 5");
    cfg(R"(<Drv name="mm" type="ModbusMaster"/><Drv name="out" type="DNP3Slave"/>)",
        R"(<mm><options Instance="1"/><Blocks><Block Name="In" Type="AI"/></Blocks>
             <Tags><Tag Name="level" BlockName="In" Address="1"/></Tags></mm>
           <out><options Instance="1"/><Tags><Tag Name="sum" Type="ai" Address="1"/><Tag Name="st" Type="ai" Address="2" Init="4"/></Tags></out>)");
    // The block adds the driver input 5 and the constant 1, so sum, handle 0 of the other driver,
    // must be written as 6. The tag is addressed as In.level because a Modbus master tag carries
    // its block's name in front.
    root.write("home/qorLX/logic.c11", R"(<Logic>
      <LogicTagNode FBGroup="TestBlocks" FBName="Add" StaticTagID="1" InNum="2" In0="DRV:mm:In.level" In1="CNT:f#1"
                    OutNum="1" POutNum0="1" Out0_0="DRV:out:sum"/></Logic>)");
    start();
    ASSERT_TRUE(waitForCall("dnpsi1", "qorWriteTag 0 6 1", 2)) << joined("dnpsi1");
    // A status tag no block writes goes back with the value read at the start of the scan.
    EXPECT_GE(count("dnpsi1", "qorWriteTag 1 4 1"), 2);
    // The library picks up the new file while the runtime keeps running: -2.5 + 1 must reach the
    // output as -1.5, which a link copied only once at start-up would not do.
    file("mmi1", "values", "0 -2.5");
    EXPECT_TRUE(waitForCall("dnpsi1", "qorWriteTag 0 -1.5 1", 2)) << joined("dnpsi1");
}

using testkit::faketimeLibrary;

// The runtime's clock runs 60 times as fast: a scan of 600 ms takes 10 ms, a minute one second.
std::vector<std::string> fastClock() { return testkit::fasterClockEnv(60); }

// Follows one log file through two runs: values loaded at start, no save without a change, one
// save after a change, and the saved value loaded again by the second run.
TEST_F(DrvRuntime, LoggedTagSurvivesARestart) {
    if (faketimeLibrary().empty())
        GTEST_SKIP() << "libfaketime not installed";
    lib("dnps", "dnpsi1", "qorDnpSLx");
    file("dnpsi1", "logdata.xml", R"(<?xml version="1.0"?><data><node name="kept" value="12.5"/></data>)");
    // Log="1" alone marks a tag as saved; plain has Log="2" and must stay out of the file. fresh
    // is logged but has no entry yet, so it starts from its Init of 4, while kept starts from 12.5
    // and not from 1.
    cfg(R"(<Drv name="s" type="DNP3Slave"/>)",
        R"(<s><options Instance="1"/><Tags><Tag Name="kept" Type="ai" Address="1" Init="1" Log="1"/>
           <Tag Name="plain" Type="ai" Address="2" Init="3" Log="2"/><Tag Name="fresh" Type="ai" Address="3" Init="4" Log="1"/></Tags></s>)",
        "600");
    start(fastClock());
    EXPECT_EQ(count("dnpsi1", "qorAddTag 5 1 0 12.5 -> 0"), 1) << joined("dnpsi1");
    EXPECT_EQ(count("dnpsi1", "qorAddTag 5 2 0 3 -> 1"), 1);
    EXPECT_EQ(count("dnpsi1", "qorAddTag 5 3 0 4 -> 2"), 1);
    const std::string logFile = home + "/drvlib/dnpsi1/logdata.xml";
    // Nothing changed: the old file stays as it was well past a minute.
    std::this_thread::sleep_for(1500ms);
    // The wait is 90 seconds on the runtime's clock. Comparing the whole text also catches a save
    // with equal values, since that would add the entry for fresh.
    EXPECT_EQ(testkit::readFile(logFile), R"(<?xml version="1.0"?><data><node name="kept" value="12.5"/></data>)");
    // Changes both kept and plain, so the save that follows must pick up the first and still leave
    // out the second.
    file("dnpsi1", "values", "0 8.25\n1 9");
    // Polls because the save does not follow the change at once; 5 seconds are five minutes for
    // the runtime. Values are stored with six decimals, hence "8.250000".
    ASSERT_TRUE(testkit::waitFor([&] { return testkit::readFile(logFile).find("8.250000") != std::string::npos; }, 5s))
        << testkit::readFile(logFile);
    const std::string saved = testkit::readFile(logFile);
    // fresh never changed, yet it is in the file: one changed tag causes all logged tags to be
    // written.
    EXPECT_NE(saved.find("name=\"fresh\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("name=\"plain\""), std::string::npos) << saved;
    EXPECT_FALSE(testkit::exists(home + "/drvlib/dnpsi1/logdata2.xml"));
    // Saved once: no further change, no further write.
    std::remove(logFile.c_str());
    // With the file removed, any further save within these 90 runtime seconds would show up as a
    // new file.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(testkit::exists(logFile));
    // Puts the saved text back, as the second run needs it to start from.
    testkit::writeFile(logFile, saved);
    proc.reset();
    // Removed only after the process has ended, so the first run cannot react to it. From here on
    // 8.25 exists only in the log file.
    std::remove((home + "/drvlib/dnpsi1/values").c_str());
    start(fastClock());
    EXPECT_EQ(count("dnpsi1", "qorAddTag 5 1 0 8.25 -> 0"), 1) << joined("dnpsi1");
    // The call log goes on across both runs, so plain is added twice with its Init of 3: the 9 it
    // read in the first run was not kept.
    EXPECT_EQ(count("dnpsi1", "qorAddTag 5 2 0 3 -> 1"), 2);
}

}  // namespace
