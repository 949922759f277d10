// The process switch: its "process-list" errors, the candidate chosen by the index with the fallback
// to "def-index", the allpass bank's element indices, candidates that cannot be made, and a port
// added after the chain exists.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "GraphHarness.h"

namespace qrvtest
{
namespace
{

class ProcessSwitch : public HarnessTest
{
protected:
    // Looked up again on each call, so the result follows the graph in use; it is null when the
    // child is of another type.
    CModProcessSwitch* sw() { return dynamic_cast<CModProcessSwitch*>(child("s")); }
    /// The bank reads the count of its own element (1).
    void setCount(double count)
    {
        CAudioParam* p = collector->getParam(CString("plugin.modMain.s.count"));
        // A default context queues the change, so it takes effect with the next block instead of
        // at once.
        SParamChangeContext later;
        // The span starts at element 0, so it needs two equal values to reach element 1, the one
        // the bank reads.
        p->setValue(floatSpan(0, 0, {count, count}), nullptr, &later);
    }
    double gainOfOneBlock()
    {
        // The input is a constant 0.5 and every output sample must equal the first one, so a
        // single sample stands for the block: an output of 1.5 gives the gain 3.
        const std::vector<std::vector<double>> out = graph->run(16, 0.5);
        for (double v : out[0])
            EXPECT_EQ(v, out[0][0]);
        return out[0][0] / 0.5;
    }
};

/// "s<n>", without string concatenation (which draws a false -O3 warning of the compiler).
const char* childName(int n)
{
    // One buffer serves every call, so a caller must use the text before it asks for the next
    // name. Sixteen bytes hold the "s", any 32-bit int and the terminator (13 at most).
    static char text[16];
    std::snprintf(text, sizeof(text), "s%d", n);
    return text;
}

TEST_F(ProcessSwitch, ListErrors)
{
    struct Case
    {
        const char* list;
        // A fragment that the error text must contain; an empty one means that the list has to be
        // accepted.
        const char* message;
    } cases[] = {
        {".f0", "No index delimiter ':' found in item #0."},
        {"0:shared::split.f0;1", "No index delimiter ':' found in item #1."},
        {"-1:shared::split.f0", "Invalid index value '-1' in item #0."},
        {"0:shared::split.f0;x:shared::split.f1", "Invalid index value 'x' in item #1."},
        {"0:shared::split.f0;0:shared::split.f1", "Duplicate index value '0' used in item #1."},
        {"0:shared::split.nothing", "split.nothing"},
        {"0:shared::split.f0;1:a=shared::split.f1", ""},
        {"", ""},
    };
    CObject* root = new CObject();
    root->initAsRoot(nullptr);
    int n = 0;
    for (const Case& c : cases)
    {
        CObject* made = nullptr;
        // The counter names the nodes s0, s1 and so on in table order, which is how the lookup
        // after the loop finds its case.
        ASSERT_EQ(root->addChild(CString("audio:modProcessSwitch"), CString(childName(n++)), &made), nullptr);
        qrvFreeError(made->setAttributeText(CString("process-list"), CString(c.list), true));
        qrvFreeError(made->setAttributeText(CString("def-child-name"), CString("mod"), true));
        CError* e = made->init();
        // An error may come from either step; the children are initialized only when init gave
        // none.
        if (e == nullptr) e = made->initChilds();
        // The text is copied out before the error that owns it is freed.
        const std::string text = e != nullptr ? qrvErrorText(e).data8() : "";
        qrvFreeError(e);
        if (*c.message == 0)
        {
            EXPECT_EQ(text, "") << c.list;
            continue;
        }
        EXPECT_NE(text.find(c.message), std::string::npos) << c.list << " gave " << text;
    }
    // s6 is the seventh case. Its item 0 names no child and takes "mod" from "def-child-name",
    // while item 1 brings its own name "a".
    auto* ok = dynamic_cast<CModProcessSwitchDef*>(root->findChild(CString("s6")));
    ASSERT_NE(ok, nullptr);
    ASSERT_EQ(ok->items.count(), 2);
    EXPECT_EQ(ok->items.find(0)->value.childName, CString("mod"));
    EXPECT_EQ(ok->items.find(1)->value.childName, CString("a"));
    root->destroy();
}

TEST_F(ProcessSwitch, IndexChoosesTheCandidate)
{
    harness("split.sw");
    struct Case
    {
        // Halves round away from zero: 0.5 selects item 1 with gain 3, and -0.5 becomes -1, which
        // no item has, so item 0 with gain 2 is used.
        double index;
        double gain;
        const char* childName;
    } cases[] = {
        {1, 3, "plugin.modMain.s.mod"}, // the default
        {7, 2, "plugin.modMain.s.mod"}, // no item 7: "def-index" 0
        {2, 1, "plugin.modMain.s.alt"}, // an item's own child name
        {0.5, 3, "plugin.modMain.s.mod"},
        {3, 1, nullptr},                   // its process refuses init: the input passes
        {4, 1, nullptr},                   // its process cannot be made
        {-0.5, 2, "plugin.modMain.s.mod"}, // -1 has no item either
    };
    bool first = true;
    for (const Case& c : cases)
    {
        // The first case runs on the definition's own index, so nothing may be set before it.
        if (!first) setParam("plugin.modMain.s.index", c.index);
        first = false;
        EXPECT_EQ(gainOfOneBlock(), c.gain) << "index " << c.index;
        ASSERT_NE(sw(), nullptr);
        // A null name marks a candidate that cannot be made: the chain stays empty and the log
        // says why. Draining the log here keeps its lines out of the next case's check.
        if (c.childName == nullptr)
        {
            EXPECT_EQ(sw()->getChain().count(), 0);
            EXPECT_FALSE(drainLog().empty()) << "index " << c.index;
            continue;
        }
        ASSERT_EQ(sw()->getChain().count(), 1) << "index " << c.index;
        EXPECT_EQ(sw()->getChain()[0]->getName(), CString(c.childName));
        EXPECT_EQ(sw()->getChain()[0]->element, 0u);
    }
}

TEST_F(ProcessSwitch, AllpassBankTakesTheElementsAboveItsOwn)
{
    harness("split.bank");
    // Element 1 and count 4: copies for elements 2 and 3 (gains 3 and 5).
    EXPECT_EQ(gainOfOneBlock(), 15.0);
    ASSERT_EQ(sw()->getChain().count(), 2);
    EXPECT_EQ(sw()->getChain()[0]->element, 2u);
    EXPECT_EQ(sw()->getChain()[1]->element, 3u);
    EXPECT_EQ(sw()->getChain()[0]->getName(), CString("plugin.modMain.s.ap"));
    // The copies run from the element after the bank's own up to count - 1. Count 6 gives elements
    // 2 to 5, whose gains 3, 5, 7 and 11 multiply to 1155.
    setCount(6);
    EXPECT_EQ(gainOfOneBlock(), 3.0 * 5 * 7 * 11);
    // With count 2 the range above element 1 is empty, and an empty chain must act as a gain of 1,
    // not as silence.
    setCount(2);
    EXPECT_EQ(gainOfOneBlock(), 1.0) << "no copy left: the input passes";
    EXPECT_EQ(sw()->getChain().count(), 0);
    setCount(3);
    EXPECT_EQ(gainOfOneBlock(), 3.0);
}

TEST_F(ProcessSwitch, PortAddedAfterTheChainReachesItsFirstProcess)
{
    // No graph surrounds this switch, so the test itself performs the steps that follow a new
    // link: format, port formats, flags, update.
    auto* s = dynamic_cast<CModProcessSwitch*>(make("split.sw-alone"));
    ASSERT_NE(s, nullptr);
    SAudioChannel ch[1];
    ch[0].channel = 0;
    auto connect = [&](int32_t port)
    {
        SAudioLink* link = CAudioProcessBase::addInputLink(s, port, 0);
        // A failed ASSERT leaves only this lambda; the test body goes on after the call.
        ASSERT_NE(link, nullptr);
        CAudioPortFormat::update(link, ch, 1, 44100.0);
        ASSERT_TRUE(s->updatePortFormats());
        s->formatChanged = 1;
        s->paramsForced = 1;
        s->runUpdate();
    };
    connect(0);
    ASSERT_EQ(s->getChain().count(), 1);
    EXPECT_TRUE(s->getExtraPorts().empty());
    connect(2);
    // Port 0 existed when the chain was made and is not listed; only the port that came later
    // counts as extra.
    ASSERT_EQ(s->getExtraPorts().count(), 1);
    EXPECT_EQ(s->getExtraPorts()[0], 2);
    const SAudioPort* port = s->getInputPort(2);
    ASSERT_EQ(port->passLinks.count(), 1);
    EXPECT_EQ(port->passLinks[0].target, s->getChain()[0]);
    EXPECT_EQ(port->passLinks[0].targetPort, 2u);
    // A rebuild carries the port over to the new chain.
    s->formatChanged = 0;
    // Forcing the parameters drives this update without any format change.
    s->paramsForced = 1;
    s->runUpdate();
    // Exactly one link: the one to the new chain replaces the earlier one instead of joining it.
    EXPECT_EQ(s->getInputPort(2)->passLinks.count(), 1);
}

} // namespace
} // namespace qrvtest
