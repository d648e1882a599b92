// The staged velmorad binding the driver kinds whose libraries the system does not include, and
// the local-I/O library of each hardware family, to the recording test libraries.
#include "drv_e2e_fixture.h"
#include "testkit.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using drvtest::DrvRuntime;

// Stages a recording library for each kind, starts the runtime once and compares each library's
// call log with its expected calls. Handles count from 0 within each library. Where a kind tells
// inputs from outputs, just one side is written after qorInit.
TEST_F(DrvRuntime, OutsideKindsAreBoundAndScanned) {
    lib("s7", "s7connecti1", "qorS7Client");
    lib("adam", "adam4ki1", "qorADAM4000");
    lib("sdk", "mysdki1", "Gizmo");
    lib("soa", "soai1", "qorSOA");
    lib("hvq", "hvqi1", "qorHVQ");
    lib("wqt", "nwfi1", "qorNWF");
    lib("dnps", "blvi1", "qorBLVSlave");
    lib("opcua", "opcuai1", "qorOpcUaDrvV2");
    lib("sqlite", "sqlitei1", "qorSQLite");
    testkit::makeDirs(home + "/drvlib/acsi1");
    // The ACS kind takes its file name from RFIDType, so these copies are named by hand: kxt420 in
    // acs1 leads to libqorKXT420.so, while Custom9 in acs2 leads to Custom9.so without a prefix.
    testkit::copyFile(testkit::testBinDir() + "/fake_drv_acs/libfake_drv.so", home + "/drvlib/acsi1/libqorKXT420.so");
    testkit::makeDirs(home + "/drvlib/acsi2");
    testkit::copyFile(testkit::testBinDir() + "/fake_drv_acs/libfake_drv.so", home + "/drvlib/acsi2/Custom9.so");
    // Makes the library serve 5 for handle 0, which is Temp1 of the adam4017. The Add block adds
    // the constant 1, so 6 must arrive at handle 1, Out1 of the adam4024.
    file("adam4ki1", "values", "0 5");
    // n1 in the nwf section has Init 2 and Log 1; the logged 7 must win, as "qorAddTag AI 1 7"
    // shows.
    file("nwfi1", "logdata.xml", R"(<data><node name="n1" value="7"/></data>)");
    // The instance number ends the library's directory name: Instance 2 of acs2 leads to acsi2,
    // and DriverDirName mysdk with Instance 1 to mysdki1. Absent numbers, such as Start and
    // Channels of DB2, must arrive as 0.
    cfg(R"(<Drv name="s7" type="S7ConnectClient"/><Drv name="adam" type="ADAM4000"/><Drv name="sdk" type="qorSDK"/>
        <Drv name="soa" type="qorSOA"/><Drv name="hvq" type="HVQClient"/><Drv name="nwf" type="ZevNWF"/>
        <Drv name="blv" type="BLVSlave"/><Drv name="opc" type="OPCUaServer"/><Drv name="sql" type="SQLite"/>
        <Drv name="acs1" type="qorACS"/><Drv name="acs2" type="qoracs"/>)",
        R"(<s7><options Instance="1" PLCIP="10.0.0.5" Rack="0" Slot="1" BlockScanTime="100" Extra="x"/>
             <Devices><Block Name="DB1" Type="dbw" DBNum="5" Start="0" Channels="4"><Tags><Tag Name="w1" Address="0" Init="2"/></Tags></Block>
               <Block Name="DB2" Type="DBR" DBNum="6"><Tags><Tag Name="r1" Address="1"/></Tags></Block></Devices></s7>
           <adam><options Instance="1" Port="3"/><Devices>
             <Device Type="adam4017" Address="3" Wait="100"><Tags><Tag Name="Temp1" Channel="2"/></Tags></Device>
             <Device Type="adam4024" Address="4"><Tags><Tag Name="Out1" Channel="0" Init="1"/></Tags></Device>
             <Device Type="ADAM4018" Address="5"><Tags><Tag Name="T" Channel="1"/></Tags></Device></Devices></adam>
           <sdk><options Instance="1" DriverDirName="mysdk" DriverLibName="Gizmo" Speed="9"/>
             <Tags><Tag Name="s1" Init="1.5" Address="7"/></Tags></sdk>
           <soa><options Instance="1"/><Tags><Tag Name="n1" Type="DI" Init="3"/><Tag Name="n2" Type="DO"/></Tags></soa>
           <hvq><options Instance="1"/><Tags><Tag Name="h1" Type="DI" Address="5" Init="1"/>
             <Tag Name="h2" Type="AO" Address="6"/></Tags></hvq>
           <nwf><options Instance="1"/><Tags><Tag Name="n1" Type="AI" Address="1" Init="2" Log="1"/>
             <Tag Name="n2" Type="FI" Address="2"/></Tags></nwf>
           <blv><options Instance="1"/><Tags><Tag Name="b1" Type="ai" Address="1" Class="2"/>
             <Tag Name="b2" Type="bob" Address="2"/></Tags></blv>
           <opc><options Instance="1"/><Tags><Tag Name="t1" Type="DI" ID="11" Init="1" Log="1"/>
             <Tag Name="t2" Type="di" ID="12"/></Tags></opc>
           <sql><options Instance="1"/><Tags><Tag Name="q1"/></Tags></sql>
           <acs1><options Instance="1" RFIDType="kxt420"/><Devices><Device A="first"/>
             <Device Reader="r9" Antenna="a2"><Tags><Tag Name="card" Address="5" Type="x"/></Tags></Device></Devices></acs1>
           <acs2><options Instance="2" RFIDType="Custom9"/></acs2>)");
    root.write("home/qorLX/logic.c11", R"(<Logic>
      <LogicTagNode FBGroup="TestBlocks" FBName="Add" StaticTagID="1" InNum="2" In0="DRV:adam:adam4017.3.Temp1"
                    In1="CNT:f#1" OutNum="1" POutNum0="1" Out0_0="DRV:adam:adam4024.4.Out1"/></Logic>)");
    start();
    // Waits for repeated writes, not just the first, so that the scan loop has gone round before
    // the logs are compared and a call in a never list has had its chance to appear.
    ASSERT_TRUE(waitForCall("sqlitei1", "qorWriteTag 0 0", 3)) << joined("sqlitei1");
    ASSERT_TRUE(waitForCall("adam4ki1", "qorWriteTag 1 6", 2)) << joined("adam4ki1");
    // Only the four named settings reach this library; Instance and the unknown Extra do not.
    // Block types dbw and DBR become codes 3 and 2, the last argument of qorAddBlock. Both tags
    // are read, but only w1 in the DBW block is written.
    expectCalls("s7connecti1",
                {"qorSetParamValueByName PLCIP=10.0.0.5", "qorSetParamValueByName Rack=0", "qorSetParamValueByName Slot=1",
                 "qorSetParamValueByName BlockScanTime=100", "qorAddBlock 5 0 4 3 -> 0", "qorAddTag 0 0 2 -> 0",
                 "qorAddBlock 6 0 0 2 -> 1", "qorAddTag 1 1 0 -> 1", "qorInit", "qorReadTag 0 -> 2", "qorReadTag 1 -> 0",
                 "qorWriteTag 0 2"},
                {"qorGetNumofParams -> 3", "qorSetParamValueByName Extra=x", "qorSetParamValueByName Instance=1",
                 "qorWriteTag 1 0"});
    // Module types 4017, 4024 and 4018 become codes 2, 0 and 1, and a missing Wait becomes 0. Tag
    // handles run on over the devices, so handle 2 belongs to the third one. Only the output
    // module's handle 1 is written.
    expectCalls("adam4ki1",
                {"qorSetParamValueByName Port=3", "qorAddDevice 2 3 100 -> 0", "qorAddTag 0 2 0 -> 0",
                 "qorAddDevice 0 4 0 -> 1", "qorAddTag 1 0 1 -> 1", "qorAddDevice 1 5 0 -> 2", "qorAddTag 2 1 0 -> 2",
                 "qorInit", "qorReadTag 0 -> 5", "qorWriteTag 1 6"},
                {"qorWriteTag 0 5", "qorWriteTag 2 0"});
    // All four attributes of options are handed over by name, even those that locate the library.
    // The tag has no Type and is both read and written.
    expectCalls("mysdki1",
                {"qorSetParamValueByName Instance=1", "qorSetParamValueByName DriverDirName=mysdk",
                 "qorSetParamValueByName DriverLibName=Gizmo", "qorSetParamValueByName Speed=9",
                 "qorAddTag s1 1.5 7 -> 0", "qorInit", "qorReadTag 0 -> 1.5", "qorWriteTag 0 1.5"},
                {"qorGetNumofParams -> 3"});
    // The type text goes to the library unchanged. Direction is seen from the library: its input
    // n1 (DI) is written by the kernel, its output n2 (DO) is not.
    expectCalls("soai1", {"qorAddTag n1 DI 3 -> 0", "qorAddTag n2 DO 0 -> 1", "qorInit", "qorWriteTag 0 3"},
                {"qorWriteTag 1 0"});
    expectCalls("hvqi1", {"qorAddTag 1 5 1 -> 0", "qorAddTag 4 6 0 -> 1", "qorInit", "qorWriteTag 0 1"},
                {"qorWriteTag 1 0"});
    // As n1 has Log set, its starting value 7 is also written once before qorInit. FI stays
    // unwritten, which agrees with the kNwfSoaWritten table.
    expectCalls("nwfi1",
                {"qorAddTag AI 1 7 -> 0", "qorWriteTag 0 7 0", "qorAddTag FI 2 0 -> 1", "qorInit", "qorReadTag 0 -> 7",
                 "qorWriteTag 0 7 0"},
                {"qorWriteTag 1 0 0"});
    // qorAddTag takes code, address, class and initial value, so "5 1 2 0" is type ai at address 1
    // in class 2. The last argument of qorWriteTag is 1 here, but 0 for the NWF kind above.
    expectCalls("blvi1", {"qorAddTag 5 1 2 0 -> 0", "qorAddTag 3 2 0 0 -> 1", "qorInit", "qorWriteTag 0 0 1"},
                {"qorWriteTag 1 0 1"});
    // Type matches by exact spelling: DI gives code 1, while di gives 0 and is not written. Log on
    // t1 brings the extra write of its Init before qorInit.
    expectCalls("opcuai1",
                {"qorAddTag t1 11 1 1 -> 0", "qorWriteTag 0 1", "qorAddTag t2 12 0 0 -> 1", "qorInit", "qorReadTag 0 -> 1",
                 "qorWriteTag 0 1"},
                {"qorWriteTag 1 0"});
    expectCalls("sqlitei1", {"qorAddTag q1 -> 0", "qorInit", "qorReadTag 0 -> 0", "qorWriteTag 0 0"}, {});
    // Parameter names are fetched by index without asking for the count, so index 7 gets an empty
    // name from a library with three. The device settings come from the last Device element, r9
    // and a2, and follow the tags. The tag is read but not written.
    expectCalls("acsi1",
                {"qorGetParamName 0 -> Instance", "qorSetParamValueByName Instance=1", "qorGetParamName 7 -> ",
                 "qorAddTag 5 0 0 -> 0", "qorSetDeviceParam Reader=r9", "qorSetDeviceParam Antenna=a2", "qorInit",
                 "qorReadTag 0 -> 0"},
                {"qorGetNumofParams -> 3", "qorWriteTag 0 0"});
    expectCalls("acsi2", {"qorInit"}, {});
    // The texts below are matched character by character, odd spelling and double blanks included,
    // so tidying a message in the runtime fails this test. Their order is not checked.
    const std::string out = proc->output();
    for (const char *line :
         {"\n S7Connect dll driver = ", "\n S7Connect Clinet  driver opened",
          "\n s7connect Clinet init tag done pDrv->TagNum=2 ,pDrv->DeviceNum=2", "\n Adam4k  dll driver = ",
          "\n adam4k  init tag done pDrv->TagNum=3 ,pDrv->DeviceNum=3", "\n module_name = Gizmo",
          "\n qorSDK driver opened", "\n  SOA_startup = ", "\n soa_init_tags OK+ ", "\n  HVQ_startup = ",
          "\n hvq_init_tags OK+ ", "\n  NWF_startup = ", "\n NWF Driver Start to Pass Parameter to Driver ",
          "\n nwf Tag Name = n1 ,log status = 1", "\n nwf_init_tags OK+ ", "\n blv_opendll -->1",
          "\n BLV Driver Num of Params = 3", "BLV  Driver Module - Proc Defined Done", "\n opcua_get_param_num ",
          "\n opcua_get_param_name ", "\n OPC UA  driver opened ", "\n ====> Log ===> t1=1.000000",
          "\n opcua_init_tags OK+ ", "\n q1", "\n sqlite_init_tags OK+ ", "\n ACS dll driver = "})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // The line of acs1 would also satisfy the loop above; only the full path ties the message to
    // Custom9.so.
    EXPECT_NE(out.find("\n ACS dll driver = " + home + "/drvlib/acsi2/Custom9.so"), std::string::npos);
}

