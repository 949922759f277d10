/*
 * Exercises the object tree: how children are created, named, initialised, looked up and
 * destroyed, and how attributes and events reach their handlers. An object is linked to its parent
 * first and then goes through init, createChildren and initChilds in that order; attribute
 * handlers deferred along the way run in createChildren. Recorder objects write what happens to
 * them into a shared trace, which the tests clear before the part they compare. Errors come back
 * as chains of lines that the receiver has to free. Creators are looked up by tag in a registry
 * that the last groups of tests extend with tags of their own.
 */
#include <algorithm>

#include "ObjectTestSupport.h"

using namespace qrvtest;

using ObjectTest = TreeTest;

TEST(ObjectRoot, RootWithoutRegistry)
{
    CObject* root = new CObject();
    root->initAsRoot(nullptr);
    EXPECT_EQ(root->parent(), nullptr);
    EXPECT_EQ(root->root(), root);
    EXPECT_TRUE(root->getFullName().isEmpty());
    EXPECT_EQ(root->listenerId(), kNoListenerId);
    EXPECT_EQ(root->eventRegistry(), nullptr);
    root->destroy();
}

TEST_F(ObjectTest, LifecycleStatesAndLinks)
{
    CObject* a = nullptr;
    // Adding a child only links it and gives it its tag, root and listener id. The caller drives
    // the three lifecycle steps, and each one moves the state on by one.
    ASSERT_EQ(root->addChild(CString("test:recorder"), CString("a"), &a), nullptr);
    EXPECT_EQ(a->state(), kObjectCreated);
    EXPECT_EQ(a->parent(), root);
    EXPECT_EQ(a->root(), root);
    EXPECT_EQ(a->eventRegistry(), root->eventRegistry());
    EXPECT_NE(a->listenerId(), root->listenerId());
    EXPECT_EQ(utf8(a->tag()), "test:recorder");
    EXPECT_EQ(a->init(), nullptr);
    EXPECT_EQ(a->state(), kObjectInitialised);
    EXPECT_EQ(a->createChildren(), nullptr);
    EXPECT_EQ(a->state(), kObjectHandlersRun);
    EXPECT_EQ(a->initChilds(), nullptr);
    EXPECT_EQ(a->state(), kObjectChildrenInitialised);
    EXPECT_FALSE(a->isReadOnly());
}

TEST_F(ObjectTest, StoredAttributesAreAppliedByInitWithHandlersDeferred)
{
    CObject* a = nullptr;
    ASSERT_EQ(root->addChild(CString("test:recorder"), CString("a"), &a), nullptr);
    CAttrMap stored;
    qrvAttrSetFromText(*qrvAttrMapGet(stored, "a"), CString("1"));
    qrvAttrSetFromText(*qrvAttrMapGet(stored, "b"), CString("2"));
    a->setStoredAttributes(&stored);
    // Init stores the values but leaves the handlers queued, so "b" already reads 2 while the
    // trace is still empty.
    ASSERT_EQ(a->init(), nullptr);
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(a->getAttrInt("b"), 2);
    ASSERT_EQ(a->createChildren(), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"b=2@a", "a=1@a"})); // most recently queued first
}

TEST_F(ObjectTest, DeferredHandlersRunOnceEachInReverseOrder)
{
    CObject* o = add(root, "o");
    // Six assignments queue only three handlers, since a name already waiting is not queued twice.
    // Each handler then sees the value of the second round.
    for (int round = 0; round < 2; ++round)
        for (const char* name : {"a", "b", "c"})
            ASSERT_EQ(o->setAttributeText(CString(name), CString(round == 0 ? "first" : "second"), false),
                      nullptr);
    EXPECT_TRUE(trace().empty());
    ASSERT_EQ(o->runDeferredAttrHandlers(), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"c=second@o", "b=second@o", "a=second@o"}));
    trace().clear();
    // The first run emptied the queue, so a second one has nothing to do.
    ASSERT_EQ(o->runDeferredAttrHandlers(), nullptr);
    EXPECT_TRUE(trace().empty());
    // With true as the last argument the handler runs within the call instead of being queued.
    ASSERT_EQ(o->setAttributeText(CString("a"), CString("now"), true), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"a=now@o"}));
}

