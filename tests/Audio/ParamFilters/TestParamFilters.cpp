// Parameter filters: definitions and count errors, the truth tables of the four kinds, the runs made
// on attaching, and detachment when a filter is destroyed.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/ParamFilters/CAudioParamFilterBypass.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "Audio/ParamFilters/CAudioParamFilterFX.h"
#include "tests/Audio/Converters/ConverterTestSupport.h"

using namespace qrvtest;

namespace
{

/// Every change notification of one parameter: group, first element, element count and values.
class SpanRecorder : public CUpdateListener
{
public:
    struct Entry
    {
        uint32_t group;
        uint32_t first;
        int32_t count;
        std::vector<double> values;
    };
    // Leaves the notifier while entries still exists, so no notification can reach a recorder that
    // is being destroyed.
    ~SpanRecorder() override { setNotifier(nullptr, 0); }
    void onUpdate(const SUpdateRecord* update) override
    {
        // The cast is unchecked: record() registers under a parameter's address, and the
        // notifications sent under that key are change events.
        const auto* event = static_cast<const SParamChangeEvent*>(update);
        const CAudioParamValueSpan& s = *event->span;
        Entry e{s.group, s.firstElement, s.elementCount, {}};
        // A span can come without values, hence the null test; the entry then keeps its counts
        // with an empty list. The values are copied because the event is only lent for the
        // duration of the call.
        for (int32_t i = 0; s.values != nullptr && i < s.elementCount * s.elementSize; ++i)
            e.values.push_back(s.values[i]);
        entries.push_back(e);
    }
    std::vector<Entry> entries;
};

/// Calls a function on every change notification of one parameter.
class ChangeHook : public CUpdateListener
{
public:
    explicit ChangeHook(std::function<void()> f) : m_f(std::move(f)) {}
    ~ChangeHook() override { setNotifier(nullptr, 0); }
    // Runs on the thread that makes the change, while that change is still in progress. The
    // deadlock test below depends on this.
    void onUpdate(const SUpdateRecord*) override { m_f(); }

private:
    std::function<void()> m_f;
};

// Gives each test its own root collector, plus helpers that describe parameters, attach filters
// and record changes. The fixture owns the filters, recorders and infos; the pointers its helpers
// return are borrowed.
class FilterTest : public ConverterTest
{
protected:
    void SetUp() override
    {
        ConverterTest::SetUp();
        real = product("real");
        collector = new CAudioParamCollector();
        collector->initAsRoot(nullptr);
    }
    void TearDown() override
    {
        // The order matters: destroying a filter detaches it from its source parameters, and
        // destroying a recorder takes it off the collector's notifications, so both need a
        // collector that still exists.
        filters.clear();
        recorders.clear();
        collector->destroy();
        ConverterTest::TearDown();
    }

    /// A described float parameter with one element per group and the given default.
    CAudioParam* param(const char* name, double min = -100.0, double max = 100.0, double def = 0.0)
    {
        // setInfo() below receives the address of this entry. A deque does not move its elements
        // when it grows at the end, so infos of earlier parameters stay where they are.
        CAudioParamInfo& info = infos.emplace_back();
        info.elementSize = 1;
        info.isGlobal = true;
        info.name = CString(name);
        qrvStringListAdd(info.converterNames, CString("real"));
        info.converters.add(real);
        info.minValues.add(min);
        info.maxValues.add(max);
        // Group 0 holds the default element.
        info.defValues.setFormat(1, kParamDataFloat, 0, 0);
        info.defValues.resizeGroups(1);
        // The span is made for group 0 and then pointed at the def argument, which lives only
        // until this method returns.
        CAudioParamValueSpan span = info.defValues.makeGroupSpan(0, 1, nullptr);
        span.elementCount = 1;
        span.values = &def;
        info.defValues.setValues(span);
        // Has to follow setValues(), since it takes the defaults from what group 0 holds by then.
        info.defValues.setDefaultsFromGroup0();
        // getParam() also hands out a parameter that has no description yet; setInfo() is what
        // gives it a format and a range.
        CAudioParam* p = collector->getParam(CString(name));
        SParamChangeContext context;
        p->setInfo(&info, nullptr, &context);
        return p;
    }