// Each driver breaks one setting with a slash and keeps its others plain, so each message can be
// traced to one check. start() also requires the main loop to be reached, so a refused setting
// must not stop the runtime.
TEST_F(DrvRuntime, SettingsThatBecomePathsMustBePlainNames) {
    cfg(R"(<Drv name="a" type="qorACS"/><Drv name="b" type="qorSDK"/><Drv name="c" type="qorSDK"/>)",
        R"(<a><options Instance="1" RFIDType="../../lmp/libqorLMP"/></a>
           <b><options Instance="1" DriverDirName="../lmp" DriverLibName="x"/></b>
           <c><options Instance="1" DriverDirName="sdk" DriverLibName="a/b"/></c>)");
    start();
    const std::string out = proc->output();
    EXPECT_NE(out.find("RFIDType \"../../lmp/libqorLMP\" is not a plain name"), std::string::npos) << out;
    EXPECT_NE(out.find("DriverDirName \"../lmp\" is not a plain name"), std::string::npos) << out;
    EXPECT_NE(out.find("DriverLibName \"a/b\" is not a plain name"), std::string::npos) << out;
}

// No library is installed, so loading fails. The runtime must print both lines and still reach its
// main loop, which start() waits for.
TEST_F(DrvRuntime, MissingSdkLibraryPrintsItsLines) {
    cfg(R"(<Drv name="s" type="qorSDK"/>)",
        R"(<s><options Instance="1" DriverDirName="sdk" DriverLibName="Missing"/></s>)");
    start();
    const std::string out = proc->output();
    EXPECT_NE(out.find("dlopen_error_"), std::string::npos) << out;
    EXPECT_NE(out.find("\n Error in Opening qorSDK Library  "), std::string::npos) << out;
}