TEST_F(ObjectTest, AFailingDeferredHandlerStopsTheRunAndTheRestCanQueueAgain)
{
    CObject* o = add(root, "o");
    ASSERT_EQ(o->setAttributeText(CString("a"), CString("1"), false), nullptr);
    // Queued last, this handler runs first, so its error ends the run before "a" gets its turn.
    ASSERT_EQ(o->setAttributeText(CString("fails"), CString("x"), false), nullptr);
    CError* e = o->createChildren();
    ASSERT_NE(e, nullptr);
    const auto lines = errorLines(e);
    ASSERT_EQ(lines.size(), 4u); // handler, runDeferredAttrHandlers, createChildren
    EXPECT_EQ(lines[0], "handler failed");
    // The two outer context lines come from the object code and end with the object's full name;
    // the 7 characters compared are exactly the length of " ) // o".
    for (int i : {2, 3})
    {
        EXPECT_EQ(lines[i].rfind("Core/CObject( ", 0), 0u) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].size() - 7), " ) // o") << lines[i];
    }
    qrvFreeError(e);
    EXPECT_TRUE(trace().empty()); // "a" was not reached
    // Handlers the failed run never reached must not stay marked as queued, or this assignment
    // would be taken for a repeat and its handler would never run. The old value "1" is not
    // replayed; the one call sees "2".
    ASSERT_EQ(o->setAttributeText(CString("a"), CString("2"), false), nullptr);
    ASSERT_EQ(o->runDeferredAttrHandlers(), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"a=2@o"}));
}

TEST_F(ObjectTest, ApplyAttributes)
{
    CObject* o = add(root, "o");
    CAttrMap empty;
    EXPECT_EQ(o->applyAttributes(empty, false), nullptr);
    EXPECT_EQ(o->attributes().count(), 1); // full-name only

    CAttrMap map;
    // Filled in the order c, a on purpose: if the map were walked in insertion order, the reversed
    // trace would read a, c instead of c, a.
    qrvAttrSetFromText(*qrvAttrMapGet(map, "c"), CString("3"));
    qrvAttrSetFromText(*qrvAttrMapGet(map, "a"), CString("1"));
    EXPECT_EQ(o->applyAttributes(map, true), nullptr);
    // Set in key order a, c with deferred handlers, then run most recent first.
    EXPECT_EQ(trace(), (std::vector<std::string>{"c=3@o", "a=1@o"}));
}

TEST_F(ObjectTest, ChildNaming)
{
    CObject* p = add(root, "p");
    struct Case
    {
        const char* requested;
        const char* name;
    } cases[] = {
        {"x", "x"},     {"x", "x#1"}, {"x", "x#2"},   {"x#5", "x#5"}, {"x#1", "x#6"},
        {"x#0", "x#7"}, {"y#0", "y"}, {"z#3", "z#3"}, {"w#abc", "w"},
    };
    // The cases build on each other, so their order matters. A free name is kept, as "x#5" is; a
    // taken one gets the highest number in use plus one, so the second "x#1" after "x#5" becomes
    // "x#6". Number 0 means the bare name: "x#0" is taken and becomes "x#7", "y#0" is free and
    // becomes "y". A suffix that is no number is dropped, as in "w#abc".
    for (const auto& c : cases)
    {
        CObject* child = add(p, c.requested);
        EXPECT_EQ(utf8(child->getName()), c.name) << c.requested;
        // The root's own full name is empty, so names start at its direct children and "p" carries
        // no prefix.
        EXPECT_EQ(utf8(child->getFullName()), std::string("p.") + c.name) << c.requested;
    }
    EXPECT_EQ(p->children().count(), 9);
    EXPECT_EQ(utf8(p->getFullName()), "p");
}

