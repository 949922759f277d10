// The parameter collector: parameters by name, registry claims, remappings, pending changes and
// subscriptions, deferred host notifications.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParamRegistryBase.h"
#include "CollectorTestSupport.h"

namespace
{

using namespace qrv;
using namespace qrvtest;

/// A registry that claims the names below its prefix and writes every offer and start-up to a trace.
class CTestRegistry : public CAudioParamRegistryBase
{
public:
    // The trace is held by reference, so the vector passed in must outlive the registry; the
    // fixture deletes its registries in TearDown, before its own log member goes.
    CTestRegistry(std::vector<std::string>& log, const char* prefix, bool enumerated)
        : m_log(log), m_prefix(prefix), m_enumerated(enumerated)
    {
    }
    const CString& getHierarchyPrefix() const override { return m_prefix; }
    bool isEnumerated() const override { return m_enumerated; }
    bool claimParam(CAudioParam* param) override
    {
        const CString& name = param->getName();
        // The name must be strictly longer than the prefix, so "plugin." itself is left by a
        // registry for "plugin." while "plugin.own" is taken.
        const bool taken = name.length() > m_prefix.length() &&
                           qrvStringCompare(qrvStringMid(name, 0, m_prefix.length()), m_prefix) == 0;
        // Refusals are written too, so the trace shows whom the collector asked and in what order,
        // not just who claimed.
        m_log.push_back(utf8(m_prefix) + (taken ? " takes " : " leaves ") + utf8(name));
        return taken;
    }
    void startUp() override { m_log.push_back(utf8(m_prefix) + " starts"); }

private:
    std::vector<std::string>& m_log;
    CString m_prefix;
    bool m_enumerated;
};

// Fixture that owns the test registries. The collector sees them only as registered pointers, so
// each one has to stay alive until it is unregistered.
class ParamCollector : public CollectorTest
{
protected:
    void TearDown() override
    {
        // All registries are unregistered before the first is deleted, and both happen while the
        // collector still exists. A registry that a test has already removed is removed a second
        // time here, so removeRegistry has to accept one it no longer holds.
        for (CTestRegistry* r : registries)
            collector->removeRegistry(r);
        for (CTestRegistry* r : registries)
            delete r;
        CollectorTest::TearDown();
    }

    // Adds a registry at once, in call order, so registries[i] is the i-th one added whatever
    // place its prefix gives it in the collector's order. Starting it is left to bindRegistries.
    CTestRegistry* registry(const char* prefix, bool enumerated = false)
    {
        registries.push_back(new CTestRegistry(log, prefix, enumerated));
        collector->addRegistry(registries.back());
        return registries.back();
    }

    std::vector<std::string> log;
    std::vector<CTestRegistry*> registries;
    // Members go after TearDown has destroyed the collector.
    std::unique_ptr<CAudioParam> adopted;
};

// The collector is created under the root without the surroundings the fixture gives its own.
// Creation succeeds, and the refusal only comes from init as an error that the caller has to free.
TEST_F(ParamCollector, InitNeedsAnEnvironment)
{
    CObject* made = nullptr;
    ASSERT_EQ(root->addChild(CString("audio:param-collector"), CString("lonely"), &made), nullptr);
    CError* e = made->init();
    ASSERT_NE(e, nullptr);
    qrvFreeError(e);
}

// Covers the two phases of claiming: before bindRegistries parameters are only created, and
// binding then offers them all at once, after which each new one is offered on creation.
TEST_F(ParamCollector, SameNameSameParameterOfferedOnce)
{
    registry("plugin.modMain.");
    // "b" is created before "a" on purpose: the trace below lists "a" first, which proves name
    // order rather than creation order.
    CAudioParam* early = collector->getParam(CString("plugin.modMain.b"));
    EXPECT_EQ(collector->getParam(CString("plugin.modMain.b")), early);
    EXPECT_EQ(early->getOwner(), collector);
    EXPECT_EQ(early->getName(), "plugin.modMain.b");
    collector->getParam(CString("plugin.modMain.a"));
    EXPECT_TRUE(log.empty());

    collector->bindRegistries();
    // The second binding must add nothing to the trace, neither another start-up nor repeated
    // offers.
    collector->bindRegistries();
    collector->getParam(CString("plugin.modMain.c"));
    // This lookup finds the existing "c", so the trace gains a single line for the two calls.
    collector->getParam(CString("plugin.modMain.c"));
    // Existing parameters in name order, start-up once, then new parameters at once.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "plugin.modMain. takes plugin.modMain.a", "plugin.modMain. takes plugin.modMain.b",
                       "plugin.modMain. starts", "plugin.modMain. takes plugin.modMain.c"}));
}