// The loader's error line goes to standard error only for the Modbus kinds; the other kinds that
// print "dlopen_error_" print it on standard output.
TEST_F(DrvRuntime, LoadErrorLinesGoToTheirStreams) {
    cfg(R"(<Drv name="s7" type="S7ConnectClient"/><Drv name="adam" type="ADAM4000"/><Drv name="iec" type="IEC8705Master"/>
           <Drv name="sdk" type="qorSDK"/><Drv name="mm" type="ModbusMaster"/><Drv name="ms" type="ModbusSlave"/>)",
        R"(<s7><options Instance="1"/></s7><adam><options Instance="1"/></adam><iec><options Instance="1"/></iec>
           <sdk><options Instance="1" DriverDirName="sdk" DriverLibName="Missing"/></sdk>
           <mm><options Instance="1"/></mm><ms><options Instance="1"/></ms>)");
    // Discards standard error, so a line found in the output is known to have gone to standard
    // output.
    start({}, true);
    const std::string out = proc->output();
    for (const char *path : {"s7connecti1/libqorS7Client.so", "adam4ki1/libqorADAM4000.so", "iecmi1/libqorIEC104M.so",
                             "sdki1/libMissing.so"})
        EXPECT_NE(out.find("dlopen_error_" + home + "/drvlib/" + path), std::string::npos) << path << "\n" << out;
    for (const char *path : {"mmi1/libqorModbusMLx.so", "msi1/libqorModbusSLX.so"})
        EXPECT_EQ(out.find("dlopen_error_" + home + "/drvlib/" + path), std::string::npos) << path << "\n" << out;
    // The absence checked above would also hold if the Modbus kinds had never tried to load. This
    // line on standard output shows that the master did try and fail.
    EXPECT_NE(out.find("\n Error in Opening qorModbusMLx library"), std::string::npos) << out;
}

