/*
 * Lets the instance tests alter the project, start a wrapper over it, and read or write its
 * parameters by name. Project changes go into the one shared tree, so the fixture records the
 * former state of an attribute before each change and TearDown uses those records. They have to be
 * made before start, if init is to see them. Parameter reads take the parameter's lock and copy
 * the result out, while writes hand a span over the caller's numbers to setValue.
 */
#include "WrapperTestSupport.h"

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"

namespace qrvtest
{

CObject* wrapperTree()
{
    return qrvSharedObject;
}

// Line breaks at the end are cut off, so tests can compare with the plain message.
std::string takeMessage(CError* error)
{
    if (error == nullptr) return "";
    CString first;
    qrvTakeErrorText(error, first, false);
    std::string text = qrvStringToUtf8(first);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

void WrapperTest::SetUp()
{
    ASSERT_NE(qrvApplication, nullptr);
    ASSERT_NE(wrapperTree(), nullptr);
}

void WrapperTest::TearDown()
{
    CObject* project = wrapperTree()->findObject(CString("project"));
    // Going backwards matters when an attribute was changed more than once: the oldest record,
    // which holds the original text, is written last.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        qrvFreeError(
            project->setAttributeText(CString(it->first.c_str()), CString(it->second.c_str()), true));
    // Removal comes after the texts are put back. An attribute that was absent and then set twice
    // is in both lists, and it must end up absent.
    for (const std::string& name : m_absent)
        project->attributes().remove(CString(name.c_str()));
    m_saved.clear();
    m_absent.clear();
}

void WrapperTest::setProject(const char* name, const char* value)
{
    CObject* project = wrapperTree()->findObject(CString("project"));
    ASSERT_NE(project, nullptr);
    const CString key(name);
    // The former state has to be noted before the change below overwrites it.
    if (project->attributes().find(key) != nullptr)
        m_saved.emplace_back(name, qrvStringToUtf8(project->getAttrStringC(name)));
    else
        m_absent.emplace_back(name);
    if (value == nullptr)
        project->attributes().remove(key);
    else
        qrvFreeError(project->setAttributeText(key, CString(value), true));
}

std::unique_ptr<CTestWrapper> WrapperTest::start()
{
    auto w = std::make_unique<CTestWrapper>();
    const std::string error = takeMessage(w->init());
    EXPECT_EQ(error, "");
    // The EXPECT above has already marked the failure. Callers must check for null, because the
    // test itself goes on.
    if (!error.empty()) return nullptr;
    w->completeInit();
    return w;
}

double WrapperTest::value(CTestWrapper& w, const char* name, uint32_t element)
{
    CAudioParam* p = w.getCollector()->getParam(CString(name));
    SParamLock lock;
    qrvParamLock(lock, p, nullptr);
    // The number is copied while the lock is held, so it can be returned after the unlock.
    const double v = p->getValues().readValue(0, element);
    qrvParamUnlock(lock);
    return v;
}

std::vector<double> WrapperTest::values(CTestWrapper& w, const char* name)
{
    CAudioParam* p = w.getCollector()->getParam(CString(name));
    SParamLock lock;
    qrvParamLock(lock, p, nullptr);
    std::vector<double> out;
    for (int32_t e = 0; e < p->getValues().getElementCount(0); ++e)
        out.push_back(p->getValues().readValue(0, uint32_t(e)));
    qrvParamUnlock(lock);
    return out;
}

std::vector<std::string> WrapperTest::texts(CTestWrapper& w, const char* name)
{
    CAudioParam* p = w.getCollector()->getParam(CString(name));
    SParamLock lock;
    qrvParamLock(lock, p, nullptr);
    std::vector<std::string> out;
    // Only group 0 is read, and its element count is taken under the same lock as the texts.
    for (int32_t e = 0; e < p->getValues().getElementCount(0); ++e)
        out.push_back(qrvStringToUtf8(p->getStringValue(0, uint32_t(e))));
    qrvParamUnlock(lock);
    return out;
}

void WrapperTest::setNumbers(CTestWrapper& w, const char* name, const std::vector<double>& v)
{
    CAudioParam* p = w.getCollector()->getParam(CString(name));
    CAudioParamValueSpan span;
    span.elementCount = int32_t(v.size());
    span.truncate = 1;
    // The span points into the caller's vector and does not own it, so the vector must stay
    // unchanged until setValue returns.
    span.values = v.data();
    // The shape flags are taken from the parameter, so the span describes the same layout as the
    // values it is written to.
    span.isSingleGroup = p->getValues().isSingleGroup();
    span.isSingleElement = p->getValues().isSingleElement();
    SParamChangeContext context;
    p->setValue(span, nullptr, &context);
}

void WrapperTest::setTexts(CTestWrapper& w, const char* name, const std::vector<std::string>& v)
{
    CAudioParam* p = w.getCollector()->getParam(CString(name));
    CAudioParamData pool;
    std::vector<double> ids;
    for (const std::string& t : v)
    {
        CString text;
        qrvStringFromUtf8(text, t.c_str());
        // A text travels as a number: the pool stores the string and returns an id, and that id
        // becomes the element's value. Two texts give two ids and an element count of 2.
        ids.push_back(double(pool.addString(text)));
    }
    CAudioParamValueSpan span;
    span.elementCount = int32_t(v.size());
    span.truncate = 1;
    span.dataType = kParamDataString;
    span.values = ids.data();
    // The ids mean something only together with this pool, so both must live until setValue has
    // returned.
    span.data = &pool;
    span.isSingleGroup = p->getValues().isSingleGroup();
    span.isSingleElement = p->getValues().isSingleElement();
    SParamChangeContext context;
    p->setValue(span, nullptr, &context);
}

} // namespace qrvtest
