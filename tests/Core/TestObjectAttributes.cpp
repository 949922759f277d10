#include "ObjectTestSupport.h"

#include <string>

using namespace qrvtest;

namespace
{
// root (title-less)
//   a: object-index-incr = 3, color-index = 7, brightness = 3
//     b
//   cmods: hover-brightness = 0.75
class AttributeTest : public TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        a = add(root, "a");
        b = add(a, "b");
        cmods = add(root, "cmods");
        setText(a, "object-index-incr", "3");
        setText(a, "color-index", "7");
        setText(a, "brightness", "3");
        setText(cmods, "hover-brightness", "0.75");
        trace().clear();
    }
    static void setText(CObject* o, const char* name, const char* text)
    {
        CError* e = o->setAttributeText(CString(name), CString(text), true);
        EXPECT_EQ(e, nullptr) << (e ? errorLines(e)[0] : "");
        qrvFreeError(e);
    }
    static CAttrValue* entry(CObject* o, const char* name) { return qrvAttrMapFind(o->attributes(), name); }
    CObject *a, *b, *cmods;
};
} // namespace

TEST_F(AttributeTest, TextExpansion)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* result;
        uint8_t type;
    } cases[] = {
        {"label", "Group {object-index-incr}", "Group 3", kAttrString},
        {"path", "{full-name}.c", "a.b.c", kAttrString},
        {"scale", "{?1.0}", "1.0", kAttrString},
        {"flag", "{?false}", "false", kAttrBool},
        {"n", "{object-index-incr}", "3", kAttrInt},
        {"missing", "{nothing}tail", "tail", kAttrString},
        {"missing2", "{nothing}", "", kAttrNone},
        {"title", "{/^ title?Untitled}", "Untitled", kAttrString},
        {"color-index", "{/^??}", "7", kAttrInt}, // nearest ancestor with the same attribute
        {"accept-chars", "{/^??}", "?", kAttrString},
        {"own", "{@object-index-incr?none}", "none", kAttrString}, // own attributes only
        {"other", "{/cmods hover-brightness}", "0.75", kAttrString},
        {"own-path", "{@/a color-index}", "7", kAttrInt},
        {"own-path2", "{@/a.b object-index-incr?-}", "-", kAttrString},
        {"nested", "{/{full-name}.^ color-index}", "7", kAttrInt}, // the inner reference first
        {"broken", "{full-name} and {unclosed", "{full-name} and {unclosed", kAttrString},
        {"open-end", "x{", "x{", kAttrString},
        {"two", "{object-index-incr}-{color-index}", "3-7", kAttrString},
        {"middle-empty", "x{nothing}y", "xy", kAttrString},
        {"long", "a prefix longer than a short text {color-index} and a suffix as long",
         "a prefix longer than a short text 7 and a suffix as long", kAttrString},
        {"long-nested", "{/{full-name}.^ color-index} then {full-name} past the inline buffer",
         "7 then a.b past the inline buffer", kAttrString},
        {"plain", "no references", "no references", kAttrString},
    };
    for (const auto& c : cases)
    {
        CError* e = b->setAttributeText(CString(c.name), CString(c.text), true);
        EXPECT_EQ(e, nullptr) << c.text;
        qrvFreeError(e);
        CAttrValue* v = entry(b, c.name);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(utf8(qrvAttrGetString(*v)), c.result) << c.text;
        EXPECT_EQ(v->type, c.type) << c.text;
    }
    EXPECT_DOUBLE_EQ(b->getAttrDouble("scale"), 1.0);
}