// One run of the runtime with a single LOCAL_IO driver. The section's root element is io because
// it has to match the name given to the driver in the test.
struct LocalioCase {
    const char *name;
    const char *target;
    const char *family;  // test library family; nullptr: none installed
    // Follows "lib" in the installed file name, so it must equal the name the runtime derives from
    // target.
    const char *file;
    const char *section;
    std::vector<std::string> sequence;
    std::vector<std::string> never;
    std::vector<std::string> lines;  // printed
};

const LocalioCase kLocalio[] = {
    {"apax_twice",
     "APAX-5522LXR",
     "localio",
     "Apax5522lx.so",
     R"(<io Type="APAX-5000"><options Port="1" Instance="7"/><Slots>
          <Slot S="0" Type="APAX-5028"><Tag Name="o1" Address="0" Range="0-10V" Filter="2" SafeValue="1.5"/></Slot>
          <Slot S="1" Type="APAX-5013" Scan="9"><Tag Name="i1" Address="3"/></Slot></Slots></io>)",
     {"qorGetNumofParams -> 3", "qorSetParamValueByName Instance=7", "qorSetParamValueByName Port=1",
      "qorSetParamValueByName Instance=7", "qorSetParamValueByName Port=1", "qorAddSlot 0 5 1 -> 0",
      "qorAddTag 0 0 [0-10V] 2 1.5 -> 0", "qorAddSlot 1 1 1 -> 1", "qorAddTag 1 3 [] 0 0 -> 1", "qorInit",
      "qorReadTag 0 -> 1.5", "qorReadTag 1 -> 0", "qorWriteTag 0 1.5"},
     {"qorWriteTag 1 0", "qorSetParamValueByName DiagMode="},
     {"\n Param (Port)=1", "\n localio_init_tagsAPAX =io", "\n localio_init_tagsAPAX =0",
      "\n ===> Get Slot = 1 , Type = APAX-5013", "\n localio_opendll End path="}},
    {"prw_chatter",
     "ZEV-PRW8000",
     "localio",
     "qorPRW8000.so",
     R"(<io Type="PRW8000"><Slots><Slot Base="2" Type="PRW8945" Scan="50" ChatterEnable="1" ChatterBaseTime="10"
          ChatterFreezeTime="20" ChatterNum="3"><Tag Name="d" Address="1"/></Slot>
          <Slot Base="3" Type="PRW9999"><Tag Name="u" Address="2"/></Slot></Slots></io>)",
     {"qorAddSlot 2 3 50 -> 0", "qorAddSlotPRW8000ChatterFilter 0 1 10 20 3", "qorAddTag 0 1 [] 0 0 -> 0",
      "qorAddSlot 3 0 0 -> 1", "qorInit", "qorWriteTag 0 0"},
     {"qorWriteTag 1 0"},
     {"\n localio_init_tags ZEV-PRW8000 =io"}},
    {"prw_without_optional_names",
     "ZEV-PRW8000",
     "localio_min",
     "qorPRW8000.so",
     R"(<io Type="PRW8000"><Slots><Slot Base="2" Type="PRW8955" ChatterEnable="1"><Tag Name="d" Address="1"/></Slot></Slots></io>)",
     {"qorAddSlot 2 4 0 -> 0", "qorAddTag 0 1 [] 0 0 -> 0", "qorInit", "qorWriteTag 0 0"},
     {},
     {}},
    {"trqvn7_params",
     "VNX",
     "localio",
     "qorTRQVN7.so",
     R"(<io Type="VNX"><Slots><Slot Base="1" Type="AO878" Scan="5" SlotIndex="2" OHLimit="80" OHHystersis="5">
          <Tag Name="a" Address="0"/></Slot></Slots></io>)",
     {"qorAddSlot 1 8 5 -> 0", "qorAddSlotParams 0 2 80 5", "qorAddTag 0 0 [] 0 0 -> 0", "qorInit", "qorWriteTag 0 0"},
     {},
     {"\n localio_init_tags TRQVN7 =io", "\n qorGetlocalioDrvTagsTRQVN7 Type =  VNX"}},
    {"t7000_init",
     "ZEV-T7000-RTU",
     "localio",
     "ZEV7000.so",
     R"(<io Type="T7000-RTU"><Slots><Slot ID="4" Type="DO16" Scan="10"><Tag Name="o" Address="1" Init="1" Range="x"
          Filter="3" SafeValue="9"/></Slot></Slots></io>)",
     {"qorAddSlot 4 3 10 -> 0", "qorAddTag 0 1 [] 0 1 -> 0", "qorInit", "qorWriteTag 0 1"},
     {},
     {"\n This is ZEV_7000RTU ", "\n ----> pTargetH= ZEV-T7000-RTU \n ",
      "\n localio_init_tags ZEV-RTU7000-RTU =io \n "}},
    {"gvt_wrong_family",
     "ZEV-GVT6000",
     "localio",
     "qorGVT6000.so",
     R"(<io Type="PRW8000"><Slots><Slot Base="1" Type="GVT6845"><Tag Name="o" Address="1"/></Slot></Slots></io>)",
     {"qorInit"},
     {"qorAddSlot 1 1 0 -> 0"},
     {"\n qorGetlocalioDrvTagsAPAX Type =  PRW8000"}},
    {"generic_list",
     "QOR-R810",
     "localio_min",
     "qorR810.so",
     R"(<io><options Instance="5"/><Tags><Tag Name="ao" Type="AO" Address="1" Init="1.5" Range="4-20mA"/>
          <Tag Name="di" Type="di" Address="2"/><Tag Name="s" Type="sys" Address="3"/></Tags></io>)",
     {"qorAddTag 4 1 [4-20mA] 0 1 -> 0", "qorAddTag 1 2 [] 0 0 -> 1", "qorAddTag 10 3 [] 0 0 -> 2", "qorInit",
      "qorWriteTag 0 1", "qorWriteTag 2 0"},
     {"qorWriteTag 1 0"},
     {"\n ----> pTargetH= QOR-R810 \n ", "\n localio_opendll started",
      "\n ==>localio_module_open \n localIO dlopen done",
      "\n  localio_module_open  done\n ==>localio_module_open2 \n localio_opendll End path="}},
    {"unknown_target",
     "Foo-1",
     nullptr,
     "",
     R"(<io><Tags><Tag Name="x" Type="DI"/></Tags></io>)",
     {},
     {},
     {"\n dlopen Error =", "/drvlib/localioi1/lib ,Tmpret=0", "\n ==>localio_module_open2 \n localio_opendll End path="}},
};