    /// Group g of p becomes exactly these values (a truncating span from element 0).
    static void setGroup(CAudioParam* p, uint32_t group, std::vector<double> values, uint32_t first = 0,
                         uint8_t truncate = 1)
    {
        // The span is made from group 0 and then moved to the wanted group, which may not exist
        // yet. With truncate set, the group ends after the last value given: two values at first =
        // 2 leave 4 elements, and an empty list at first = 0 leaves none. With truncate 0,
        // elements behind the span stay.
        CAudioParamValueSpan span = p->getValues().makeGroupSpan(0, truncate, nullptr);
        span.group = group;
        span.firstElement = first;
        span.elementCount = int32_t(values.size());
        span.values = values.empty() ? nullptr : values.data();
        SParamChangeContext context;
        p->setValue(span, nullptr, &context);
    }

    // Counts elements, not values, so it fits parameters of element size 1, as param() makes them.
    static std::vector<double> group(const CAudioParam* p, int32_t g)
    {
        const CAudioParamStorage& s = p->getValues();
        std::vector<double> out;
        for (int32_t e = 0; e < s.getElementCount(g); ++e)
            out.push_back(s.getGroupValues(g)[e]);
        return out;
    }

    CAudioParamFilterDef* definition(const char* tag, const Attributes& attributes)
    {
        // Gives null when nothing was built or the object is of another class; the reason for a
        // failed build is in buildError.
        return dynamic_cast<CAudioParamFilterDef*>(build(tag, attributes));
    }

    /// A filter of the definition, initialised and (when init passes) attached; init's error is kept.
    CAudioParamFilter* filter(const char* tag, const Attributes& attributes)
    {
        CAudioParamFilterDef* def = definition(tag, attributes);
        EXPECT_EQ(buildError, nullptr);
        if (def == nullptr) return nullptr;
        // Owned here until it is pushed to filters, so a filter whose init() fails is destroyed on
        // return.
        std::unique_ptr<CAudioParamFilter> f(def->newFilter());
        // Drops the error of the previous call; initError describes the latest init() only.
        qrvFreeError(initError);
        initError = f->init(def, collector, def->getSourceNames(), def->getDestinationNames());
        if (initError != nullptr) return nullptr;
        // Attaching already runs the filter over the content its sources have, so a recorder that
        // should see those runs must be registered before filter() is called.
        f->attach();
        filters.push_back(std::move(f));
        return filters.back().get();
    }

    SpanRecorder* record(CAudioParam* p)
    {
        recorders.push_back(std::make_unique<SpanRecorder>());
        // Change notifications are keyed by the parameter's address, so the recorder hears of this
        // one parameter only.
        recorders.back()->setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(p)));
        return recorders.back().get();
    }

    CAudioParamConverter* real = nullptr;
    // Created by SetUp() and ended with destroy() in TearDown(), not with delete.
    CAudioParamCollector* collector = nullptr;
    std::deque<CAudioParamInfo> infos;
    std::vector<std::unique_ptr<SpanRecorder>> recorders;
    std::vector<std::unique_ptr<CAudioParamFilter>> filters;
    CError* initError = nullptr;

    // Frees the error of the last filter() call; earlier ones were freed by the calls that
    // replaced them.
    ~FilterTest() override { qrvFreeError(initError); }
};

// Empty names are dropped while splitting: "a,,b" gives a and b, ",a" gives one source, and ",,"
// gives no name at all, which is an error just like a missing attribute.
TEST_F(FilterTest, DefinitionsSplitTheirNames)
{
    CAudioParamFilterDef* def = definition("audio:param-filter-fx", {{"src", "a,,b"}, {"dst", "c"}});
    ASSERT_EQ(buildError, nullptr);
    ASSERT_EQ(def->getSourceNames().count(), 2);
    EXPECT_EQ(utf8(*def->getSourceNames()[1]), "b");

    definition("audio:param-filter-bypass-ms", {{"dst", "c"}});
    ASSERT_NE(buildError, nullptr);
    EXPECT_EQ(errorLines(buildError)[0], "No source parameters defined.");
    EXPECT_NE(errorLines(buildError)[1].find("// cvt"), std::string::npos);

    definition("audio:param-filter-bypass-os", {{"src", ",a"}, {"dst", ",,"}});
    ASSERT_NE(buildError, nullptr);
    EXPECT_EQ(errorLines(buildError)[0], "No destination parameters defined.");
}

