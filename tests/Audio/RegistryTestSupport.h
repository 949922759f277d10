/*
 * Sets up a small parameter system for each test on top of one description tree that the whole
 * process shares. SetUp publishes that tree as qrvSharedObject, builds environment, collector and
 * undo history under the test's root, and writes a factory bank to a temporary folder. A test then
 * calls buildRegistries with a bank file and bindAll, in that order, and works through the
 * short-name helpers such as set, value and text. The free functions turn writers and presets into
 * bytes for comparison, and the static state builders make the same kind of bytes by hand.
 */
#pragma once
// An instance tree with a collector, an undo history and three registries shaped like the product's
// (routing, master, colours), over the compiled descriptions "Test/PresetParams.xml".
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPreset.h"
#include "CollectorTestSupport.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "ParamTreeSupport.h"
#include "tests/Core/TempFolder.h"

namespace qrvtest
{

/// The undo history as the parameter interface uses it: binds the collector and counts the
/// history notifications.
class CountingUndo : public CAudioParamUndo
{
public:
    CError* init() override
    {
        // The base class goes first, and its error ends the set-up. The collector is then looked
        // up through the attribute "param-collector", so it must already be in the tree when this
        // object is initialised.
        if (CError* e = CAudioParamUndo::init()) return e;
        CAudioParamCollector* found = nullptr;
        if (CError* e = findObjectByAttr<CAudioParamCollector>(&found, CString("param-collector"), true))
            return e;
        setCollector(found);
        return nullptr;
    }
    void onHistoryChanged() override { ++changes; }
    // Atomic, so that a notification raised on another thread is counted without a race.
    std::atomic<int> changes{0};
};

/// The shared tree of the registry tests; made the shared object while a test runs.
inline CObject* presetTree()
{
    // The lambda runs once, on the first call, and the tree is never deleted. Each test therefore
    // sees the same object and must not leave changes in it.
    static CObject* tree = []
    {
        paramTree();
        // The table is handed over without a length, so the row with null functions marks its end.
        // Registering it here makes "test:counting-undo" known before SetUp builds an object with
        // that tag.
        static const qrvCreatorEntry rows[] = {
            {"test:counting-undo", qrvCreateObject<CountingUndo>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(rows);
        auto* t = new CObject();
        t->initAsRoot(qrvEventRegistryInit());
        CError* e = t->loadXMLData(CString("Test/PresetParams.xml"), true);
        // A failed load is reported only in the test that calls this first; later tests get the
        // same tree without another message.
        EXPECT_EQ(e, nullptr) << message(e);
        return t;
    }();
    return tree;
}

/// Bytes of a stream writer.
inline CArray<uint8_t> bytesOf(CWriteSeqBuffer& buffer)
{
    CArray<uint8_t> out;
    EXPECT_TRUE(buffer.copyTo(out));
    return out;
}

/// A preset's record bytes.
inline CArray<uint8_t> presetBytes(const CAudioPreset& preset)
{
    CWriteSeqBuffer buffer;
    EXPECT_EQ(preset.save(buffer), nullptr);
    return bytesOf(buffer);
}

inline std::vector<uint8_t> vec(const CArray<uint8_t>& a)
{
    return std::vector<uint8_t>(a.begin(), a.end());
}

/// A float span of one group, truncating.
inline CAudioParamValueSpan groupSpan(uint32_t group, const std::vector<double>& values,
                                      const void* source = nullptr)
{
    // The span borrows the vector's memory, so the vector must live until the span has been used.
    // An empty vector gives a count of 0 and a null pointer.
    CAudioParamValueSpan s;
    s.group = group;
    s.elementCount = int32_t(values.size());
    s.truncate = 1;
    s.source = source;
    s.values = values.empty() ? nullptr : values.data();
    return s;
}

// The objects behind the raw pointers are children of the root, and the fixture does not delete
// them. The three registry pointers stay null until buildRegistries runs.
class RegistryTest : public TreeTest
{
public:
    void SetUp() override
    {
        registerAudioCreators();
        // Called before the old shared object is saved, so that building the tree for the first
        // time is over by then.
        presetTree();
        previousShared = qrvSharedObject;
        // Set before the base set-up and the builds below, so that lookups through the shared
        // object find the descriptions of this tree.
        qrvSharedObject = presetTree();
        TreeTest::SetUp();
        env = static_cast<CAudioEnv*>(add(root, "audio-env", "audio:audio-env"));
        // A value such as "^audio-env" names an object built earlier under the same root. That
        // fixes the order: environment, then collector, then undo history.
        collector = static_cast<CAudioParamCollector*>(
            build("param-collector", "audio:param-collector", {{"env", "^audio-env"}}));
        undo = static_cast<CountingUndo*>(
            build("undo", "test:counting-undo",
                  {{"param-collector", "^param-collector"}, {"undo-count-max", "32"}}));
        writeFactoryBank();
    }

    void TearDown() override
    {
        // The base class tears down while the shared object is still the preset tree; only then
        // does the previous one come back.
        TreeTest::TearDown();
        qrvSharedObject = previousShared;
    }

    /// Adds, sets attributes and builds a child of the root; fails the test on an error.
    CObject* build(const char* name, const char* tag, std::vector<std::pair<const char*, std::string>> attrs,
                   CError** error = nullptr)
    {
        CObject* child = nullptr;
        CError* e = root->addChild(CString(tag), CString(name), &child);
        EXPECT_EQ(e, nullptr);
        if (child == nullptr) return nullptr;
        // Attributes are set before init because init reads them, as CountingUndo::init does with
        // "param-collector". An error from setting one is dropped here and does not fail the test.
        for (auto& [k, v] : attrs)
            qrvFreeError(child->setAttributeText(CString(k), CString(v.c_str()), true));
        for (auto step : {&CObject::init, &CObject::createChildren, &CObject::initChilds})
        {
            CError* s = (child->*step)();
            // With an error pointer, the first failing step ends the build: the caller gets the
            // half-built child and has to free the error. Without one, the failure is recorded and
            // the next step still runs.
            if (error != nullptr && s != nullptr)
            {
                *error = s;
                return child;
            }
            EXPECT_EQ(s, nullptr) << message(s);
            qrvFreeError(s);
        }
        return child;
    }

    static std::vector<std::pair<const char*, std::string>> common()
    {
        // The remap ties parameter names to stored names: the parameter plugin.modMain.gain goes
        // with the definition name audio.modMain.gain that makePreset writes. The list is returned
        // by value, so each registry can append its own attributes.
        return {{"def-name-remap", "plugin=audio"},
                {"param-undo", "^undo"},
                {"param-collector", "^param-collector"},
                {"group-names-param", "plugin.modMain.io-params.group-names"}};
    }

    /// The three registries; the master reads its factory bank from the given file.
    void buildRegistries(const std::string& factoryFile)
    {
        auto io = common();
        io.insert(
            io.end(),
            {{"id", "QRIO"}, {"hierarchy", "plugin.modMain.io-params"}, {"preset-naming", "Routing preset"}});
        ioRegistry =
            static_cast<CAudioParamRegistry*>(build("param-registry-io", "audio:param-registry", io));
        auto master = common();
        // The master's hierarchy "plugin.modMain" is a prefix of the other two. Its id is also the
        // prefix of the factory preset names, as in "QRPX:Init".
        master.insert(master.end(), {{"id", "QRPX"},
                                     {"hierarchy", "plugin.modMain"},
                                     {"is-master", "true"},
                                     {"preset-name-param", "plugin.modMain.preset-name"},
                                     {"preset-naming", "Master preset"},
                                     {"file", factoryFile}});
        registry = static_cast<CAudioParamRegistry*>(build("param-registry", "audio:param-registry", master));
        auto color = common();
        color.insert(color.end(), {{"id", "QRUS"},
                                   {"hierarchy", "plugin.modMain.uicolor-params"},
                                   {"preset-name-param", "plugin.modMain.uicolor-params.mode-name"},
                                   {"is-global-param-storable", "true"},
                                   {"preset-naming", "UI color preset"}});
        colorRegistry =
            static_cast<CAudioParamRegistry*>(build("param-registry-uicolor", "audio:param-registry", color));
    }

    /// Parameters that exist before binding, then binding (start-up of the master).
    void bindAll()
    {
        for (const char* n : kNames)
            collector->getParam(CString(n));
        // Binding comes last, since it needs both the registries and the parameters created just
        // above.
        collector->bindRegistries();
    }

    // Covers all three hierarchies: six names directly under modMain, three for routing and two
    // for colours.
    static constexpr const char* kNames[] = {"plugin.modMain.bypass-enable",
                                             "plugin.modMain.instance-name",
                                             "plugin.modMain.preset-name",
                                             "plugin.modMain.gain",
                                             "plugin.modMain.drive",
                                             "plugin.modMain.meter-mode",
                                             "plugin.modMain.io-params.ms-pairs",
                                             "plugin.modMain.io-params.sidechain",
                                             "plugin.modMain.io-params.group-names",
                                             "plugin.modMain.uicolor-params.mode-name",
                                             "plugin.modMain.uicolor-params.hue"};

    CAudioParam* param(const char* shortName)
    {
        // "gain" becomes plugin.modMain.gain, and "io-params.sidechain" reaches into a nested
        // hierarchy in the same way.
        return collector->getParam(qrvStringConcatC(CString("plugin.modMain."), shortName));
    }
    double value(const char* shortName, uint32_t group = 0, uint32_t element = 0)
    {
        CAudioParam* p = param(shortName);
        SParamLock lock;
        // The value is read and copied while the lock is held; after the unlock another thread may
        // change the parameter.
        qrvParamLock(lock, p, nullptr);
        const double v = p->getValues().getValue(group, element);
        qrvParamUnlock(lock);
        return v;
    }
    std::string text(const char* shortName, uint32_t group = 0, uint32_t element = 0)
    {
        return utf8(param(shortName)->getStringValue(group, element));
    }
    void set(const char* shortName, std::vector<double> values, uint32_t group = 0,
             CAudioParamUndoData* undoData = nullptr)
    {
        // The fixture passes itself as the source of the change. Without undoData the change
        // carries no undo record.
        SParamChangeContext context{undoData, nullptr, 0};
        param(shortName)->setValue(groupSpan(group, values, this), nullptr, &context);
    }
    void setText(const char* shortName, const char* t, uint32_t group = 0, uint32_t element = 0)
    {
        param(shortName)->setStringValue(group, element, CString(t), this, nullptr, nullptr);
    }

    /// A preset with a gain state and a drive state, as the registry would store them.
    static CArray<uint8_t> floatState(const char* defName, std::vector<std::vector<double>> groups)
    {
        // Builds a single state: the definition name first, then the storage record. The groups
        // {{1}, {2}} give two groups of one value each. The format has to be set before the
        // values.
        CWriteSeqBuffer buffer;
        EXPECT_EQ(buffer.writeString(CString(defName)), nullptr);
        CAudioParamStorage storage;
        storage.setFormat(1, kParamDataFloat, 0, 0);
        for (size_t g = 0; g < groups.size(); ++g)
            storage.setValues(groupSpan(uint32_t(g), groups[g]));
        EXPECT_EQ(storage.save(buffer), nullptr);
        return bytesOf(buffer);
    }
    static CArray<uint8_t> stringState(const char* defName, const char* value)
    {
        CWriteSeqBuffer buffer;
        EXPECT_EQ(buffer.writeString(CString(defName)), nullptr);
        CAudioParamStorage storage;
        storage.setFormat(1, kParamDataString, 0, 0);
        CAudioParamData pool;
        // A string value is stored as an id into a pool and travels as a double. The span points
        // at both id and pool, so they must stay alive while setValues reads them.
        const double id = double(pool.addString(CString(value)));
        CAudioParamValueSpan span;
        span.group = 0;
        span.elementCount = 1;
        span.truncate = 1;
        span.dataType = kParamDataString;
        span.values = &id;
        span.data = &pool;
        storage.setValues(span);
        EXPECT_EQ(storage.save(buffer), nullptr);
        return bytesOf(buffer);
    }

    static CAudioPreset makePreset(const char* name, double gain, double drive, const char* presetName)
    {
        // States are filed under the short name, while the bytes inside carry the full definition
        // name. The shown name is a state of its own, separate from p.name: "Init" against
        // "QRPX:Init".
        CAudioPreset p;
        p.name = CString(name);
        *p.findOrAddState(CString("gain")) = floatState("audio.modMain.gain", {{gain}});
        *p.findOrAddState(CString("drive")) = floatState("audio.modMain.drive", {{drive}});
        *p.findOrAddState(CString("preset-name")) = stringState("audio.modMain.preset-name", presetName);
        return p;
    }

    /// Three factory presets: "QRPX:Init" (gain 1), "QRPX:Warm" (gain 2), "QRPX:Hot" (gain 3).
    void writeFactoryBank()
    {
        // The file has two layers: the saved bank, and around it a compressed record with the
        // bank's record id. A failed ASSERT leaves only this function, and factoryPath then stays
        // empty. Drive is 11 times gain in each preset, so either value tells which preset was
        // loaded.
        CAudioPresetBank bank;
        bank.name = CString("Bank");
        *bank.addPreset() = makePreset("QRPX:Init", 1, 11, "Init");
        *bank.addPreset() = makePreset("QRPX:Warm", 2, 22, "Warm");
        *bank.addPreset() = makePreset("QRPX:Hot", 3, 33, "Hot");
        CWriteSeqBuffer inner;
        ASSERT_EQ(bank.save(inner), nullptr);
        CWriteSeqBuffer outer;
        ASSERT_EQ(outer.writeCompressedData(bytesOf(inner), kPresetBankRecordId), nullptr);
        factoryPath = folder.path("factory.cbf");
        CArray<uint8_t> bytes = bytesOf(outer);
        folder.write("factory.cbf", std::string(bytes.begin(), bytes.end()));
    }

    CObject* previousShared = nullptr;
    // Holds the bank file that factoryPath names, so it is a member and lasts as long as the test.
    qrv::test::TempFolder folder;
    std::string factoryPath;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* collector = nullptr;
    CountingUndo* undo = nullptr;
    CAudioParamRegistry* ioRegistry = nullptr;
    CAudioParamRegistry* registry = nullptr;
    CAudioParamRegistry* colorRegistry = nullptr;
};

} // namespace qrvtest