TEST_F(ParamCollector, AdoptedParameterIsOfferedAndLeftToItsMaker)
{
    registry("plugin.");
    collector->bindRegistries();
    adopted = std::make_unique<CAudioParam>();
    // The collector gets a raw pointer while the fixture's unique_ptr keeps ownership, so the
    // collector must not delete this parameter. The fixture member is destroyed only after
    // TearDown, which keeps the pointer valid until the collector is gone.
    collector->adoptParam(adopted.get(), CString("plugin.own"));
    // Adopting the same parameter again changes nothing: it keeps the name "plugin.own", and the
    // trace shows no second offer.
    collector->adoptParam(adopted.get(), CString("plugin.again"));
    EXPECT_EQ(collector->getParam(CString("plugin.own")), adopted.get());
    EXPECT_EQ(adopted->getName(), "plugin.own");
    EXPECT_EQ(log, (std::vector<std::string>{"plugin. starts", "plugin. takes plugin.own"}));
}

// Ordinary registries may share a parameter: all those that match are offered it. Enumerated ones
// come before them, and a claim by one of them ends the offer for everybody else.
TEST_F(ParamCollector, LongerPrefixFirstAndEnumeratedClaimsAreExclusive)
{
    // Added as middle, longest, shortest, so the expected order 1, 0, 2 cannot come from insertion
    // order.
    registry("plugin.modMain.");
    registry("plugin.modMain.io-params.");
    registry("plugin.");
    CArray<CAudioParamRegistryBase*> order;
    collector->getRegistryOrder(order);
    ASSERT_EQ(order.count(), 3);
    EXPECT_EQ(order[0], registries[1]);
    EXPECT_EQ(order[1], registries[0]);
    EXPECT_EQ(order[2], registries[2]);
    collector->bindRegistries();
    // Drops the three start-up lines so that the next comparison sees offers only.
    log.clear();

    collector->getParam(CString("plugin.modMain.io-params.in-routing"));
    EXPECT_EQ(log,
              (std::vector<std::string>{"plugin.modMain.io-params. takes plugin.modMain.io-params.in-routing",
                                        "plugin.modMain. takes plugin.modMain.io-params.in-routing",
                                        "plugin. takes plugin.modMain.io-params.in-routing"}));

    log.clear();
    // These two join after binding and leave no line in the trace: they are not started here, and
    // existing parameters are not offered to them.
    registry("plugin.modMain.presets.", true);
    registry("plugin.modMain.pre", true);
    // "plugin.modMain.pre" is a prefix of this name as well, and so are two of the ordinary ones.
    // Only the exclusive claim of the longer enumerated registry keeps them out of the trace.
    collector->getParam(CString("plugin.modMain.presets.program"));
    // The enumerated registries are asked first, longest prefix first; the first claim ends the offer.
    EXPECT_EQ(log,
              (std::vector<std::string>{"plugin.modMain.presets. takes plugin.modMain.presets.program"}));

    log.clear();
    // When both enumerated registries refuse, the offer passes on to the ordinary ones, and there
    // a claim no longer stops it: "plugin." is still asked after "plugin.modMain." has taken the
    // parameter.
    collector->getParam(CString("plugin.modMain.x"));
    EXPECT_EQ(log, (std::vector<std::string>{"plugin.modMain.presets. leaves plugin.modMain.x",
                                             "plugin.modMain.pre leaves plugin.modMain.x",
                                             "plugin.modMain.io-params. leaves plugin.modMain.x",
                                             "plugin.modMain. takes plugin.modMain.x",
                                             "plugin. takes plugin.modMain.x"}));

    // Five registries less one leaves four.
    collector->removeRegistry(registries[0]);
    collector->getRegistryOrder(order);
    EXPECT_EQ(order.count(), 4);
    EXPECT_EQ(collector->findRegistryByName(CString("nothing")), nullptr);
}

// A remapping is followed from name to name until a name has no entry or the next step would
// return to a name already passed.
TEST_F(ParamCollector, RemapChainsEndWithoutLooping)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> table;
        const char* asked;
        const char* found;
    };
    // In the fifth row x leads to a and then b, and b would lead back to a, so the walk ends on b.
    // In the sixth it goes x, a, b, c and stops on c, because c leads back to b.
    const Case cases[] = {
        {{{"a", "b"}, {"b", "c"}}, "a", "c"},
        {{{"a", "b"}, {"b", "c"}}, "c", "c"},
        {{{"a", "a"}}, "a", "a"},
        {{{"a", "b"}, {"b", "a"}}, "a", "b"},
        {{{"x", "a"}, {"a", "b"}, {"b", "a"}}, "x", "b"},
        {{{"x", "a"}, {"a", "b"}, {"b", "c"}, {"c", "b"}}, "x", "c"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.asked);
        for (const auto& [from, to] : c.table)
            collector->addRemap(CString(from), CString(to));
        // One name gives one parameter object, so comparing addresses is enough to tell which name
        // the chain ended on.
        EXPECT_EQ(collector->getParamRemapped(CString(c.asked)), collector->getParam(CString(c.found)));
        // Each entry is released as often as it was added; otherwise the "a" to "b" of one row
        // would still be in force in the next.
        for (const auto& [from, to] : c.table)
            collector->releaseRemap(CString(from));
    }

    collector->addRemap(CString("a"), CString("b"));
    collector->addRemap(CString("b"), CString("c"));
    // A name mapped to itself leads nowhere else, so isRemapped reports false for it, just as for
    // "c", which is only a target.
    collector->addRemap(CString("s"), CString("s"));
    EXPECT_TRUE(collector->isRemapped(CString("a")));
    EXPECT_TRUE(collector->isRemapped(CString("b")));
    EXPECT_FALSE(collector->isRemapped(CString("c")));
    EXPECT_FALSE(collector->isRemapped(CString("s")));
}