TEST_F(ObjectTest, CreationByTag)
{
    LogCapture log;
    CObject* recorder = add(root, "r", "test:recorder");
    EXPECT_NE(dynamic_cast<CRecorder*>(recorder), nullptr);
    CObject* plain = add(recorder, "u", "test:unknown-tag");
    // The exact type is compared because a cast to CObject would succeed for a recorder too. An
    // unknown tag falls back to the base class and keeps the tag text.
    EXPECT_EQ(typeid(*plain), typeid(CObject));
    EXPECT_EQ(utf8(plain->tag()), "test:unknown-tag");
    add(recorder, "t", "template");
    add(root, "c", "content");
    // Only the unknown tag is logged; "template" and "content" are created without a message.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Creating CObject 'u' (tag 'test:unknown-tag') // r"}));
    // A plain object has no events of its own, but the one every class has.
    CError* e = plain->runEvent(CString("ping"));
    EXPECT_EQ(errorLines(e)[0], "Unknown event 'ping'.");
    qrvFreeError(e);
    CAttrMap args;
    qrvAttrSetFromText(*qrvAttrMapGet(args, "sender"), CString("nothing.here"));
    EXPECT_EQ(plain->runEvent(CString("release-child-bridged"), args), nullptr);
}

TEST_F(ObjectTest, AnOwnChildIsLinkedWithoutATagAndRunsItsLifecycle)
{
    CObject* p = add(root, "p");
    // Takes the name "x", so that the own child below has to be numbered and becomes "p.x#1".
    add(p, "x");
    LogCapture log;
    CRecorder* own = nullptr;
    // The class comes from the pointer's type, not from a tag, and the call returns with all
    // lifecycle steps done.
    ASSERT_EQ(p->createOwnChild(&own, CString("x")), nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->parent(), p);
    EXPECT_EQ(own->root(), root);
    EXPECT_EQ(own->eventRegistry(), root->eventRegistry());
    EXPECT_NE(own->listenerId(), kNoListenerId);
    EXPECT_EQ(utf8(own->getFullName()), "p.x#1");
    EXPECT_TRUE(own->tag().isEmpty());
    EXPECT_EQ(own->state(), kObjectChildrenInitialised);
    EXPECT_TRUE(log.lines().empty()) << "not a plain object for an unknown tag";
    // The default class record: the event every class has, no handlers of the recorder's setup.
    CAttrMap args;
    qrvAttrSetFromText(*qrvAttrMapGet(args, "sender"), CString("nothing.here"));
    EXPECT_EQ(own->runEvent(CString("release-child-bridged"), args), nullptr);
    trace().clear();
    // The recorder's handlers are installed by its setup function, which this path does not use,
    // so the attribute is set without leaving a trace.
    ASSERT_EQ(own->setAttributeText(CString("a"), CString("1"), true), nullptr);
    EXPECT_TRUE(trace().empty());

    // A read-only parent refuses and frees it; a failed allocation is an error, not a crash.
    p->setReadOnly(true);
    CError* e = p->adoptChild(new CRecorder(), CString("y"));
    EXPECT_EQ(errorLines(e)[0], "Error adding child to read-only object.");
    qrvFreeError(e);
    p->setReadOnly(false);
    e = p->adoptChild(nullptr, CString("y"));
    EXPECT_EQ(errorLines(e)[0], "Out of memory creating 'y' (tag '').");
    qrvFreeError(e);
    // Just "x" and "x#1": neither refused "y" was linked.
    EXPECT_EQ(p->children().count(), 2);
    trace().clear();
    p->destroy();
    EXPECT_NE(std::find(trace().begin(), trace().end(), "delete p.x#1"), trace().end());
}

