// The MIDI controller table: "ccmap" records of a store in a temporary folder, read once when the
// table's children exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "Audio/CAudioCCTable.h"
#include "CollectorTestSupport.h"
#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "Core/CLog.h"
#include "ParamTestSupport.h"
#include "tests/Core/TestEnv.h"

namespace
{

using namespace qrv;
using namespace qrvtest;
namespace fs = std::filesystem;

using qrv::test::EnvOverride;

// Collects log lines so that a test can tell whether loading a record complained.
class CLineConsole : public CConsole
{
public:
    void clear() override
    {
        std::lock_guard<std::mutex> hold(mutex);
        lines.clear();
    }
    void writeLine(const char* text) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Stores a copy as std::string, so the caller's text need not outlive the call.
        lines.emplace_back(text);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

struct SAssign
{
    uint32_t controller;
    std::string path;
};

class CCTable : public CollectorTest
{
protected:
    // The process id in the folder name keeps test programs running side by side apart. Both
    // variables are redirected here, before SetUp creates the store, so its files land in this
    // folder.
    CCTable()
        : folder(fs::temp_directory_path() / ("qrv-cctable-" + std::to_string(getpid()))),
          config("XDG_CONFIG_HOME", (folder / "config").string()), home("HOME", (folder / "home").string())
    {
    }
    ~CCTable() override { fs::remove_all(folder); }

    void SetUp() override
    {
        CollectorTest::SetUp();
        store = std::make_unique<CAppDataLocal>(CString("QrvTest"), CString("Effects"), CString("CCTable"));
        // Only these three parameters are created. Paths such as "plugin.none" in the records
        // below therefore find nothing.
        for (const char* name : {"plugin.a", "plugin.b", "plugin.c"})
            params.push_back(floatParam(name));
        qrvConsole = &console;
    }
    void TearDown() override
    {
        qrvConsole = nullptr;
        CollectorTest::TearDown();
        // Released last, since the tables were given a plain pointer to this store.
        store.reset();
    }

    /// A record of the count, then the pairs.
    static Bytes ccmap(uint32_t count, const std::vector<SAssign>& pairs)
    {
        // The count is written independently of the pairs, so a test can announce 3 and hold 2.
        RecordBuilder r;
        r.u32(count);
        for (const SAssign& a : pairs)
            r.u32(a.controller).str(a.path);
        return r.bytes;
    }
    void storeRecord(const Bytes& body)
    {
        CArray<uint8_t> data;
        for (uint8_t b : body)
            data.add(b);
        store->setData(CString("ccmap"), data, nullptr, qrvRecordId("adat"));
    }

    /// A table built like the instance's tree builds it; start-up must succeed.
    CAudioCCTable* build(bool withCollector = true)
    {
        // The store and the collector path must be set before the start-up steps run, because the
        // record is read and its paths are resolved during them.
        CObject* made = nullptr;
        EXPECT_EQ(root->addChild(CString("audio:cctable"), CString("cctable"), &made), nullptr);
        auto* table = dynamic_cast<CAudioCCTable*>(made);
        if (table == nullptr) return nullptr;
        table->setStore(store.get());
        if (withCollector)
            qrvFreeError(
                made->setAttributeText(CString("param-collector"), CString("^param-collector"), true));
        // The three steps run in this order, and each must return no error even for a damaged
        // record: bad data is logged, it doesn't stop start-up.
        for (auto step : {&CObject::init, &CObject::createChildren, &CObject::initChilds})
            EXPECT_EQ(message((made->*step)()), "");
        return table;
    }

    /// Entries as "controller=parameter" for those that are set.
    static std::vector<std::string> entries(CAudioCCTable* table)
    {
        std::vector<std::string> out;
        // Goes one step beyond the table at both ends, so getEntry has to answer null for -1 and
        // for kCCTableSize. Entries come out by rising controller number, whatever their order in
        // the record.
        for (int32_t i = -1; i <= kCCTableSize; ++i)
            if (CAudioParam* p = table->getEntry(i))
                out.push_back(std::to_string(i) + "=" + utf8(p->getName()));
        return out;
    }

    // Declared before config and home because their initialisers use it, and members are
    // initialised in order of declaration.
    fs::path folder;
    EnvOverride config;
    EnvOverride home;
    std::unique_ptr<CAppDataLocal> store;
    std::vector<CAudioParam*> params;
    CLineConsole console;
};

TEST_F(CCTable, RecordsAndWhatTheyAssign)
{
    using V = std::vector<std::string>;
    const struct
    {
        const char* what;
        // Without a value nothing is stored, and records stay in the store from row to row. The
        // row without a record must therefore come first.
        std::optional<Bytes> record;
        V expected;
        // Whether at least one line was logged; its text isn't checked.
        bool logged;
    } cases[] = {
        {"no record", std::nullopt, {}, false},
        {"no assignment", ccmap(0, {}), {}, false},
        {"two", ccmap(2, {{7, "plugin.b"}, {1, "plugin.a"}}), {"1=plugin.a", "7=plugin.b"}, false},
        {"the later one wins", ccmap(2, {{5, "plugin.a"}, {5, "plugin.c"}}), {"5=plugin.c"}, false},
        {"a later one names nothing", ccmap(2, {{5, "plugin.a"}, {5, "plugin.none"}}), {}, false},
        {"controllers past the table",
         ccmap(3, {{128, "plugin.a"}, {0xFFFFFFFF, "plugin.b"}, {127, "plugin.c"}}),
         {"127=plugin.c"},
         false},
        {"names no parameter", ccmap(2, {{3, "param-collector"}, {4, ""}}), {}, false},
        {"three announced, two held",
         ccmap(3, {{2, "plugin.a"}, {9, "plugin.b"}}),
         {"2=plugin.a", "9=plugin.b"},
         true},
        {"a path cut short",
         []
         {
             // The last byte belongs to the second path, so that pair can't be read while the
             // first, already complete, stays assigned.
             Bytes b = ccmap(2, {{2, "plugin.a"}, {9, "plugin.b"}});
             b.pop_back();
             return b;
         }(),
         {"2=plugin.a"},
         true},
        {"absurd count", ccmap(0xFFFFFFFF, {{2, "plugin.a"}}), {}, true},
        {"count beyond the bytes", ccmap(100, {{2, "plugin.a"}}), {}, true},
        {"short count", Bytes{1, 0}, {}, true},
    };
    // A count of 3 over two pairs keeps both, while 100 over one pair assigns nothing: a count far
    // beyond the bytes present rejects the whole record.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.record) storeRecord(*c.record);
        // Cleared after storing, so only lines written while the table is built count.
        console.clear();
        CAudioCCTable* table = build();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(entries(table), c.expected);
        EXPECT_EQ(!console.lines.empty(), c.logged);
        // Removes the table before the next row builds another one under the same name.
        table->destroy();
    }
}

TEST_F(CCTable, LoadedOnceAndWithoutCollectorNoPathNamesAParameter)
{
    storeRecord(ccmap(1, {{10, "plugin.a"}}));
    CAudioCCTable* table = build();
    ASSERT_NE(table, nullptr);
    // Replaces the record after loading. The table must still show controller 10, not 11, which
    // proves it doesn't read again.
    storeRecord(ccmap(1, {{11, "plugin.b"}}));
    EXPECT_EQ(entries(table), std::vector<std::string>{"10=plugin.a"});
    table->destroy();

    // The store now assigns controller 11 to "plugin.b", so the empty result comes from the absent
    // collector, not from an absent record.
    CAudioCCTable* bare = build(false);
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(entries(bare).empty());
    bare->destroy();
}

} // namespace