// Claims on an entry are counted per source name. The second addRemap replaces the target and adds
// a claim, so the entry survives the first release and goes with the second.
TEST_F(ParamCollector, RemapEntryLivesWhileClaimed)
{
    collector->addRemap(CString("a"), CString("b"));
    collector->addRemap(CString("a"), CString("c"));
    EXPECT_EQ(collector->getParamRemapped(CString("a")), collector->getParam(CString("c")));
    collector->releaseRemap(CString("a"));
    EXPECT_TRUE(collector->isRemapped(CString("a")));
    collector->releaseRemap(CString("a"));
    EXPECT_FALSE(collector->isRemapped(CString("a")));
    // A release with no entry left must be harmless.
    collector->releaseRemap(CString("a"));
}

// --- Subscriptions ----------------------------------------------------------------------------------

struct Subscriber
{
    // A group or element of -1 matches any. The collector writes changed and mask through
    // pointers, and the 0xdead start value shows whether mask was written at all.
    int32_t group;
    int32_t element;
    uint8_t changed = 0;
    uint32_t mask = 0xdead;
};

// One change and what it should do: the fields from group to singleElement shape the span, hits
// names the subscribers marked, and mask is the value each of them receives.
struct HitCase
{
    const char* name;
    uint32_t group;
    uint32_t first;
    int32_t count;
    bool truncate;
    bool singleGroup;
    bool singleElement;
    std::vector<int> hits; // indexes of the subscribers below
    uint32_t mask;
};

TEST_F(ParamCollector, PendingChangesHitSubscriptionsByGroupAndElement)
{
    CAudioParam* p = floatParam("p");
    // The mask has one bit per group: group 2 gives 1 << 2 = 4, and group 33 wraps to bit 1,
    // giving 2. The wrap concerns only the mask, so a subscriber to group 1 is not hit by group
    // 33. The single-group flag makes the change match subscribers of any group, the
    // single-element flag those of any element, and truncation at element 3 also reaches element
    // 7.
    const HitCase cases[] = {
        {"group 2", 2, 0, 1, false, false, false, {0, 2, 5}, 4},
        {"whole content", kParamAllGroups, 0, 1, false, false, false, {0, 1, 2, 3, 4, 5, 6}, ~0u},
        {"single group at 0", 0, 0, 1, false, true, false, {0, 1, 2, 5}, 1},
        {"elements 3 and 4", 1, 3, 2, false, false, false, {0, 1, 3, 4}, 2},
        {"elements 3 and 4, truncating", 1, 3, 2, true, false, false, {0, 1, 3, 4, 6}, 2},
        {"single element at 0", 1, 0, 1, false, false, true, {0, 1, 3, 4, 6}, 2},
        {"group 33 wraps to bit 1", 33, 0, 1, false, false, false, {0}, 2},
    };
    for (const HitCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // 0: all; 1: group 1; 2: group 2; 3: group 1 element 3; 4: group -1 element 4; 5: group 2 element 0;
        // 6: group 1 element 7.
        std::vector<Subscriber> subs{{-1, -1}, {1, -1}, {2, -1}, {1, 3}, {-1, 4}, {2, 0}, {1, 7}};
        std::vector<SParamSubscription*> nodes;
        // The collector keeps addresses inside subs, so the vector must not grow until these
        // subscriptions are removed.
        for (Subscriber& s : subs)
            nodes.push_back(collector->subscribe(p, nullptr, &s.changed, &s.mask, s.group, s.element));
        // Subscribing already writes an initial mask, so the marker value has to be put back
        // before the change is applied.
        for (Subscriber& s : subs)
            s.mask = 0xdead;

        std::vector<double> values(size_t(c.count), 1.0);
        CAudioParamValueSpan span = floatSpan(c.group, c.first, values, c.truncate);
        // The flags must be in the span before init receives it, as they decide which subscribers
        // match.
        span.isSingleGroup = c.singleGroup;
        span.isSingleElement = c.singleElement;
        // The list is built by hand and applied directly, so the rules for merging and dropping
        // queued changes play no part here.
        SParamPendingList list;
        auto* node = qrvNew<SParamPendingChange>();
        node->init(p, span);
        list.appendNode(node);
        collector->applyPendingChanges(&list);

        std::vector<int> hits;
        for (size_t i = 0; i < subs.size(); ++i)
            if (subs[i].changed != 0)
            {
                hits.push_back(int(i));
                EXPECT_EQ(subs[i].mask, c.mask) << i;
            }
            else
                EXPECT_EQ(subs[i].mask, 0xdeadu) << i;
        EXPECT_EQ(hits, c.hits);
        for (SParamSubscription* n : nodes)
            collector->unsubscribe(n);
    }
    // Every round removed its subscriptions, so both ends of the parameter's linked list have to
    // be null again.
    EXPECT_EQ(p->subscriptionHead, nullptr);
    EXPECT_EQ(p->subscriptionTail, nullptr);
}