// Marks outside a reference are plain characters, and 32-bit texts (a character above 255) expand
// as 8-bit ones do, also when a whole text is one reference.
TEST_F(AttributeTest, TextExpansionOfStrayMarksAndWideTexts)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* result;
        uint8_t type;
        bool wide;
    } cases[] = {
        {"after", "{object-index-incr}?x", "3?x", kAttrString, false},
        {"before", "x?{color-index}", "x?7", kAttrString, false},
        {"between", "{object-index-incr}?{color-index}?", "3?7?", kAttrString, false},
        {"live-default", "{*/a brightness?9}", "3", kAttrInt, false},
        {"wide", "\u2713 {object-index-incr}", "\u2713 3", kAttrString, true},
        {"wide-default", "{/^ title?\u2713}", "\u2713", kAttrString, true},
        {"wide-live", "\u2713{*/a brightness}\u2713", "\u27133\u2713", kAttrString, true},
        {"narrow-made-wide", "{/^ wide-mark}", "\u2713", kAttrString, false},
        {"narrow-around-wide", "<{/^ wide-mark}>", "<\u2713>", kAttrString, false},
        {"wide-to-int", "{color-index}\u2713", "7\u2713", kAttrString, true},
        {"wide-unclosed", "\u2713{full-name}{", "\u2713{full-name}{", kAttrString, true},
    };
    CString mark;
    qrvStringFromUtf8(mark, "\u2713");
    ASSERT_EQ(a->setAttributeText(CString("wide-mark"), mark, true), nullptr);
    for (const auto& c : cases)
    {
        CString text;
        qrvStringFromUtf8(text, c.text);
        ASSERT_EQ(text.isWide(), c.wide) << c.text;
        CError* e = b->setAttributeText(CString(c.name), text, true);
        EXPECT_EQ(e, nullptr) << c.text;
        qrvFreeError(e);
        CAttrValue* v = entry(b, c.name);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(utf8(qrvAttrGetString(*v)), c.result) << c.text;
        EXPECT_EQ(v->type, c.type) << c.text;
    }
}

TEST_F(AttributeTest, StringValuesStayStringsUnlessAReferenceWasReplaced)
{
    ASSERT_EQ(b->setAttribute(CString("s"), CAttrValue::ofString(CString("0")), true), nullptr);
    EXPECT_EQ(entry(b, "s")->type, kAttrString);
    ASSERT_EQ(b->setAttributeText(CString("t"), CString("0"), true), nullptr);
    EXPECT_EQ(entry(b, "t")->type, kAttrInt);
    ASSERT_EQ(b->setAttribute(CString("u"), CAttrValue::ofString(CString("{object-index-incr}")), true),
              nullptr);
    EXPECT_EQ(entry(b, "u")->type, kAttrInt);
    // Non-string values are copied with the forms they carry.
    CAttrValue d = CAttrValue::ofDouble(0.1);
    (void)qrvAttrGetString(d);
    ASSERT_EQ(b->setAttribute(CString("d"), d, true), nullptr);
    EXPECT_EQ(entry(b, "d")->flags & kAttrForms, kAttrHasDouble | kAttrHasString);
}

TEST_F(AttributeTest, ReadOnlyAndEmptyNamesAreIgnored)
{
    EXPECT_EQ(b->setAttributeText(CString(""), CString("x"), true), nullptr);
    EXPECT_EQ(b->setAttrInt(CString(""), 1, true), nullptr);
    EXPECT_EQ(entry(b, ""), nullptr);
}

TEST_F(AttributeTest, RunawayExpansionIsAnErrorAndStoresNothing)
{
    // A value that names itself grows by one reference per pass.
    setText(a, "loop", "x");
    qrvAttrSetFromText(*qrvAttrMapGet(a->attributes(), "loop"), CString("{loop}{loop}"));
    CError* e = b->setAttributeText(CString("grow"), CString("{loop}"), true);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(errorLines(e)[0].find("Expanding attribute 'grow'"), std::string::npos) << errorLines(e)[0];
    EXPECT_EQ(errorLines(e).back().substr(errorLines(e).back().size() - 7), " // a.b");
    qrvFreeError(e);
    EXPECT_EQ(entry(b, "grow"), nullptr);

    // Doubling in length each pass is stopped by the length bound long before memory runs out.
    std::string big(40000, 'y');
    setText(a, "big", big.c_str());
    e = b->setAttributeText(CString("huge"), CString("{big}{big}"), true);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(errorLines(e)[0].find("longer than 65536"), std::string::npos) << errorLines(e)[0];
    qrvFreeError(e);

    // Long texts without growth are fine.
    const std::string longText = std::string(70000, 'z') + "{color-index}";
    setText(b, "long", longText.c_str());
    EXPECT_EQ(b->getAttrString("long").length(), 70001);
}

