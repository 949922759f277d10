/*
 * Walks the table of core creators and compares each entry with an expected row: its tag, the
 * exact class it creates, and the names of the attribute and event handlers its setup function
 * registers. The order of the rows counts, as both lists are stepped through together.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "Core/CAttrDoubler.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CSharedAttribute.h"
#include "Core/CStdEventBridge.h"
#include "Core/CTimerQueued.h"
#include "ObjectTestSupport.h"

using namespace qrv;
using qrvtest::utf8;

namespace
{
struct Row
{
    const char* tag;
    std::type_index type;
    std::vector<std::string> attributeHandlers;
    std::vector<std::string> events;
};

// Keeps the map's own order, so the expected names must be listed in that order too.
template <class V> std::vector<std::string> keys(const CTreeMap<CString, V>& map)
{
    std::vector<std::string> out;
    for (const auto& node : map)
        out.push_back(utf8(node.key));
    return out;
}
} // namespace

// Each row makes its class and fills a record with that class's handlers; the bridge and the plain
// object have only CObject's event.
TEST(CoreCreatorTable, EachTagMakesItsClassWithItsHandlers)
{
    const std::vector<Row> expected = {
        {"core:attr-doubler", typeid(CAttrDoubler), {"value"}, {"release-child-bridged"}},
        {"core:object", typeid(CObject), {}, {"release-child-bridged"}},
        {"core:shared-attribute", typeid(CSharedAttribute), {}, {"release-child-bridged", "update"}},
        {"core:timer",
         typeid(CTimerQueued),
         {"fps", "interval", "is-high-precision"},
         {"release-child-bridged"}},
        {"ui:ui-event-bridge", typeid(CStdEventBridge), {}, {"release-child-bridged"}},
    };
    size_t rows = 0;
    // The table has no stored length; an entry with a null create function ends it.
    for (const qrvCreatorEntry* row = qrvCoreCreatorTable; row->create != nullptr; ++row, ++rows)
    {
        // Stops before indexing past the expected rows if the table is longer; the count after the
        // loop catches a shorter one.
        ASSERT_LT(rows, expected.size());
        const Row& want = expected[rows];
        SCOPED_TRACE(want.tag);
        EXPECT_STREQ(row->tag, want.tag);
        std::unique_ptr<CObject> object(row->create());
        ASSERT_NE(object, nullptr);
        // typeid of the dereferenced pointer gives the class actually made, so a subclass would
        // not match.
        EXPECT_EQ(std::type_index(typeid(*object)), want.type);
        // A new record for each row keeps one class's handlers out of the next comparison.
        CClassRecord record;
        row->classSetup(&record);
        EXPECT_EQ(keys(record.attrHandlers), want.attributeHandlers);
        EXPECT_EQ(keys(record.eventHandlers), want.events);
    }
    EXPECT_EQ(rows, expected.size());
}