TEST_F(ParamCollector, InitialMasksAndTheLaterOfTwoChanges)
{
    CAudioParam* p = floatParam("p");
    uint8_t changed = 0;
    uint32_t mask = 0;
    CAudioParam* bare = collector->getParam(CString("bare"));
    collector->unsubscribe(collector->subscribe(bare, nullptr, &changed, &mask, -1, -1));
    EXPECT_EQ(mask, 0u);

    // The 1 in the last place makes a change reach the audio values at once, with nothing to take
    // or apply afterwards.
    SParamChangeContext now{nullptr, nullptr, 1};
    // Writing group 2 also brings groups 0 and 1 into being, which is why the initial mask for all
    // groups is 7, bits 0 to 2. Group 1 alone gives 2, and group 5, which does not exist, gives 0.
    p->setValue(floatSpan(2, 0, {1.0}), nullptr, &now);
    CAudioParamStorage* audio = nullptr;
    struct Case
    {
        int32_t group;
        uint32_t mask;
    };
    for (const Case& c : {Case{-1, 7}, Case{1, 2}, Case{5, 0}})
    {
        SParamSubscription* s = collector->subscribe(p, &audio, &changed, &mask, c.group, -1);
        EXPECT_EQ(mask, c.mask) << c.group;
        EXPECT_EQ(audio, &p->getAudioValues());
        // The initial mask is no change, so the flag stays clear.
        EXPECT_EQ(changed, 0);
        collector->unsubscribe(s);
    }

    SParamSubscription* s = collector->subscribe(p, nullptr, &changed, &mask, -1, -1);
    SParamPendingList list;
    for (uint32_t g : {1u, 2u})
    {
        auto* node = qrvNew<SParamPendingChange>();
        node->init(p, floatSpan(g, 0, {3.0}));
        list.appendNode(node);
    }
    collector->applyPendingChanges(&list);
    // The two changes give masks 2 and 4. The later one replaces the earlier instead of adding to
    // it, so the result is 4 and not 6, although the value for group 1 has been written too.
    EXPECT_EQ(mask, 4u);
    EXPECT_EQ(p->getAudioValues().getValue(1, 0), 3.0);
    collector->unsubscribe(s);
}

TEST_F(ParamCollector, SubscriptionPoolGrowsPastOneBlock)
{
    CAudioParam* p = floatParam("p");
    // Both vectors get their full size first, since the subscriptions keep the addresses of their
    // elements.
    std::vector<uint8_t> changed(600);
    std::vector<uint32_t> masks(600);
    std::vector<SParamSubscription*> nodes;
    for (size_t i = 0; i < changed.size(); ++i)
        nodes.push_back(collector->subscribe(p, nullptr, &changed[i], &masks[i], -1, int32_t(i)));
    SParamPendingList list;
    auto* node = qrvNew<SParamPendingChange>();
    // Subscriber i listens for element i, so a change of element 599 must mark the last one and
    // leave its neighbour 598 alone.
    node->init(p, floatSpan(0, 599, {1.0}));
    list.appendNode(node);
    collector->applyPendingChanges(&list);
    EXPECT_EQ(changed[598], 0);
    EXPECT_EQ(changed[599], 1);
    // Removing every second node, starting with the first one made, unlinks nodes throughout the
    // list; the walk below then has to find exactly the other 300.
    for (size_t i = 0; i < nodes.size(); i += 2)
        collector->unsubscribe(nodes[i]);
    int32_t left = 0;
    for (SParamSubscription* s = p->subscriptionHead; s != nullptr; s = s->next)
        ++left;
    EXPECT_EQ(left, 300);
    for (size_t i = 1; i < nodes.size(); i += 2)
        collector->unsubscribe(nodes[i]);
}

// --- Pending changes and the processing flag ---------------------------------------------------------

TEST_F(ParamCollector, MergesWhileStoppedAppendsWhileRunning)
{
    CAudioParam* p = floatParam("p");
    SParamChangeContext none;
    struct Case
    {
        uint8_t processing;
        int32_t nodes;
    };
    // With processing at 0 the second change is merged into the first one's node; with processing
    // at 1 it gets a node of its own.
    for (const Case& c : {Case{0, 1}, Case{1, 2}})
    {
        env->processing = c.processing;
        // The value differs per round, 0.5 and then 1.5. With a constant, the audio side would
        // still hold it from the first round, and the check that nothing arrives before the list
        // is applied would fail.
        const double last = 0.5 + c.processing;
        p->setValue(floatSpan(1, 0, {0.25}), nullptr, &none);
        p->setValue(floatSpan(1, 0, {last}), nullptr, &none);
        // Taking the list hands it to the caller, who applies and deletes it; the collector is
        // left with nothing pending, as the last check of the round shows.
        SParamPendingList* list = collector->takePendingChanges();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count(), c.nodes);
        EXPECT_NE(p->getAudioValues().getValue(1, 0), last);
        collector->applyPendingChanges(list);
        qrvDelete(list);
        EXPECT_EQ(p->getAudioValues().getValue(1, 0), last);
        EXPECT_EQ(collector->takePendingChanges(), nullptr);
    }
}

