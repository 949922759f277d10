/*
 * Exercises CTarget, a link through which an owner object finds another object by its path, on a
 * small object tree built by the fixture. The tests attach a link, change the tree or post events,
 * and then compare what find returns with two records: trace(), which notes the events that
 * objects received, and the owner's listen registrations. Several objects write to the same trace,
 * so it is cleared before a step whose events matter. An event may be given to listen before
 * attach, which then turns it into a registration.
 */
#include "Core/CTarget.h"
#include "TreeTestSupport.h"

using namespace qrvtest;

namespace
{

class TargetTest : public TreeTest
{
protected:
    void SetUp() override
    {
        // The creators come first, since add makes objects from type names such as "test:steps".
        // The trace is cleared last, so that building the tree leaves no entries in it.
        registerTreeTestCreators();
        TreeTest::SetUp();
        owner = add(root, "owner", "test:steps");
        target = add(root, "t", "test:steps");
        trace().clear();
    }

    std::vector<std::string> registrations() const
    {
        // The map has two levels, the sender's path and then the event name, and is flattened to
        // entries such as "ui.t:changed".
        std::vector<std::string> out;
        for (auto& sender : owner->listenRegistrations())
            for (auto& event : sender.value)
                out.push_back(utf8(sender.key) + ":" + utf8(event.key));
        return out;
    }

    CObject* owner = nullptr;
    CObject* target = nullptr;
};

} // namespace

TEST_F(TargetTest, ChangeEventRunsWhenAnotherObjectOrNoneAnswers)
{
    CTarget<CStepRecorder*> link;
    link.attach(owner, CString("t"), CString("ping"), nullptr, CString());
    EXPECT_EQ(trace(), (std::vector<std::string>{"ping owner"})); // before any target is known
    trace().clear();

    // The first find changes the answer from none to the target and runs the event; the second
    // gets the same answer and stays quiet, so one entry is expected for two calls.
    EXPECT_EQ(link.find(), target);
    EXPECT_EQ(link.find(), target);
    EXPECT_EQ(trace(), (std::vector<std::string>{"ping owner"}));

    // A new object of the same name, quite possibly in the block of the old one.
    target->destroy();
    target = add(root, "t", "test:steps");
    trace().clear();
    // Comparing addresses alone could take the new object for the old one, yet the change has to
    // be announced.
    EXPECT_EQ(link.find(), target);
    EXPECT_EQ(trace(), (std::vector<std::string>{"ping owner"}));

    target->destroy();
    trace().clear();
    LogCapture log;
    // The event runs once, when the target is lost, while each failing find writes its two log
    // lines again.
    link.reportMissing = true;
    EXPECT_EQ(link.find(), nullptr);
    EXPECT_EQ(link.find(), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"ping owner"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Target object not found: t (attr: )", "Owner: owner",
                                                     "Target object not found: t (attr: )", "Owner: owner"}));
}

TEST_F(TargetTest, PathComesFromTheNameAttributeOrTheDefault)
{
    CTarget<CObject*> link;
    EXPECT_EQ(link.find(), nullptr); // not attached
    ASSERT_EQ(owner->setAttributeText(CString("link"), CString("t"), true), nullptr);
    // The last argument names an attribute of the owner. Its value "t" is used as the path, and
    // "ignored" is not looked up.
    link.attach(owner, CString("ignored"), CString(), nullptr, CString("link"));
    EXPECT_EQ(utf8(link.getTargetName()), "t");
    EXPECT_EQ(link.find(), target);

    CObject* plain = add(root, "p", "test:plain");
    // The template type takes part in the search: the object at "p" is no CStepRecorder, so this
    // link gives null where a CObject link finds it.
    CTarget<CStepRecorder*> typed;
    typed.attach(owner, CString("p"), CString(), nullptr, CString());
    EXPECT_EQ(typed.find(), nullptr); // another class counts as none
    CTarget<CObject*> any;
    any.attach(owner, CString("p"), CString(), nullptr, CString());
    EXPECT_EQ(any.find(), plain);

    // A name attribute the owner does not have: nothing is found or registered.
    CTarget<CObject*> absent;
    absent.listen(CString("changed"), CString("ping"));
    // The path "t" would lead to an existing object, but it does not step in for an attribute that
    // is missing.
    absent.attach(owner, CString("t"), CString(), nullptr, CString("no-such-attr"));
    EXPECT_TRUE(absent.getTargetName().isEmpty());
    EXPECT_EQ(absent.find(), nullptr);
    EXPECT_TRUE(registrations().empty());
}

TEST_F(TargetTest, RegistrationsFollowThePath)
{
    // Events travel between objects below an object with a bridge.
    CObject* ui = add(root, "ui", "test:bridge-owner");
    // The fixture's owner is replaced because registrations() reads from it.
    owner = add(ui, "listener", "test:steps");
    target = add(ui, "t", "test:steps");
    CTarget<CObject*> link;
    link.listen(CString("changed"), CString("ping"));
    EXPECT_TRUE(registrations().empty()); // only recorded before attach
    // From ui.listener the path "^t" leads to ui.t, and the registration is stored under that full
    // path.
    link.attach(owner, CString("^t"), CString(), nullptr, CString());
    EXPECT_EQ(registrations(), (std::vector<std::string>{"ui.t:changed"}));
    trace().clear();
    ASSERT_EQ(target->postEvent(CString("changed"), false), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"ping ui.listener"}));

    // The same registration reaches a replacement of the target.
    target->destroy();
    target = add(ui, "t", "test:steps");
    trace().clear();
    ASSERT_EQ(target->postEvent(CString("changed"), false), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"ping ui.listener"}));

    add(root, "u", "test:steps");
    // Attaching again moves the registration: the entry for ui.t goes and one for u takes its
    // place.
    link.attach(owner, CString("/u"), CString(), nullptr, CString());
    EXPECT_EQ(registrations(), (std::vector<std::string>{"u:changed"}));
    // Clearing drops the registrations and the owner but keeps the path text.
    link.clear();
    EXPECT_TRUE(registrations().empty());
    EXPECT_EQ(link.owner(), nullptr);
    EXPECT_EQ(utf8(link.attachedName()), "/u");
}

TEST_F(TargetTest, ViewAreaListenersAskTheNewTargetForUpdates)
{
    CObject* receiver = add(root, "receiver", "test:steps");
    CTarget<CObject*> link;
    link.listen(CString("view-area-update"), CString("ping"));
    EXPECT_TRUE(link.isViewAreaListener());
    trace().clear();
    link.attach(owner, CString("t"), CString("ping"), receiver, CString());
    EXPECT_EQ(link.find(), target);
    // The events go to the receiver in place of the owner: one ping from attach, one when find
    // meets the target. Only then is the target itself asked, as the last entry shows.
    EXPECT_EQ(trace(), (std::vector<std::string>{"ping receiver", "ping receiver", "view-area t"}));
}

TEST_F(TargetTest, GetCheckedReportsAMissingTarget)
{
    CTarget<CObject*> link;
    link.attach(owner, CString("nowhere"), CString(), nullptr, CString());
    LogCapture log;
    // The report is written although reportMissing was not set on this link.
    EXPECT_EQ(link.getChecked(), nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"NULL pointer usage detected!", "Owner: owner",
                                                     "ObjectName: nowhere"}));

    // Change events that fail are written to the log, not returned.
    link.attach(owner, CString("t"), CString("boom"), nullptr, CString());
    // The failed check above left three lines, so another count shows that the failing event wrote
    // to the log. The link finds its target all the same.
    EXPECT_FALSE(log.lines().size() == 3u);
    EXPECT_EQ(link.getChecked(), target);
}
