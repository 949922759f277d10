/*
 * Builds single converters under a test tree's root and supplies the parameter descriptions they
 * map with. A test asks for a converter by tag and attributes, or by a product name that resolves
 * to such a pair; both ways end in the same build sequence, which leaves its first error in the
 * fixture. The fixture keeps the attribute maps and that error, so a test reads the error before
 * it builds again.
 */
#pragma once
// A tree fixture that builds converters from attributes, and descriptions with just the fields the
// converters read.
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioCreatorTable.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterPercent.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "tests/Core/ObjectTestSupport.h"

namespace qrvtest
{

using Attributes = std::vector<std::pair<const char*, const char*>>;

/// A description of one value position with a range, and optional state names and first switch.
struct TestInfo
{
    CAudioParamInfo info;

    TestInfo(double min, double max)
    {
        info.elementSize = 1;
        info.minValues.add(min);
        info.maxValues.add(max);
    }
    // Fills the full and short name lists in step, so one index fits both. A short name is the
    // first 7 characters: "Bandpass" becomes "Bandpas". Returning the object lets calls be chained
    // onto the constructor.
    TestInfo& states(std::initializer_list<const char*> names)
    {
        for (const char* n : names)
        {
            qrvStringListAdd(info.stateNames, CString(n));
            qrvStringListAdd(info.stateShortNames, qrvStringMid(CString(n), 0, 7));
        }
        return *this;
    }
    // The value and its name go in together, which keeps the two lists equally long.
    TestInfo& switchEntry(double value, const char* name)
    {
        info.switchValues.add(value);
        qrvStringListAdd(info.switchNames, CString(name));
        return *this;
    }
};

inline void registerConverterCreators()
{
    // A static local of an inline function is initialized once for the whole executable, so the
    // table is registered a single time however many tests run. The comma operator turns the call
    // into an initializer.
    static const bool done = (qrvRegisterCreatorTable(qrvAudioCreatorTable), true);
    (void)done;
}

class ConverterTest : public TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        registerConverterCreators();
    }
    void TearDown() override
    {
        // Cleared here because the last build of a test has no later build to release its error.
        qrvFreeError(buildError);
        buildError = nullptr;
        TreeTest::TearDown();
    }

    /// Builds an object of the tag from attributes as the tree builder does (init, children,
    /// initChilds); the first error is kept in buildError and the object is returned anyway.
    CObject* build(const char* tag, const Attributes& attributes)
    {
        // Releasing the previous error lets a test build in a loop; a pointer taken from
        // buildError earlier dangles after this.
        qrvFreeError(buildError);
        buildError = nullptr;
        CObject* child = nullptr;
        // A failure to create the child is a test failure of its own and never reaches buildError,
        // which holds just errors of the three steps below.
        CError* e = root->addChild(CString(tag), CString("cvt"), &child);
        EXPECT_EQ(e, nullptr);
        qrvFreeError(e);
        stored.emplace_back();
        for (const auto& [name, value] : attributes)
            qrvAttrSetFromText(*qrvAttrMapGet(stored.back(), name), CString(value));
        child->setStoredAttributes(&stored.back());
        // Each later step runs only if the one before it succeeded, so a failed init leaves the
        // children uncreated.
        buildError = child->init();
        if (buildError == nullptr) buildError = child->createChildren();
        if (buildError == nullptr) buildError = child->initChilds();
        return child;
    }

    CAudioParamConverter* make(const char* tag, const Attributes& attributes)
    {
        // A tag of another class yields null here; the expectation records that, but the null is
        // still returned to the caller.
        auto* converter = dynamic_cast<CAudioParamConverter*>(build(tag, attributes));
        EXPECT_NE(converter, nullptr) << tag;
        return converter;
    }

    /// The product's converter of that name, as its shared tree configures it.
    CAudioParamConverter* product(const std::string& name)
    {
        if (name == "gain")
            return make(
                "audio:cvt-gain",
                {{"label", "dB"}, {"scale-power", "1.0"}, {"scale-threshold", "-1.0"}, {"decimals", "1"}});
        if (name == "freq")
            return make("audio:cvt-freq",
                        {{"label", "Hz"}, {"scale-power", "1.0"}, {"scale-threshold", "-1.0"}});
        if (name == "bw") return make("audio:cvt-bw", {{"label", "Oct"}});
        if (name == "text") return make("audio:cvt-text", {{"is-discrete", "true"}});
        if (name == "real") return make("audio:cvt-real", {{"decimals", "2"}});
        if (name == "percent") return make("audio:cvt-percent", {{"label", "%"}});
        // The scale is the size of one display unit in plain units: with 0.001 a plain value of
        // 0.5 is shown as 500, with 1.0 as 0.5.
        if (name == "time") return make("audio:cvt-time", {{"label", "ms"}, {"scale", "0.001"}});
        if (name == "time-sec") return make("audio:cvt-time", {{"label", "s"}, {"scale", "1.0"}});
        if (name == "enum") return make("audio:cvt-enum", {{"is-discrete", "true"}});
        if (name == "enum-enable")
            return make("audio:cvt-enum",
                        {{"is-discrete", "true"}, {"is-boolean", "true"}, {"state-names", "Off;On"}});
        ADD_FAILURE() << "no product converter " << name;
        return nullptr;
    }

    // Objects are given the address of their map, so the maps must not move; a deque keeps its
    // elements in place when more are appended, where a vector could relocate them.
    std::deque<CAttrMap> stored;
    // Owned by the fixture; null when the latest build succeeded.
    CError* buildError = nullptr;
};

// Formats for value position 0 and returns UTF-8, so results compare directly with string
// literals.
inline std::string shown(const CAudioParamConverter* c, const CAudioParamInfo& info, int32_t style,
                         double value, const CAudioParamData* pool = nullptr)
{
    return utf8(c->valueToText(info, 0, pool, style, value));
}

} // namespace qrvtest