TEST_F(ParamCollector, BatchesAreTakenOverMergedOrAppended)
{
    CAudioParam* p = floatParam("p");
    for (uint8_t processing : {uint8_t(0), uint8_t(1)})
    {
        env->processing = processing;
        SParamChangeContext none;
        p->setValue(floatSpan(0, 0, {0.1}), nullptr, &none);
        auto* batch = qrvNew<SParamPendingList>();
        // The second member sends changes into this batch, so they do not reach the collector's
        // pending list until addPendingBatch.
        SParamChangeContext inBatch{nullptr, batch, 0};
        p->setValue(floatSpan(0, 0, {0.2}), nullptr, &inBatch);
        p->setValue(floatSpan(3, 0, {0.3}), nullptr, &inBatch);
        EXPECT_EQ(batch->count(), 2);
        // Something is already pending, so the collector takes the changes but leaves the batch
        // object with the caller, who deletes it.
        collector->addPendingBatch(&batch);
        EXPECT_NE(batch, nullptr);
        qrvDelete(batch);
        SParamPendingList* list = collector->takePendingChanges();
        // Stopped, the batch's group 0 merges into the pending node and group 3 is appended,
        // making 2. Running, both are appended to the one already there, making 3.
        EXPECT_EQ(list->count(), processing ? 3 : 2);
        collector->applyPendingChanges(list);
        qrvDelete(list);
        EXPECT_EQ(p->getAudioValues().getValue(0, 0), 0.2);
        EXPECT_EQ(p->getAudioValues().getValue(3, 0), 0.3);
    }

    // With nothing pending the batch itself becomes the list.
    auto* batch = qrvNew<SParamPendingList>();
    collector->addToBatch(batch, p, floatSpan(0, 0, {0.9}));
    // addPendingBatch nulls the caller's pointer when it takes the batch over, so the address is
    // kept here for the comparison. The object is then deleted once, through the list taken.
    SParamPendingList* taken = batch;
    collector->addPendingBatch(&batch);
    EXPECT_EQ(batch, nullptr);
    SParamPendingList* list = collector->takePendingChanges();
    EXPECT_EQ(list, taken);
    qrvDelete(list);
}