TEST_F(ObjectTest, DestroyReleasesParentsFirstAndChildrenLastToFirst)
{
    CObject* p = add(root, "p");
    CObject* a = add(p, "a");
    add(a, "x");
    add(p, "b");
    add(p, "c");
    add(root, "q");
    trace().clear();
    p->destroy();
    // An object is released before its children and deleted after them. Children go last to first,
    // each with its whole subtree, so "p.a.x" is gone before "p.a" is deleted and "p" itself comes
    // last.
    EXPECT_EQ(trace(), (std::vector<std::string>{"release p", "release p.c", "delete p.c", "release p.b",
                                                 "delete p.b", "release p.a", "release p.a.x", "delete p.a.x",
                                                 "delete p.a", "delete p"}));
    EXPECT_EQ(root->children().count(), 1);
    EXPECT_EQ(root->findChild(CString("p")), nullptr);
    EXPECT_NE(root->findChild(CString("q")), nullptr);
}

TEST_F(ObjectTest, RemoveChildUpdatesTheNameIndex)
{
    CObject* p = add(root, "p");
    CObject* x0 = add(p, "x");
    CObject* x2 = add(p, "x#2");
    p->removeChild(x2);
    EXPECT_EQ(p->children().count(), 1);
    ASSERT_NE(p->childIndex().find(CString("x")), nullptr);
    // The index keeps one entry per base name, shared by "x" and "x#2". Removing one shrinks the
    // entry; removing the last must drop it, as an empty entry would remain under the name.
    EXPECT_EQ(p->childIndex().find(CString("x"))->value.count(), 1);
    // A "#" with no digits counts as number 0 and so finds the bare "x".
    EXPECT_EQ(p->findChild(CString("x#")), x0);
    p->removeChild(x0);
    EXPECT_EQ(p->childIndex().find(CString("x")), nullptr);
    EXPECT_TRUE(p->children().empty());
    // A requested name with a "." does not split back into its entry; removal still finds it.
    CObject* dotted = add(p, "d.e");
    EXPECT_EQ(p->findChild(CString("d.e")), dotted);
    // Destroying a linked child also takes it out of its parent's list and index.
    dotted->destroy();
    EXPECT_EQ(p->findChild(CString("d.e")), nullptr);
    EXPECT_TRUE(p->childIndex().empty());
    // Taken out, not destroyed: free them here.
    x0->destroy();
    x2->destroy();
}

