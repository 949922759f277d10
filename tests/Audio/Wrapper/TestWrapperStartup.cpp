// Instance start-up: the project attributes it reads and refuses, a failed start-up that frees what it
// built, start and stop, and the gestures that reach the host through the exported-parameter index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/Processes/CModNode.h"
#include "WrapperTestSupport.h"

namespace
{

using namespace qrv;
using namespace qrvtest;

// A case changes this one project attribute and leaves the rest as the shared tree has them, so an
// error can come only from the changed value.
struct SAttrCase
{
    const char* attribute;
    const char* value; // null: absent
    // The text may hold "%s", which the test replaces with the case's value before it compares.
    const char* error; // "" for a start-up that succeeds
};

class WrapperStartup : public WrapperTest
{
};

// Each case starts a new wrapper over a project with one altered attribute and compares the error
// text from init, where an empty text stands for success. isInitialized must agree with that text.
TEST_F(WrapperStartup, ProjectAttributesAreCheckedInOrder)
{
    const char* channels = "Invalid 'plugin-intchannel-count' attribute value.";
    const char* groups = "Invalid 'plugin-group-count' attribute value.";
    const char* version = "Invalid version specification in string '%s'.";
    // The counts are probed on both sides of their limits: 1 and 16 channels pass while 0 and 17
    // fail, and 8 groups pass while 0 and 9 fail. An absent channel count is refused with the same
    // message as one out of range.
    const SAttrCase cases[] = {
        {"plugin-intchannel-count", "0", channels},
        {"plugin-intchannel-count", "17", channels},
        {"plugin-intchannel-count", nullptr, channels},
        {"plugin-intchannel-count", "1", ""},
        {"plugin-intchannel-count", "16", ""},
        {"plugin-group-count", "0", groups},
        {"plugin-group-count", "9", groups},
        {"plugin-group-count", "8", ""},
        {"plugin-code", "ABC", "Invalid plug-in code in string 'ABC'."},
        {"plugin-code", "ABCDE", "Invalid plug-in code in string 'ABCDE'."},
        {"app-version", "2", version},
        {"app-version", "1.2.3.4", version},
        {"app-version", "1.x", version},
        {"app-version", "1.-2", version},
        {"app-name", "", "Plug-in name is empty."},
        {"app-vendor", "", "Vendor name is empty."},
    };
    for (const SAttrCase& c : cases)
    {
        setProject(c.attribute, c.value);
        CTestWrapper w;
        std::string expected = c.error;
        const size_t at = expected.find("%s");
        // With the value "1.x" the expected text ends in "in string '1.x'." The value is used as a
        // C string here, so a case whose error has the placeholder must not have a null value.
        if (at != std::string::npos) expected.replace(at, 2, c.value);
        EXPECT_EQ(takeMessage(w.init()), expected) << c.attribute << "=" << (c.value ? c.value : "(absent)");
        EXPECT_EQ(w.isInitialized(), expected.empty());
        // Calling the fixture's own steps by hand puts the attribute back, so the next case does
        // not inherit this one's value. The call that gtest makes after the test then finds empty
        // lists and changes nothing.
        TearDown();
        SetUp();
    }
}

// Start-up is lenient in how it reads these texts. A missing third version part counts as 0, an
// empty part is passed over ("1..2" gives 1, 2, 0) and a hexadecimal part is accepted ("0x10"
// gives 16). An empty or absent tail means no tail, while "abc" counts as a tail of 0.4 seconds.
TEST_F(WrapperStartup, CodeVersionAndTailFromTheProject)
{
    struct SCase
    {
        const char* version;
        int major, minor, micro;
        // Null removes the attribute, which has to give the same result as an empty text.
        const char* tail;
        bool hasTail;
        double seconds;
    } cases[] = {
        {"2.7", 2, 7, 0, "", false, 0.0},
        {"1..2", 1, 2, 0, "abc", true, 0.4},
        {"3.0.9", 3, 0, 9, "1.5", true, 1.5},
        {"0x10.2", 16, 2, 0, nullptr, false, 0.0},
    };
    for (const SCase& c : cases)
    {
        setProject("app-version", c.version);
        setProject("plugin-tail", c.tail);
        setProject("plugin-code", "ABCD");
        CTestWrapper w;
        ASSERT_EQ(takeMessage(w.init()), "") << c.version;
        EXPECT_EQ(w.getVersionMajor(), c.major) << c.version;
        EXPECT_EQ(w.getVersionMinor(), c.minor) << c.version;
        EXPECT_EQ(w.getVersionMicro(), c.micro) << c.version;
        EXPECT_EQ(w.hasTail(), c.hasTail) << c.version;
        EXPECT_DOUBLE_EQ(w.getTailSeconds(), c.seconds) << c.version;
        // The first character lands in the highest byte, so "ABCD" becomes 0x41424344.
        EXPECT_EQ(w.getPluginCode(), uint32_t('A') << 24 | uint32_t('B') << 16 | uint32_t('C') << 8 | 'D');
        TearDown();
        SetUp();
    }
}

// Mid-side is asked for here but must still read as off, because it has no effect while routing is
// off.
TEST_F(WrapperStartup, RoutingSwitchDecidesWhatIsBound)
{
    setProject("use-routing", "false");
    setProject("use-mid-side", "true");
    CTestWrapper w;
    ASSERT_EQ(takeMessage(w.init()), "");
    EXPECT_FALSE(w.useRouting());
    EXPECT_FALSE(w.useMidSide());
    // Without routing nothing asked for the routing parameters.
    EXPECT_EQ(w.getCollector()->findParam(CString("plugin.modMain.io-params.in-routing")), nullptr);
    EXPECT_EQ(w.getCollector()->findParam(CString("plugin.modMain.io-params.ms-pairs")), nullptr);
}

TEST_F(WrapperStartup, StartedInstanceIsWiredAndIdle)
{
    auto w = start();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isStarted());
    EXPECT_EQ(w->getExtParamCount(), 3);
    EXPECT_EQ(w->getInChannelCount(), 1u);
    EXPECT_EQ(w->getOutChannelCount(), 1u);
    EXPECT_EQ(w->getSidechainChannelCount(), 0u);
    EXPECT_EQ(w->getInternalChannelCount(), 8u);
    EXPECT_EQ(w->getGroupCount(), 8u);
    // The wrapper itself serves as the data provider of its interface.
    EXPECT_EQ(w->getInterfaceBase()->getDataProvider(), w.get());
    EXPECT_EQ(w->getEnv()->processing, 0);
    // The event buffer must have room for kWrapperEventsPerParam events for each of the three
    // exported parameters.
    EXPECT_GE(w->getEventCapacity(), int32_t(3 * kWrapperEventsPerParam));
    // The real-time oversampling mode 1 writes nothing: the parameter keeps its default.
    EXPECT_EQ(value(*w, "plugin.modMain.host-oversampling-mode"), 0.0);