/// Without blocks a running instance's list only grows: once long, a change drops the earlier nodes it
/// covers. Each row: an earlier change of group 1 (three elements held there), a later one, whether
/// the earlier node goes, made one by one or as a batch. The audio side must end as if both applied.
TEST_F(ParamCollector, ALongUntakenListDropsOnlyTheNodesALaterChangeCovers)
{
    struct Case
    {
        const char* name;
        uint32_t earlierFirst;
        std::vector<double> earlier;
        bool earlierTruncates;
        uint32_t laterGroup;
        uint32_t laterFirst;
        std::vector<double> later;
        bool laterTruncates;
        bool dropped;
    };
    // Dropping is allowed only when the later change rewrites all that the earlier one touched. In
    // "starts later" the earlier covers elements 0 and 1 and the later 1 and 2, so element 0 would
    // be lost. In "only the earlier truncates" the values are covered, but the cut of held
    // elements 1 and 2 would be lost.
    const Case cases[] = {
        {"same elements", 0, {0.1, 0.2}, false, 1, 0, {0.3, 0.4}, false, true},
        {"wider on both sides", 1, {0.1}, false, 1, 0, {0.3, 0.4, 0.5}, false, true},
        {"truncating from the start", 1, {0.1, 0.2}, false, 1, 0, {0.3}, true, true},
        {"both truncating", 2, {0.1}, true, 1, 1, {0.3}, true, true},
        {"starts later", 0, {0.1, 0.2}, false, 1, 1, {0.3, 0.4}, false, false},
        {"ends sooner", 0, {0.1, 0.2}, false, 1, 0, {0.3}, false, false},
        {"only the earlier truncates", 0, {0.1}, true, 1, 0, {0.3}, false, false},
        {"another group", 0, {0.1}, false, 2, 0, {0.3}, false, false},
        {"an empty later", 0, {0.1}, false, 1, 0, {}, false, false},
    };
    // Running mode switches merging off, so every change becomes a node and the list can grow
    // long.
    env->processing = 1;
    // The long list is made of another parameter's nodes, so those of p can be counted on their
    // own.
    CAudioParam* filler = floatParam("filler");
    CAudioParam* p = floatParam("p", 0.9);
    uint8_t changed = 0;
    uint32_t mask = 0;
    SParamSubscription* watch = collector->subscribe(p, nullptr, &changed, &mask, 1, 0);
    const std::vector<double> held{0.6, 0.7, 0.8};
    for (const Case& c : cases)
        for (bool batched : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (batched ? " (batch)" : ""));
            SParamChangeContext now{nullptr, nullptr, 1};
            // These two writes go straight to the audio side and undo the previous round: group 1
            // gets its three elements back and group 2 becomes empty. They add no nodes, which the
            // count of 256 plus p's own relies on.
            p->setValue(floatSpan(1, 0, held, true), nullptr, &now);
            p->setValue(floatSpan(2, 0, {}, true), nullptr, &now);
            SParamChangeContext none;
            // One change for each of 256 groups makes the list long before p's two changes arrive.
            for (uint32_t g = 0; g < 256; ++g)
                filler->setValue(floatSpan(g, 0, {0.5}), nullptr, &none);
            const CAudioParamValueSpan earlier = floatSpan(1, c.earlierFirst, c.earlier, c.earlierTruncates);
            const CAudioParamValueSpan later =
                floatSpan(c.laterGroup, c.laterFirst, c.later, c.laterTruncates);
            p->setValue(earlier, nullptr, &none);
            if (batched)
            {
                auto* batch = qrvNew<SParamPendingList>();
                SParamChangeContext inBatch{nullptr, batch, 0};
                p->setValue(later, nullptr, &inBatch);
                collector->addPendingBatch(&batch);
                qrvDelete(batch);
            }
            else
                p->setValue(later, nullptr, &none);

            SParamPendingList* list = collector->takePendingChanges();
            ASSERT_NE(list, nullptr);
            int32_t ofP = 0;
            for (SParamPendingChange* node = list->head; node != nullptr; node = node->next)
                ofP += node->param == p ? 1 : 0;
            EXPECT_EQ(ofP, c.dropped ? 1 : 2);
            // The filler's nodes must all survive: only nodes of the same parameter may be
            // dropped.
            EXPECT_EQ(list->count(), 256 + ofP);
            // Marks from an earlier round would otherwise pass as hits of this one.
            changed = 0;
            mask = 0;
            collector->applyPendingChanges(list);
            qrvDelete(list);

            // The reference storage receives the same writes in the same order with nothing
            // dropped, starting from the default 0.9 that p was made with.
            CAudioParamStorage expected;
            expected.setFormat(1, kParamDataFloat, false, false);
            const std::vector<double> d{0.9};
            expected.setValues(floatSpan(kParamAllGroups, 0, d, true));
            expected.setValues(floatSpan(1, 0, held, true));
            expected.setValues(floatSpan(2, 0, {}, true));
            expected.setValues(earlier);
            expected.setValues(later);
            const CAudioParamStorage& audio = p->getAudioValues();
            for (int32_t g : {1, 2})
            {
                // The counts are asserted first because the loop below reads by index.
                ASSERT_EQ(audio.getElementCount(g), expected.getElementCount(g)) << "group " << g;
                for (int32_t e = 0; e < expected.getElementCount(g); ++e)
                    EXPECT_EQ(audio.getValue(uint32_t(g), uint32_t(e)),
                              expected.getValue(uint32_t(g), uint32_t(e)))
                        << "group " << g << " element " << e;
            }
            // The subscription to group 1, element 0 is marked when either change reaches element 0.
            const auto reachesFirst = [](uint32_t first, const std::vector<double>& v, bool truncates)
            { return first == 0 && (!v.empty() || truncates); };
            // A dropped earlier change can be counted as well: whenever it reached element 0, the
            // later one covering it does too, so dropping loses no mark. In "both truncating" the
            // changes start at elements 2 and 1, so neither marks the subscriber.
            const bool hit = (c.laterGroup == 1 && reachesFirst(c.laterFirst, c.later, c.laterTruncates)) ||
                             reachesFirst(c.earlierFirst, c.earlier, c.earlierTruncates);
            EXPECT_EQ(changed, hit ? 1 : 0);
            EXPECT_EQ(mask, hit ? 2u : 0u);
        }
    collector->unsubscribe(watch);

    // String data: the later texts arrive and the pool keeps only what the values name.
    CAudioParam* t = collector->getParam(CString("t"));
    CAudioParamData pool;
    // String values are ids in the pool, stored as doubles, so a string has to be added before a
    // span can name it.
    const std::vector<double> blank{double(pool.addString(CString()))};
    SParamChangeContext now{nullptr, nullptr, 1};
    t->setValue(stringSpan(kParamAllGroups, 0, blank, pool, true), nullptr, &now);
    SParamChangeContext none;
    for (uint32_t g = 0; g < 256; ++g)
        filler->setValue(floatSpan(g, 0, {0.5}), nullptr, &none);
    const std::vector<double> two{double(pool.addString(CString("one"))),
                                  double(pool.addString(CString("two")))};
    const std::vector<double> one{double(pool.addString(CString("three")))};
    t->setValue(stringSpan(0, 0, two, pool, true), nullptr, &none);
    t->setValue(stringSpan(0, 0, one, pool, true), nullptr, &none);
    SParamPendingList* list = collector->takePendingChanges();
    ASSERT_NE(list, nullptr);
    // 256 filler nodes and one of t: the second text change truncates from element 0, so it covers
    // the first, and that node goes.
    EXPECT_EQ(list->count(), 257);
    collector->applyPendingChanges(list);
    qrvDelete(list);
    const CAudioParamStorage& audio = t->getAudioValues();
    ASSERT_EQ(audio.getElementCount(0), 1);
    EXPECT_EQ(utf8(audio.getData().getStringItem(qrvParamValueToId(audio.getValue(0, 0)))), "three");
    // The two strings are the default and "three"; "one" and "two" must not stay behind in the
    // audio side's pool.
    EXPECT_EQ(audio.getData().getCount(), 2);

    // A list once taken is short again: changes are appended as they come.
    p->setValue(floatSpan(1, 0, {0.1}), nullptr, &none);
    // The same element is written twice, yet both nodes stay, because dropping is reserved for
    // long lists.
    p->setValue(floatSpan(1, 0, {0.2}), nullptr, &none);
    list = collector->takePendingChanges();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 2);
    qrvDelete(list);
}