TEST_F(ObjectTest, ReadOnlyObjectsRefuseChangesQuietly)
{
    CObject* o = add(root, "o");
    ASSERT_EQ(o->setAttrInt(CString("n"), 1, true), nullptr);
    o->setReadOnly(true);
    // The setters report success and change nothing, so a caller cannot tell from the result that
    // the value was refused. Adding a child, by contrast, returns an error and a null child.
    EXPECT_EQ(o->setAttrInt(CString("n"), 2, true), nullptr);
    EXPECT_EQ(o->setAttributeText(CString("n"), CString("3"), true), nullptr);
    EXPECT_EQ(o->setAttribute(CString("n"), CAttrValue::ofDouble(4.0), true), nullptr);
    EXPECT_EQ(o->getAttrInt("n"), 1);
    CObject* child = nullptr;
    CError* e = o->addChild(CString("test:recorder"), CString("c"), &child);
    EXPECT_EQ(child, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(errorLines(e)[0], "Error adding child to read-only object.");
    qrvFreeError(e);
    EXPECT_TRUE(o->children().empty());
    o->setReadOnly(false);
}

TEST_F(ObjectTest, ReleaseChildBridgedDestroysOnlyDescendants)
{
    CObject* p = add(root, "p");
    add(p, "a");
    struct Case
    {
        const char* sender;
        int childrenAfter;
    } cases[] = {{"p.gone", 1}, {"", 1}, {"p", 1}, {"^", 1}, {"p.a", 0}};
    // The sender "p.a" has to come last: it destroys the only child, which the cases before it
    // expect to survive. The object itself is no descendant, so "p" leaves everything in place.
    for (const auto& c : cases)
    {
        CAttrMap args;
        qrvAttrSetFromText(*qrvAttrMapGet(args, "sender"), CString(c.sender));
        EXPECT_EQ(p->runEvent(CString("release-child-bridged"), args), nullptr) << c.sender;
        EXPECT_EQ(p->children().count(), c.childrenAfter) << c.sender;
    }
}

TEST(ObjectNames, Within)
{
    CObject* root = new CObject();
    root->initAsRoot(nullptr);
    CObject* a = nullptr;
    CObject* ab = nullptr;
    CObject* abc = nullptr;
    ASSERT_EQ(root->addChild(CString("content"), CString("a"), &a), nullptr);
    ASSERT_EQ(a->addChild(CString("content"), CString("b"), &ab), nullptr);
    // The variable names mislead here: ab holds the object "a.b", and abc holds "ab", a sibling of
    // "a" whose name merely starts with the same letter. A plain prefix test would wrongly put it
    // inside "a"; the match has to end at a dot.
    ASSERT_EQ(root->addChild(CString("content"), CString("ab"), &abc), nullptr);
    EXPECT_TRUE(ab->isNameWithin(CString("")));
    EXPECT_TRUE(ab->isNameWithin(CString("a")));
    // An object is not within itself; only isNameOrWithin accepts the equal name.
    EXPECT_FALSE(a->isNameWithin(CString("a")));
    EXPECT_FALSE(abc->isNameWithin(CString("a")));
    EXPECT_TRUE(a->isNameOrWithin(CString("a")));
    EXPECT_TRUE(ab->isNameOrWithin(CString("a")));
    EXPECT_FALSE(abc->isNameOrWithin(CString("a")));
    root->destroy();
}

TEST(CreatorRegistry, DuplicateTagIsLoggedAndTheRestOfTheTableRegistered)
{
    // Puts "test:recorder" in the registry first, which makes the second row of the table the
    // duplicate.
    registerTestCreators();
    LogCapture log;
    static const qrvCreatorEntry table[] = {
        {"test:dup-first", qrvCreateObject<CObject>, CObject::classSetup},
        {"test:recorder", qrvCreateObject<CObject>, CObject::classSetup}, // already registered
        {"test:dup-after", qrvCreateObject<CRecorder>, CRecorder::setup},
        {"", nullptr, nullptr},
    };
    // The result counts the rows that were refused. A duplicate does not end the loop, so the row
    // after it is registered too; the row with the empty tag ends the table.
    EXPECT_EQ(qrvRegisterCreatorTable(table), 1);
    ASSERT_GE(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "Creator for 'test:recorder' has already been registered.");
    ASSERT_NE(qrvFindCreator(CString("test:dup-first")), nullptr);
    ASSERT_NE(qrvFindCreator(CString("test:dup-after")), nullptr);
    EXPECT_EQ(qrvFindCreator(CString("test:recorder"))->create, &qrvCreateObject<CRecorder>); // first stays

    // Registering a single tag hands the error to the caller, who must free it, where the table
    // version logs it.
    CError* e = qrvRegisterCreator(CString("test:dup-first"), qrvCreateObject<CRecorder>, nullptr);
    EXPECT_EQ(errorLines(e)[0], "Creator for 'test:dup-first' has already been registered.");
    qrvFreeError(e);
}

TEST(CreatorRegistry, SharedCreateFunctionWithOwnRecords)
{
    static const qrvCreatorEntry table[] = {
        {"test:same-1", qrvCreateObject<CRecorder>, CObject::classSetup},
        {"test:same-2", qrvCreateObject<CRecorder>, CRecorder::setup},
        {"", nullptr, nullptr},
    };
    EXPECT_EQ(qrvRegisterCreatorTable(table), 0);
    const SCreatorInfo* one = qrvFindCreator(CString("test:same-1"));
    const SCreatorInfo* two = qrvFindCreator(CString("test:same-2"));
    EXPECT_EQ(one->create, two->create);
    // Records belong to the tag, not to the create function. Sharing one by function would give
    // "test:same-1" the recorder's handlers as well.
    EXPECT_NE(one->record, two->record);
    // Both records carry the base event; only the second has the class's own handlers.
    EXPECT_NE(one->record->eventHandlers.find("release-child-bridged"), nullptr);
    EXPECT_EQ(one->record->eventHandlers.find("ping"), nullptr);
    EXPECT_NE(two->record->eventHandlers.find("ping"), nullptr);
    EXPECT_EQ(one->record->eventHandlers.find("release-child-bridged")->value.takesArguments, 1);
}

TEST_F(ObjectTest, AHandlerThatDestroysItsObjectStillGetsItsContextLine)
{
    CObject* doomed = add(root, "doomed");
    ASSERT_NE(doomed, nullptr);
    // The handler destroys the object while runEvent is still working for it. The name for the
    // context line therefore has to be taken before the handler is called, since the object cannot
    // be asked afterwards.
    CError* e = doomed->runEvent(CString("vanish"));
    EXPECT_EQ(root->findChild(CString("doomed")), nullptr);
    const auto lines = errorLines(e);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "vanished");
    EXPECT_NE(lines[2].find(" // doomed"), std::string::npos) << lines[2];
    qrvFreeError(e);
}