TEST_F(AttributeTest, LiveReferenceFollowsTheSource)
{
    setText(b, "brightness", "{*/^ brightness}");
    EXPECT_EQ(entry(b, "brightness")->type, kAttrInt);
    EXPECT_EQ(b->getAttrInt("brightness"), 3);
    ASSERT_NE(a->schemeMembers().find(b), nullptr);
    EXPECT_NE(b->schemes().find(a), nullptr);
    trace().clear();

    ASSERT_EQ(a->setAttribute(CString("brightness"), CAttrValue::ofDouble(0.5), false), nullptr);
    EXPECT_EQ(entry(b, "brightness")->type, kAttrDouble);
    EXPECT_DOUBLE_EQ(b->getAttrDouble("brightness"), 0.5);
    // The member's handler ran at once; the source's own was deferred.
    EXPECT_EQ(trace(), (std::vector<std::string>{"attr a.b 0.5000"}));

    // Other attributes of the source are not passed on.
    setText(a, "color-index", "9");
    EXPECT_EQ(b->getAttrInt("color-index"), 0);

    // The member's release takes it out of the source's members.
    b->release();
    EXPECT_EQ(a->schemeMembers().find(b), nullptr);
    setText(a, "brightness", "4");
    EXPECT_DOUBLE_EQ(b->getAttrDouble("brightness"), 0.5);
}

// An object's references to one source take its member entry without a search: after either side
// was released or destroyed, a new reference must link in full again.
TEST_F(AttributeTest, LiveReferencesLinkAgainAfterEitherSideIsLetGo)
{
    setText(b, "brightness", "{*/^ brightness}");
    b->release();
    setText(b, "brightness", "{*/^ brightness}");
    ASSERT_NE(a->schemeMembers().find(b), nullptr);
    EXPECT_NE(b->schemes().find(a), nullptr);
    setText(a, "brightness", "6");
    EXPECT_EQ(b->getAttrInt("brightness"), 6);

    // A source made again under the same name, whatever address it gets.
    setText(b, "hb", "{*/cmods hover-brightness}");
    cmods->destroy();
    CObject* again = add(root, "cmods");
    setText(again, "hover-brightness", "0.5");
    setText(b, "hb", "{*/cmods hover-brightness}");
    ASSERT_NE(again->schemeMembers().find(b), nullptr);
    EXPECT_NE(b->schemes().find(again), nullptr);
    setText(again, "hover-brightness", "0.25");
    EXPECT_EQ(utf8(b->getAttrString("hb")), "0.25");
}

TEST_F(AttributeTest, OneSourceAttributeFeedsSeveralAttributesOfOneMember)
{
    setText(b, "brightness", "{*cmods hover-brightness}");
    setText(b, "hover-brightness", "{*cmods hover-brightness}");
    setText(b, "glow", "{*/a brightness}");
    setText(cmods, "hover-brightness", "5");
    EXPECT_EQ(b->getAttrInt("brightness"), 5);
    EXPECT_EQ(b->getAttrInt("hover-brightness"), 5);
    EXPECT_EQ(b->getAttrInt("glow"), 3);

    // Pointed at another attribute of the same source, an attribute stops following the old one.
    setText(cmods, "border", "2");
    setText(b, "brightness", "{*cmods border}");
    setText(cmods, "hover-brightness", "6");
    setText(a, "brightness", "8");
    EXPECT_EQ(b->getAttrInt("brightness"), 2);
    EXPECT_EQ(b->getAttrInt("hover-brightness"), 6);
    EXPECT_EQ(b->getAttrInt("glow"), 8);
}

TEST_F(AttributeTest, RelinkedAttributesFollowOnlyTheirLatestSource)
{
    // Each step points one attribute of b at an attribute of cmods; afterwards every source must
    // list exactly the attributes that follow it, in the order they were linked.
    const struct Step
    {
        const char* attr;
        const char* source;
    } steps[] = {{"t1", "s1"}, {"t2", "s1"}, {"t3", "s2"}, {"t1", "s2"},
                 {"t1", "s1"}, {"t2", "s2"}, {"t3", "s2"}, {"t1", "s3"}};
    for (const Step& step : steps)
        setText(b, step.attr, (std::string("{*cmods ") + step.source + "}").c_str());

    auto* member = cmods->schemeMembers().find(b);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->value.find(CString("s1")), nullptr); // emptied, so dropped
    ASSERT_NE(member->value.find(CString("s2")), nullptr);
    EXPECT_EQ(utf8(member->value.find(CString("s2"))->value), "t3 t2");
    ASSERT_NE(member->value.find(CString("s3")), nullptr);
    EXPECT_EQ(utf8(member->value.find(CString("s3"))->value), "t1");

    setText(cmods, "s1", "1");
    setText(cmods, "s2", "2");
    setText(cmods, "s3", "3");
    EXPECT_EQ(b->getAttrInt("t1"), 3);
    EXPECT_EQ(b->getAttrInt("t2"), 2);
    EXPECT_EQ(b->getAttrInt("t3"), 2);
}