/// A whole-content change between an earlier change and the later one that covers it clears the
/// storage before it writes: the drop goes on, and the audio side ends as if every change applied.
TEST_F(ParamCollector, ALongUntakenListDropsAcrossAWholeContentChange)
{
    struct Case
    {
        const char* name;
        std::vector<double> whole;
        int32_t wholeSize;
    };
    // The same two numbers are two elements of size 1 in the first row and a single element of
    // size 2 in the second.
    const Case cases[] = {
        {"other defaults", {0.4, 0.5}, 1},
        {"another element size", {0.4, 0.5}, 2},
    };
    env->processing = 1;
    CAudioParam* filler = floatParam("filler");
    CAudioParam* p = floatParam("p", 0.9);
    const std::vector<double> d{0.9}, held{0.6, 0.7, 0.8}, other{0.2, 0.3}, earlier{0.1}, later{0.3, 0.4};
    for (const Case& c : cases)
        for (int batchedFrom : {3, 2, 1})
        {
            // Changes from this one on (the whole-content one is 1, the later 2) go as one batch.
            SCOPED_TRACE(std::string(c.name) + ", batched from " + std::to_string(batchedFrom));
            SParamChangeContext now{nullptr, nullptr, 1};
            // The whole-content write must come first, as it clears the storage; the groups
            // written before it would be lost.
            p->setValue(floatSpan(kParamAllGroups, 0, d, true), nullptr, &now);
            p->setValue(floatSpan(1, 0, held, true), nullptr, &now);
            p->setValue(floatSpan(2, 0, other, true), nullptr, &now);
            SParamChangeContext none;
            for (uint32_t g = 0; g < 256; ++g)
                filler->setValue(floatSpan(g, 0, {0.5}), nullptr, &none);
            const CAudioParamValueSpan spans[] = {
                floatSpan(1, 1, earlier),
                floatSpan(kParamAllGroups, 0, c.whole, true, c.wholeSize),
                floatSpan(1, 0, later),
            };
            p->setValue(spans[0], nullptr, &none);
            auto* batch = qrvNew<SParamPendingList>();
            SParamChangeContext inBatch{nullptr, batch, 0};
            // With 3 both changes go in directly and the batch stays empty, with 2 only the later
            // one is batched, and with 1 both are.
            for (int i : {1, 2})
                p->setValue(spans[i], nullptr, i >= batchedFrom ? &inBatch : &none);
            collector->addPendingBatch(&batch);
            qrvDelete(batch);

            SParamPendingList* list = collector->takePendingChanges();
            ASSERT_NE(list, nullptr);
            int32_t ofP = 0;
            for (SParamPendingChange* node = list->head; node != nullptr; node = node->next)
                ofP += node->param == p ? 1 : 0;
            // Of p's three changes the first is dropped, since the later covers its element 1; the
            // whole-content change and the later one remain.
            EXPECT_EQ(ofP, 2);
            collector->applyPendingChanges(list);
            qrvDelete(list);

            CAudioParamStorage expected;
            expected.setFormat(1, kParamDataFloat, false, false);
            expected.setValues(floatSpan(kParamAllGroups, 0, d, true));
            expected.setValues(floatSpan(1, 0, held, true));
            expected.setValues(floatSpan(2, 0, other, true));
            for (const CAudioParamValueSpan& span : spans)
                expected.setValues(span);
            const CAudioParamStorage& audio = p->getAudioValues();
            ASSERT_EQ(audio.getElementSize(), expected.getElementSize());
            ASSERT_EQ(audio.getGroupCount(), expected.getGroupCount());
            for (int32_t g = 0; g < expected.getGroupCount(); ++g)
            {
                ASSERT_EQ(audio.getElementCount(g), expected.getElementCount(g)) << "group " << g;
                // Values are compared as one flat run of element count times element size, so the
                // second component of wide elements is checked too.
                for (int32_t v = 0; v < expected.getElementCount(g) * expected.getElementSize(); ++v)
                    EXPECT_EQ(audio.getGroupValues(g)[v], expected.getGroupValues(g)[v])
                        << "group " << g << " value " << v;
            }
        }
}