TEST_F(DrvRuntime, LocalIoFamilies) {
    for (const auto &c : kLocalio) {
        SCOPED_TRACE(c.name);
        // Removes the previous row's library together with the calls.log beside it; otherwise old
        // calls would be matched against this row.
        std::filesystem::remove_all(home + "/drvlib");
        testkit::makeDirs(home + "/drvlib");
        if (c.family) {
            testkit::makeDirs(home + "/drvlib/localioi1");
            testkit::copyFile(testkit::testBinDir() + "/fake_drv_" + c.family + "/libfake_drv.so",
                              home + "/drvlib/localioi1/lib" + c.file);
        }
        cfg(R"(<Drv name="io" type="LOCAL_IO"/>)", c.section, "10", c.target);
        start();
        if (c.family) {
            ASSERT_TRUE(waitForCall("localioi1", "qorInit")) << joined("localioi1") << proc->output();
            // Writes follow qorInit, so comparing at once would miss expected writes and let the
            // never list pass untested.
            std::this_thread::sleep_for(100ms);  // ten scans
            expectCalls("localioi1", c.sequence, c.never);
        }
        const std::string out = proc->output();
        for (const auto &l : c.lines)
            EXPECT_NE(out.find(l), std::string::npos) << l << "\n" << out;
        // Lets go of this row's process before the next pass deletes drvlib under it. Each start
        // writes its own output file, so printed lines do not mix between rows.
        proc.reset();
    }
}

}  // namespace