TEST_F(AttributeTest, RelinkingBetweenOwnAndOtherNamesKeepsOneSource)
{
    // Attributes that follow the source attribute of their own name, pointed elsewhere and back:
    // each must leave the list it was in, whichever kind of link put it there.
    const struct Step
    {
        const char* attr;
        const char* source;
    } steps[] = {{"s1", "s1"}, {"t", "s1"},  {"s1", "s2"}, {"s2", "s2"},
                 {"s1", "s1"}, {"s2", "s3"}, {"s3", "s3"}, {"s3", "s1"}};
    for (const Step& step : steps)
        setText(b, step.attr, (std::string("{*cmods ") + step.source + "}").c_str());

    auto* member = cmods->schemeMembers().find(b);
    ASSERT_NE(member, nullptr);
    const struct List
    {
        const char* source;
        const char* targets; // null: no list for the source
    } lists[] = {{"s1", "t s1 s3"}, {"s2", nullptr}, {"s3", "s2"}};
    for (const List& list : lists)
    {
        auto* node = member->value.find(CString(list.source));
        EXPECT_EQ(node != nullptr ? utf8(node->value) : std::string("(none)"),
                  list.targets != nullptr ? list.targets : "(none)")
            << list.source;
    }

    setText(cmods, "s1", "1");
    setText(cmods, "s2", "2");
    setText(cmods, "s3", "3");
    const struct Value
    {
        const char* attr;
        int32_t value;
    } values[] = {{"s1", 1}, {"t", 1}, {"s2", 3}, {"s3", 1}};
    for (const Value& v : values)
        EXPECT_EQ(b->getAttrIntC(v.attr), v.value) << v.attr;
}

TEST_F(AttributeTest, RepeatedOwnNameLinksAreListedAndNotifiedOnce)
{
    // An attribute linked again to the source attribute of its own name, alone in its list or after
    // another follower of it, stays listed once, so one change sets it once.
    const char* links[][2] = {{"c", "{*cmods a}"}, {"a", "{*cmods a}"}, {"a", "{*cmods a}"},
                              {"b", "{*cmods b}"}, {"b", "{*cmods b}"}, {"a", "{*cmods a}"}};
    for (const auto& link : links)
        setText(b, link[0], link[1]);
    auto* member = cmods->schemeMembers().find(b);
    ASSERT_NE(member, nullptr);
    ASSERT_NE(member->value.find(CString("a")), nullptr);
    EXPECT_EQ(utf8(member->value.find(CString("a"))->value), "c a");
    ASSERT_NE(member->value.find(CString("b")), nullptr);
    EXPECT_EQ(utf8(member->value.find(CString("b"))->value), "b");

    trace().clear();
    setText(cmods, "a", "1");
    setText(cmods, "b", "2");
    EXPECT_EQ(trace(), (std::vector<std::string>{"a=1@cmods", "c=1@a.b", "a=1@a.b", "b=2@cmods", "b=2@a.b"}));
}

TEST_F(AttributeTest, LiveReferenceByChildNameAndRefusals)
{
    setText(b, "hb", "{*cmods hover-brightness}");
    EXPECT_EQ(utf8(b->getAttrString("hb")), "0.75");
    EXPECT_NE(cmods->schemeMembers().find(b), nullptr);

    struct Case
    {
        const char* text;
    } refused[] = {{"{*/^}"}, {"{*/a.b brightness}"}, {"{*/nothing x}"}, {"{*nothing x}"}};
    for (const auto& c : refused)
    {
        setText(b, "r", c.text);
        EXPECT_TRUE(b->getAttrString("r").isEmpty()) << c.text;
    }
    EXPECT_EQ(b->schemeMembers().count(), 0); // not a member of itself
    a->setReadOnly(true);
    setText(b, "r", "{*/a brightness}");
    EXPECT_EQ(a->schemeMembers().find(b), nullptr);
    a->setReadOnly(false);
}