namespace
{
// Fails the lifecycle step named by failAt after the base step and after listening to a sibling,
// so that a failed child holds the links a built one would.
class CFailingStep : public CRecorder
{
public:
    // Selects the step that fails: 1 is init, 2 createChildren, 3 initChilds, and 0 none. It is
    // static because createChild builds the object and runs all steps before the test has a
    // pointer to it.
    static inline int failAt = 0;
    // The base step is evaluated as an argument, so it has already run when step decides whether
    // to fail.
    CError* init() override { return step(1, CRecorder::init()); }
    CError* createChildren() override { return step(2, CRecorder::createChildren()); }
    CError* initChilds() override { return step(3, CRecorder::initChilds()); }

private:
    CError* step(int which, CError* base)
    {
        // A real error from the base class wins over the staged one, which would otherwise
        // overwrite the pointer's only copy.
        if (base != nullptr) return base;
        // Listening starts in init, the first step, so the link exists whichever step is chosen to
        // fail.
        if (which == 1) listenObject(CString("sender"), CString("ping"), CString("ping"));
        if (which != failAt) return nullptr;
        return qrvMakeError(nullptr, "test", 4, qrvEmptyString, "step failed");
    }
};

void registerFailingStep()
{
    // A tag can be registered only once, so the static initialiser limits the registration to the
    // first call.
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:failing-step", qrvCreateObject<CFailingStep>, CRecorder::setup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}
} // namespace

TEST_F(ObjectTest, AChildWhoseLifecycleFailedIsDestroyedOnceAndTheRootStillTearsDown)
{
    registerFailingStep();
    CObject* sender = add(root, "sender");
    // Each pass reuses the name "bad". If the previous child were still linked, the new one would
    // be numbered "bad#1" and the lookup below would not return it.
    for (int failAt : {1, 2, 3})
    {
        SCOPED_TRACE(failAt);
        CFailingStep::failAt = failAt;
        CAttrMap stored;
        qrvAttrSetFromText(*qrvAttrMapGet(stored, "a"), CString("stored"));
        CFailingStep* child = nullptr;
        // A lifecycle error does not undo the creation: the error and the child both come back,
        // and the caller has to deal with each.
        CError* e = root->createChild(&child, CString("test:failing-step"), CString("bad"), false, &stored);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(errorLines(e)[0], "step failed");
        qrvFreeError(e);
        ASSERT_NE(child, nullptr); // stays linked for its owner to destroy
        EXPECT_EQ(root->findObject(CString("bad")), child);
        trace().clear();
        child->destroy();
        // One release and one delete: a failed lifecycle must not have released the child already,
        // nor leave it half torn down.
        EXPECT_EQ(trace(), (std::vector<std::string>{"release bad", "delete bad"}));
        EXPECT_EQ(root->findObject(CString("bad")), nullptr);
        EXPECT_EQ(root->children().count(), 1);
    }
    // Its listening is gone with it: the sender's event reaches nobody left over.
    trace().clear();
    // A listener entry left behind would now be called for an object that no longer exists.
    ASSERT_EQ(sender->postEvent(CString("ping"), false), nullptr);
    EXPECT_EQ(std::count(trace().begin(), trace().end(), "ping bad"), 0);
}