// Checks both sides of the limits: 9 sources or 9 destinations pass and 10 fail, while the os kind
// needs at least 2 sources.
TEST_F(FilterTest, CountErrorsTable)
{
    struct Case
    {
        const char* tag;
        const char* src;
        const char* dst;
        const char* message;
    };
    const Case cases[] = {
        {"audio:param-filter-fx", "s0,s1,s2,s3,s4,s5,s6,s7,s8", "d", nullptr},
        {"audio:param-filter-fx", "s0,s1,s2,s3,s4,s5,s6,s7,s8,s9", "d",
         "Too many source parameters 10 defined in the param filter."},
        {"audio:param-filter-bypass-os", "s0", "d",
         "Not enough source parameters 1 defined in the param filter (required 2)."},
        {"audio:param-filter-bypass-os", "s0,s1", "d0,d1,d2,d3,d4,d5,d6,d7,d8", nullptr},
        {"audio:param-filter-bypass-ms", "s0", "d0,d1,d2,d3,d4,d5,d6,d7,d8,d9",
         "Too many destination parameters 10 defined in the param filter."},
    };
    // Only d is described, because the fx kind refuses an undescribed destination. The os row with
    // d0 to d8 shows that its init() passes without descriptions.
    param("d", 0, 50);
    for (const Case& c : cases)
    {
        // The range is given to each kind for simplicity; the fx kind fails without it and the
        // bypass kinds accept it.
        CAudioParamFilter* f = filter(c.tag, {{"src", c.src}, {"dst", c.dst}, {"min", "1"}, {"max", "2"}});
        if (c.message == nullptr)
        {
            EXPECT_NE(f, nullptr) << c.src << " " << (initError ? errorLines(initError)[0] : "");
            continue;
        }
        EXPECT_EQ(f, nullptr);
        ASSERT_NE(initError, nullptr) << c.message;
        EXPECT_EQ(errorLines(initError)[0], c.message);
    }

    // Too few destinations can only come from a caller's own list.
    CAudioParamFilterDef* def =
        definition("audio:param-filter-bypass-group-solo", {{"src", "s"}, {"dst", "d"}});
    // A definition with an empty destination list is already refused when it is built. So init()
    // is called directly here with a list of its own, which it uses in place of the definition's
    // names.
    std::unique_ptr<CAudioParamFilter> f(def->newFilter());
    CStringList none;
    CError* e = f->init(def, collector, def->getSourceNames(), none);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(errorLines(e)[0],
              "Not enough destination parameters 0 defined in the param filter (required 1).");
    qrvFreeError(e);
}

// Three ways for init() to fail: an undescribed destination, a minimum that is not a number, and a
// maximum that is left out. The last one is reported as an invalid value, not as a missing one.
TEST_F(FilterTest, FxNeedsADescribedDestinationAndItsRange)
{
    param("bias", 0, 50);
    param("fx", 0, 1);
    EXPECT_EQ(
        filter("audio:param-filter-fx", {{"src", "fx"}, {"dst", "nothing"}, {"min", "1"}, {"max", "2"}}),
        nullptr);
    ASSERT_NE(initError, nullptr);
    EXPECT_EQ(errorLines(initError)[0], "Destination parameter 'nothing' is not defined.");

    EXPECT_EQ(filter("audio:param-filter-fx", {{"src", "fx"}, {"dst", "bias"}, {"min", "low"}, {"max", "2"}}),
              nullptr);
    ASSERT_NE(initError, nullptr);
    // rfind() with position 0 can match only at the start, so this compares the beginning of the
    // line and leaves the rest open.
    EXPECT_EQ(errorLines(initError)[0].rfind("Invalid minimum value specified in 'cvt", 0), 0u);

    EXPECT_EQ(filter("audio:param-filter-fx", {{"src", "fx"}, {"dst", "bias"}, {"min", "1"}}), nullptr);
    ASSERT_NE(initError, nullptr);
    EXPECT_EQ(errorLines(initError)[0].rfind("Invalid maximum value specified in 'cvt", 0), 0u);
}