    // Start and stop are idempotent: the one-sample runs happen once each.
    const double t0 = w->getEnv()->streamTime;
    w->startProcessing();
    w->startProcessing();
    const double t1 = w->getEnv()->streamTime;
    // Stream time is in seconds, so the difference times the sample rate is a number of samples. A
    // second run from the repeated call would give 2.
    EXPECT_DOUBLE_EQ((t1 - t0) * w->getEnv()->sampleRate, 1.0);
    w->stopProcessing();
    w->stopProcessing();
    EXPECT_DOUBLE_EQ((w->getEnv()->streamTime - t1) * w->getEnv()->sampleRate, 1.0);
}

// One wrapper goes through two failed calls of init and then a good one, so anything left over
// from a failure would get in the way of the last call.
TEST_F(WrapperStartup, FailedStartUpFreesWhatItBuiltAndCanBeRetried)
{
    // Fails once the instance root exists.
    CObject* audio = wrapperTree()->findObject(CString("audio"));
    ASSERT_NE(audio, nullptr);
    // This attribute is on the "audio" object, which the fixture does not track, so the test has
    // to put it back itself.
    qrvFreeError(audio->setAttributeText(CString("plugin-tag"), CString("no-such-template"), true));
    CTestWrapper w;
    EXPECT_NE(takeMessage(w.init()), "");
    EXPECT_FALSE(w.isInitialized());
    EXPECT_EQ(w.getRoot(), nullptr);
    // The checks above are EXPECT and not ASSERT, so this line is reached even when one of them
    // fails. Otherwise the bad template name would stay in the shared tree for later tests.
    qrvFreeError(audio->setAttributeText(CString("plugin-tag"), CString("plugin"), true));

    // Fails after the whole instance tree was built from the template.
    setProject("app-name", "");
    EXPECT_EQ(takeMessage(w.init()), "Plug-in name is empty.");
    EXPECT_EQ(w.getRoot(), nullptr);
    EXPECT_EQ(w.getCollector(), nullptr);
    // The attribute is now recorded twice, first with its original text and then with the empty
    // one. TearDown goes through the records backwards, so the original is written last.
    setProject("app-name", "Wrapper Test");

    // The retry starts clean and works.
    ASSERT_EQ(takeMessage(w.init()), "");
    w.completeInit();
    EXPECT_TRUE(w.isStarted());
    EXPECT_EQ(w.getExtParamCount(), 3);
}

TEST_F(WrapperStartup, GesturesReachTheHostOnlyForExportedElementsOnceStarted)
{
    // This instance has been through init but not completeInit, so its gestures must not reach the
    // host yet.
    CTestWrapper early;
    ASSERT_EQ(takeMessage(early.init()), "");
    CAudioParam* gain = early.getCollector()->getParam(CString("plugin.modMain.g.gain"));
    early.beginParamEdit(gain, 0, 0);
    EXPECT_TRUE(early.calls.empty());

    auto w = start();
    ASSERT_NE(w, nullptr);
    // The pointer is fetched again because each instance has its own collector, and the earlier
    // one belongs to the other wrapper.
    gain = w->getCollector()->getParam(CString("plugin.modMain.g.gain"));
    CAudioParam* mute = w->getCollector()->getParam(CString("plugin.modMain.g.mute"));
    // Start-up may have called host hooks already, and the checks below count from zero.
    w->calls.clear();
    w->beginParamEdit(gain, 0, 0);
    w->beginParamEdit(gain, 1, 0);             // another group: not exported
    w->beginParamEdit(gain, 0, 1);             // another element: not exported
    w->beginParamEdit(mute, 0, 0);             // not exported at all
    w->endParamEdit(gain, kParamAllGroups, 0); // all groups: the group-0 host parameter
    // Five gestures were made, and only the first and the last lead to a host parameter.
    ASSERT_EQ(w->calls.size(), 2u);
    EXPECT_EQ(w->calls[0].what, "begin");
    // The index is the place among the exported parameters, which is what the host hooks are
    // given.
    EXPECT_EQ(w->calls[0].index, 1u);
    EXPECT_EQ(w->calls[1].what, "end");
    EXPECT_EQ(w->calls[1].index, 1u);
}

} // namespace