// The parent path "^" and a source attribute of the member's own name are taken without a walk or
// a copy: a longer path, a root without a parent, or a source name that only starts like the
// member's must still resolve as any other reference.
TEST_F(AttributeTest, ParentAndOwnNameReferencesResolveLikeOthers)
{
    CObject* c = add(b, "c");
    setText(b, "brightness", "5");
    setText(a, "bright", "8");
    struct Case
    {
        CObject* member;
        const char* attr;
        const char* text;
        const char* value;
        CObject* source;
    } cases[] = {
        {c, "brightness", "{*/^ brightness}", "5", b},
        {c, "bright", "{*/^^ brightness}", "3", a},
        {b, "bright", "{*/^ brightness}", "3", a},
        {b, "brightness2", "{*/^ bright}", "8", a},
        {root, "brightness", "{*/^ brightness}", "", nullptr},
    };
    for (const auto& k : cases)
    {
        setText(k.member, k.attr, k.text);
        EXPECT_EQ(utf8(k.member->getAttrStringC(k.attr)), k.value) << k.text;
        if (k.source != nullptr)
        {
            EXPECT_NE(k.source->schemeMembers().find(k.member), nullptr) << k.text;
        }
    }
    EXPECT_EQ(root->schemes().count(), 0);

    // Each follows the attribute it named, and not the one of its own name.
    setText(a, "brightness", "1");
    setText(a, "bright", "2");
    setText(b, "brightness", "6");
    EXPECT_EQ(utf8(c->getAttrString("brightness")), "6");
    EXPECT_EQ(utf8(c->getAttrString("bright")), "1");
    EXPECT_EQ(utf8(b->getAttrString("bright")), "1");
    EXPECT_EQ(utf8(b->getAttrString("brightness2")), "2");
}

TEST_F(AttributeTest, SchemeRingsAreBounded)
{
    setText(b, "brightness", "{*/a brightness}");
    // Binding back closes the ring: the change would travel round for ever.
    CError* e = a->setAttributeText(CString("brightness"), CString("{*/a.b brightness}"), true);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(errorLines(e)[0].find("scheme members"), std::string::npos) << errorLines(e)[0];
    qrvFreeError(e);
}

TEST_F(AttributeTest, HandlerErrorKeepsTheValueAndSkipsMembers)
{
    setText(b, "mirror", "{*/a fails}");
    CError* e = a->setAttributeText(CString("fails"), CString("new"), true);
    ASSERT_NE(e, nullptr);
    qrvFreeError(e);
    EXPECT_EQ(utf8(a->getAttrString("fails")), "new");
    EXPECT_TRUE(b->getAttrString("mirror").isEmpty());
}

TEST_F(AttributeTest, TypedGetters)
{
    setText(b, "t", "true");
    EXPECT_TRUE(b->getAttrBool("t"));
    EXPECT_EQ(b->getAttrDouble("t"), 0.0);
    EXPECT_EQ(entry(b, "t")->flags & kAttrForms, kAttrHasBool);

    setText(b, "f", "2.6");
    EXPECT_EQ(b->getAttrInt("f"), 0);
    EXPECT_DOUBLE_EQ(b->getAttrDouble("f"), 2.6);
    EXPECT_TRUE(b->getAttrBool("f"));

    EXPECT_EQ(&b->getAttrString("missing"), &qrvEmptyString);
    EXPECT_FALSE(b->getAttrBool("missing"));
    EXPECT_EQ(b->getAttrInt("missing"), 0);
    EXPECT_EQ(entry(b, "missing"), nullptr); // getters never insert
}

TEST_F(AttributeTest, TypedSetters)
{
    ASSERT_EQ(b->setAttrValue<double>(CString("d"), 0.1, true), nullptr);
    const CString& text = b->getAttrString("d");
    EXPECT_EQ(utf8(text), "0.1000");
    EXPECT_EQ(&b->getAttrString("d"), &text);

    setText(b, "s", "hello");
    ASSERT_EQ(b->setAttrValue<int32_t>(CString("s"), 42, true), nullptr);
    EXPECT_EQ(entry(b, "s")->type, kAttrInt);
    EXPECT_EQ(utf8(b->getAttrString("s")), "42");

    int target = 0;
    ASSERT_EQ(b->setAttrPtr(CString("p"), &target, true), nullptr);
    EXPECT_EQ(b->getAttrInt("p"), 0);
    EXPECT_EQ(b->getAttrPtr("p"), &target);
    EXPECT_EQ(b->getAttrPtr("s"), nullptr);

    // Typed setters never expand text: the stored type is the setter's.
    ASSERT_EQ(b->setAttrDouble(CString("a"), 1.25, true), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"a=1.2500@a.b"}));

    b->setReadOnly(true);
    EXPECT_EQ(b->setAttrInt(CString("n"), 5, true), nullptr);
    EXPECT_EQ(entry(b, "n"), nullptr);
    b->setReadOnly(false);

    // Errors get one record from setAttrValue and one more from setAttrInt.
    CError* e = b->setAttrInt(CString("fails"), 1, true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(errorLines(e).size(), 5u); // message, handler line, runAttrHandler, setAttrValue, setAttrInt
    qrvFreeError(e);
}