// The result is min + amount * (max - min): 0.25 gives 35 + 0.25 * (3 - 35) = 27. The minimum may
// be above the maximum, and nothing is clamped: an amount of 2 gives -29 and -1 gives 67, both
// outside the 0 to 50 range of bias.
TEST_F(FilterTest, FxMapsTheAmountOntoItsRange)
{
    CAudioParam* fx = param("fx", 0, 1);
    CAudioParam* bias = param("bias", 0, 50);
    auto* f = dynamic_cast<CAudioParamFilterFX*>(
        filter("audio:param-filter-fx", {{"src", "fx"}, {"dst", "bias"}, {"min", "35.0"}, {"max", "3.0"}}));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getMin(), 35.0);
    EXPECT_EQ(f->getMax(), 3.0);
    const double cases[][2] = {{0.0, 35.0}, {1.0, 3.0}, {0.25, 27.0}, {2.0, -29.0}, {-1.0, 67.0}};
    for (const auto& c : cases)
    {
        setGroup(fx, 0, {c[0]});
        EXPECT_EQ(group(bias, 0), std::vector<double>{c[1]}) << c[0];
    }
}

TEST_F(FilterTest, FxRunOverATruncatedChange)
{
    CAudioParam* fx = param("fx", 0, 1);
    CAudioParam* bias = param("bias", 0, 50);
    ASSERT_NE(filter("audio:param-filter-fx", {{"src", "fx"}, {"dst", "bias"}, {"min", "0"}, {"max", "10"}}),
              nullptr);
    setGroup(fx, 1, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 0, 0);
    // Registered after the first change, so that only the run of the second one is counted.
    SpanRecorder* seen = record(bias);
    // Elements 2..3 with truncate over a source group of 6 elements: the destination gets 2..5.
    setGroup(fx, 1, {0.7, 0.8}, 2, 1);
    ASSERT_EQ(seen->entries.size(), 1u);
    EXPECT_EQ(seen->entries[0].group, 1u);
    EXPECT_EQ(seen->entries[0].first, 2u);
    // The count is the longest source group minus the first changed element. The only source has 4
    // elements after the cut, so 4 - 2 = 2.
    EXPECT_EQ(seen->entries[0].count, 2);
    // The source itself was cut to 4 elements by its truncating change, so the destination follows it.
    EXPECT_EQ(group(fx, 1).size(), 4u);
    // Elements 0 and 1 keep the results of the first change, 0.7 and 0.8 become 7 and 8, and the
    // former elements 4 and 5 are gone because the run passes the truncation on.
    EXPECT_EQ(group(bias, 1), (std::vector<double>{1, 2, 7, 8}));
}

TEST_F(FilterTest, FxTruncationTakesTheLongestSource)
{
    // The run covers the elements of the longest source group past the change: a second source of
    // 6 elements stretches a change of elements 2..3 to 2..5.
    CAudioParam* fx = param("fx", 0, 1);
    CAudioParam* other = param("other", 0, 1);
    CAudioParam* bias = param("bias", 0, 50);
    // What counts here is the length: six elements in group 1, against the two and later four of
    // fx.
    setGroup(other, 1, {0, 0, 0, 0, 0, 0});
    ASSERT_NE(
        filter("audio:param-filter-fx", {{"src", "fx,other"}, {"dst", "bias"}, {"min", "0"}, {"max", "10"}}),
        nullptr);
    setGroup(fx, 1, {0.1, 0.2});
    // The change has two values, but the run covers six elements because of the longer source.
    // Past its end fx reads as its default 0, which maps to the minimum 0.
    EXPECT_EQ(group(bias, 1), (std::vector<double>{1, 2, 0, 0, 0, 0}));
    SpanRecorder* seen = record(bias);
    setGroup(fx, 1, {0.5, 0.5}, 2, 1);
    ASSERT_EQ(seen->entries.size(), 1u);
    EXPECT_EQ(seen->entries[0].first, 2u);
    // Six elements in the longest source, minus the first changed element 2, gives 4.
    EXPECT_EQ(seen->entries[0].count, 4);
    // Elements 4 and 5 of the source read its default (0).
    EXPECT_EQ(group(bias, 1), (std::vector<double>{1, 2, 5, 5, 0, 0}));
}