// --- Deferred notifications ----------------------------------------------------------------------------

class CRecordingBridge : public CAudioExtParamHostBridge
{
public:
    // Records what is delivered to the host. The collector is only borrowed, so that a delivery
    // can queue another one.
    explicit CRecordingBridge(CAudioParamCollector* c) : collector(c) {}
    void setHostParamValue(uint32_t hostIndex, double normalized) override
    {
        // The text is cut to three characters, not rounded: 0.25 becomes "0.2" and 0.75 becomes
        // "0.7".
        calls.push_back(std::to_string(hostIndex) + "=" + std::to_string(normalized).substr(0, 3));
        // Queues from inside a delivery to test re-entry. Index 2 queues nothing further, so the
        // chain ends there.
        if (hostIndex == 1) collector->queueNotification(this, 2, 0.5);
    }
    CAudioParamCollector* collector;
    std::vector<std::string> calls;
};

TEST_F(ParamCollector, NotificationsWaitForTheLastLock)
{
    CRecordingBridge bridge(collector);
    CAudioParam* a = floatParam("a");
    CAudioParam* b = floatParam("b");
    SParamLock outer;
    qrvParamLock(outer, a, nullptr);
    SParamLock nested;
    qrvParamLock(nested, a, &outer);
    EXPECT_EQ(nested.holder, &outer);
    SParamLock other;
    // The lock is given nested as its outer one but takes outer as its holder: a chain always
    // points to its outermost lock. Locks with a holder do not count, so the depth stays 1 even
    // though b is a different parameter.
    qrvParamLock(other, b, &nested);
    EXPECT_EQ(other.holder, &outer);
    EXPECT_EQ(collector->getLockDepth(), 1);

    SParamLock second;
    // Without an outer lock this one stands on its own and raises the depth to 2.
    qrvParamLock(second, b, nullptr);
    EXPECT_EQ(collector->getLockDepth(), 2);
    collector->queueNotification(&bridge, 1, 0.25);
    // The notification was queued under this lock, but releasing it delivers nothing because outer
    // is still held.
    qrvParamUnlock(second);
    qrvParamUnlock(other);
    qrvParamUnlock(nested);
    EXPECT_TRUE(bridge.calls.empty());
    qrvParamUnlock(outer);
    // Delivered outside every lock; what a listener queues meanwhile comes in the same call.
    EXPECT_EQ(bridge.calls, (std::vector<std::string>{"1=0.2", "2=0.5"}));
    EXPECT_EQ(collector->getLockDepth(), 0);

    // The next round hears only its own, whatever the collector kept of the last round's queues.
    bridge.calls.clear();
    qrvParamLock(second, b, nullptr);
    collector->queueNotification(&bridge, 3, 0.75);
    qrvParamUnlock(second);
    EXPECT_EQ(bridge.calls, (std::vector<std::string>{"3=0.7"}));
}

TEST_F(ParamCollector, NotificationsWaitForTheBatchToEnd)
{
    CRecordingBridge bridge(collector);
    CAudioParam* a = floatParam("a");
    // An open batch holds notifications back just as a lock does, so releasing the only lock below
    // must not deliver.
    collector->enterBatch();
    SParamLock lock;
    qrvParamLock(lock, a, nullptr);
    collector->queueNotification(&bridge, 7, 0.75);
    qrvParamUnlock(lock);
    EXPECT_TRUE(bridge.calls.empty());
    // This ends the batch and brings its depth back to 0, and the waiting notification goes out
    // within the call.
    qrvFlushParamChanges(collector, 1);
    EXPECT_EQ(bridge.calls, (std::vector<std::string>{"7=0.7"}));
    EXPECT_EQ(collector->getBatchDepth(), 0);
}

TEST_F(ParamCollector, ChangeListenersHearTheirParameterOnly)
{
    struct CListener : CUpdateListener
    {
        void onUpdate(const SUpdateRecord* update) override
        {
            const auto* event = static_cast<const SParamChangeEvent*>(update);
            // The number is copied out during the call, since the span's values belong to a
            // temporary of the setValue expression.
            seen.push_back(event->span->values[0]);
            sources.push_back(event->sender);
        }
        std::vector<double> seen;
        std::vector<const void*> sources;
    } listener;
    CAudioParam* a = floatParam("a");
    CAudioParam* b = floatParam("b");
    // The parameter's address serves as the key, so this listener on the collector hears changes
    // of a and not those of b.
    listener.setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(a)));
    SParamChangeContext none;
    // Only the address of token matters: it travels in the span and comes back as the event's
    // sender.
    int token = 0;
    a->setValue(floatSpan(0, 0, {0.5}, false, &token), nullptr, &none);
    b->setValue(floatSpan(0, 0, {0.7}), nullptr, &none);
    EXPECT_EQ(listener.seen, (std::vector<double>{0.5}));
    EXPECT_EQ(listener.sources, (std::vector<const void*>{&token}));
    // The listener is a local object that goes before the collector does, so it has to be detached
    // first.
    listener.setNotifier(nullptr, 0);
}

} // namespace