TEST_F(FilterTest, AttachingRunsOverTheWholeContent)
{
    // The default of 0.5 is what group 0 supplies below: 0.5 * 40 = 20.
    CAudioParam* fx = param("fx", 0, 1, 0.5);
    CAudioParam* bias = param("bias", 0, 50);
    setGroup(fx, 1, {0.25});
    setGroup(fx, 2, {1.0});
    // Has to come before filter(), since the runs to be seen happen inside attach().
    SpanRecorder* seen = record(bias);
    ASSERT_NE(filter("audio:param-filter-fx", {{"src", "fx"}, {"dst", "bias"}, {"min", "0"}, {"max", "40"}}),
              nullptr);
    // Once as a whole new content (from the source's group 0), then once per group.
    std::vector<uint32_t> groups;
    for (const auto& e : seen->entries)
        groups.push_back(e.group);
    // The order is part of the check: the whole-content run, marked by group 9999, comes first and
    // the single groups follow in ascending order.
    EXPECT_EQ(groups, (std::vector<uint32_t>{9999, 0, 1, 2}));
    EXPECT_EQ(seen->entries[0].values, std::vector<double>{20.0});
    EXPECT_EQ(group(bias, 1), std::vector<double>{10.0});
    EXPECT_EQ(group(bias, 2), std::vector<double>{40.0});
}

TEST_F(FilterTest, DestroyingAFilterDetachesIt)
{
    CAudioParam* fx = param("fx", 0, 1);
    CAudioParam* bias = param("bias", 0, 50);
    CAudioParamFilter* f =
        filter("audio:param-filter-fx", {{"src", "fx"}, {"dst", "bias"}, {"min", "0"}, {"max", "40"}});
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isAttached());
    // A source parameter lists the filters attached to it, and this list is what a change goes
    // through.
    ASSERT_EQ(fx->getFilters().count(), 1);
    setGroup(fx, 0, {0.5});
    EXPECT_EQ(group(bias, 0), std::vector<double>{20.0});
    // Destroys the filter, so f must not be used from here on.
    filters.clear();
    EXPECT_EQ(fx->getFilters().count(), 0);
    setGroup(fx, 0, {1.0});
    // With the filter still attached, an amount of 1.0 would have given 40; the old 20 shows that
    // no run took place.
    EXPECT_EQ(group(bias, 0), std::vector<double>{20.0});
}

TEST_F(FilterTest, ARunStopsWhileAFormatIsNotSet)
{
    CAudioParam* fx = param("fx", 0, 1);
    CAudioParam* loose = collector->getParam(CString("loose")); // never described
    // init() passes although loose has no description, because only the destination has to be
    // described, and fx serves as both source and destination here.
    ASSERT_NE(
        filter("audio:param-filter-fx", {{"src", "fx,loose"}, {"dst", "fx"}, {"min", "0"}, {"max", "1"}}),
        nullptr);
    setGroup(fx, 0, {0.75});
    EXPECT_EQ(group(fx, 0), std::vector<double>{0.75});
    // The attempted runs must not give the undescribed source a format either.
    EXPECT_FALSE(loose->getValues().isFormatSet());
}

// The bypass is 0 as soon as two elements round to the same number above zero, and 1 otherwise. So
// 1.4 and 1.0 match as 1, 1.5 and 2.0 match as 2, but 1.4 and 1.5 differ. Zeros and negative
// numbers never form a pair, and the equal elements need not be neighbours, as {300, 2, 300}
// shows.
TEST_F(FilterTest, BypassMSTruthTable)
{
    struct Case
    {
        std::vector<double> pairs;
        double bypass;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 1.0},  {{1, 1, 0, 0}, 0.0}, {{1, 2, 3, 4}, 1.0}, {{1.4, 1.0}, 0.0},
        {{1.5, 2.0}, 0.0},    {{1.4, 1.5}, 1.0},   {{-1, -1, -2}, 1.0}, {{-1.5, 0.4, 0.49}, 1.0},
        {{300, 2, 300}, 0.0}, {{300, 301}, 1.0},   {{}, 1.0},           {{4, 3, 2, 1, 4}, 0.0},
    };
    CAudioParam* pairs = param("io-params.ms-pairs", -10, 1000);
    CAudioParam* bypass = param("mid-side-bypass", 0, 1);
    ASSERT_NE(
        filter("audio:param-filter-bypass-ms", {{"src", "io-params.ms-pairs"}, {"dst", "mid-side-bypass"}}),
        nullptr);
    for (const Case& c : cases)
    {
        // Group 2 is used so that a result written to a fixed group 0 would be noticed. An empty
        // list empties the source group, and the destination still gets one element, 1.
        setGroup(pairs, 2, c.pairs);
        // The result lands in the changed group.
        EXPECT_EQ(group(bypass, 2), std::vector<double>{c.bypass}) << testing::PrintToString(c.pairs);
    }
}

// A negative host mode gives 0 whatever the mode is. Otherwise 1X gives 1 even with host mode 3,
// 2X and above give 0, and Auto follows the host mode: 1 for 0, and 0 for 2.
TEST_F(FilterTest, BypassOSTruthTable)
{
    struct Case
    {
        double mode;     // 0 Auto, 1 1X, 2 2X ...
        double hostMode; // -3 .. 3
        double bypass;
    };
    const Case cases[] = {{1, 0, 1.0},  {2, 0, 0.0},  {0, 0, 1.0}, {0, 2, 0.0}, {1, -1, 0.0},
                          {4, -3, 0.0}, {0, -2, 0.0}, {1, 3, 1.0}, {3, 1, 0.0}, {0.6, 0, 1.0}};
    CAudioParam* mode = param("oversampling", 0, 4);
    CAudioParam* host = param("host-oversampling-mode", -3, 3);
    CAudioParam* bypass = param("oversampling-bypass", 0, 1);
    ASSERT_NE(filter("audio:param-filter-bypass-os",
                     {{"src", "oversampling,host-oversampling-mode"}, {"dst", "oversampling-bypass"}}),
              nullptr);
    for (const Case& c : cases)
    {
        // The filter runs after both calls, the first time with the new mode and the host mode of
        // the previous case, so the result is read only once both are set.
        setGroup(mode, 0, {c.mode});
        setGroup(host, 0, {c.hostMode});
        EXPECT_EQ(group(bypass, 0), std::vector<double>{c.bypass}) << c.mode << " " << c.hostMode;
    }
    // A change of another group of either source leaves the destination alone.
    setGroup(mode, 0, {2});
    // Group 0 now holds 2X with host mode 0, which gives 0. The values put into group 3 would give
    // 1, so both the silence and the unchanged 0 show that group 3 is ignored.
    SpanRecorder* seen = record(bypass);
    setGroup(mode, 3, {1});
    setGroup(host, 3, {0});
    EXPECT_TRUE(seen->entries.empty());
    EXPECT_EQ(group(bypass, 0), std::vector<double>{0.0});
}

// One group whose value reaches 0.5 is enough to give 0. The groups are judged singly and not
// added up: 0.49 and 0.49 still give 1.
TEST_F(FilterTest, BypassGroupSoloTruthTable)
{
    struct Case
    {
        std::vector<double> perGroup;
        double bypass;
    };
    const Case cases[] = {
        {{0, 0, 0}, 1.0}, {{0, 0.5, 0}, 0.0}, {{0.49, 0.49}, 1.0}, {{1}, 0.0}, {{0, 0, 0, 0, 0.7}, 0.0}};
    CAudioParam* solo = param("io-params.channel-group-solo", 0, 1);
    CAudioParam* bypass = param("group-solo-bypass", 0, 1);
    ASSERT_NE(filter("audio:param-filter-bypass-group-solo",
                     {{"src", "io-params.channel-group-solo"}, {"dst", "group-solo-bypass"}}),
              nullptr);
    for (const Case& c : cases)
    {
        // All five groups are rewritten and the ones without a value emptied, so nothing is left
        // of the previous case: the third group of {0, 0.5, 0} must be gone before {0.49, 0.49} is
        // judged.
        for (size_t g = 0; g < 5; ++g)
            setGroup(solo, uint32_t(g),
                     g < c.perGroup.size() ? std::vector<double>{c.perGroup[g]} : std::vector<double>{});
        // Whatever group changed, the result is written to group 0.
        EXPECT_EQ(group(bypass, 0), std::vector<double>{c.bypass}) << testing::PrintToString(c.perGroup);
        // The ms kind writes to the group that changed; here the runs for groups 1 to 4 must not
        // add groups to the destination.
        EXPECT_EQ(bypass->getValues().getGroupCount(), 1);
    }
}

TEST_F(FilterTest, RunsFromTwoSourcesOnTwoThreadsDoNotDeadlock)
{
    // Thread T holds the first source and changes it once this thread is inside a change of the
    // second: T's run waits for the second source, so this thread's run must not wait for the first.
    CAudioParam* mode = param("oversampling", 0, 4);
    CAudioParam* host = param("host-oversampling-mode", -3, 3);
    CAudioParam* bypass = param("oversampling-bypass", 0, 1);
    // 2X with host mode 1 gives 0. The two threads then change to 1X and host mode 0, which gives
    // 1, so the final value tells whether a run saw both changes.
    setGroup(mode, 0, {2});
    setGroup(host, 0, {1});
    ASSERT_NE(filter("audio:param-filter-bypass-os",
                     {{"src", "oversampling,host-oversampling-mode"}, {"dst", "oversampling-bypass"}}),
              nullptr);
    EXPECT_EQ(group(bypass, 0), std::vector<double>{0.0});

    std::atomic<bool> held{false};
    // Declared before the hook that refers to it, so it outlives the hook.
    std::atomic<bool> inside{false};
    // Called from within the change of host, this tells the other thread that the change has begun
    // but is not finished.
    ChangeHook hook([&] { inside = true; });
    hook.setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(host)));
    std::thread other(
        [&]
        {
            SParamLock lock;
            qrvParamLock(lock, mode, nullptr);
            held = true;
            // Keeps mode locked until the main thread is inside its change of host, so that the
            // two changes are sure to overlap.
            while (!inside)
                std::this_thread::yield();
            CAudioParamValueSpan span = mode->getValues().makeGroupSpan(0, 1, nullptr);
            const double oneX = 1.0;
            span.elementCount = 1;
            span.values = &oneX;
            SParamChangeContext context;
            // The lock this thread already holds is passed along, whereas setGroup() passes null
            // because its caller holds none.
            mode->setValue(span, &lock, &context);
            qrvParamUnlock(lock);
        });
    // Without this wait the change of host could be over before the other thread has locked mode,
    // and the threads would not meet.
    while (!held)
        std::this_thread::yield();
    // The hook fires in here, and the filter run then finds mode locked by the other thread. If it
    // waited for that lock, neither thread could go on and the test would hang.
    setGroup(host, 0, {0});
    // Both changes are complete after the join, so the destination can be read without a lock.
    other.join();
    hook.setNotifier(nullptr, 0);
    // The run that completed saw both changes: "1X" with host mode 0 has no stage.
    EXPECT_EQ(group(bypass, 0), std::vector<double>{1.0});
}

} // namespace
