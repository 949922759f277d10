// The plug-in control against the product's instance: the stored default preset reaching the master
// registry, and the A/B, copy and reset commands.
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CPluginControl.h"
#include "UIParamHarness.h"

namespace uitest
{
namespace
{

// Drives one plug-in control inside a real editor and checks both ends: the messages it sends,
// read from the Tap log, and the values the audio side then holds. The default preset travels as
// bytes in the local application data; a control that listens to a registry picks them up when it
// opens or when the record changes, and passes them on. That record outlives an editor, so the
// fixture empties it around each test. After a store or a command, pump() must run before results
// are read.
const char* const kControlXml =
    "<ui:plugin-control name=\"plugin-control\" interface-client=\"ui.interface-client\" "
    "param-registry=\"plugin.param-registry\"/>";

class PluginControlTest : public UIParamHarness
{
protected:
    void SetUp() override
    {
        UIParamHarness::SetUp();
        ASSERT_NE(qrvAppDataLocal(), nullptr);
        storeBytes(CArray<uint8_t>());
        registry =
            dynamic_cast<CAudioParamRegistry*>(instanceRoot->findObject(CString("plugin.param-registry")));
        ASSERT_NE(registry, nullptr);
    }
    void TearDown() override
    {
        UIParamHarness::TearDown();
        // Emptied after the harness is down, so the application data has to be usable without it.
        // A preset left here would be sent by the next test's control on opening.
        storeBytes(CArray<uint8_t>());
    }
    static void storeBytes(const CArray<uint8_t>& bytes)
    {
        qrvAppDataLocal()->setData(CString("default-preset"), bytes, nullptr, kPresetRecordId);
    }
    static void storePreset(const CAudioPreset& preset)
    {
        CWriteSeqBuffer buffer;
        ASSERT_EQ(preset.save(buffer), nullptr);
        CArray<uint8_t> bytes;
        ASSERT_TRUE(buffer.copyTo(bytes));
        storeBytes(bytes);
    }
    /// The live states with the band count at `bands`.
    CAudioPreset presetWithBands(double bands)
    {
        const double before = audioValue(kBands, 0);
        setAudio(kBands, {bands});
        // The shadow preset is taken while the wanted band count is live and copied out before the
        // old count returns; in another order the copy would hold the old count.
        registry->updateShadowPreset();
        CAudioPreset preset;
        EXPECT_TRUE(registry->copyShadowPreset(preset));
        preset.name = CString("QRPX:Stored");
        setAudio(kBands, {before});
        return preset;
    }
    CPluginControl* control() { return at<CPluginControl>("plugin-control"); }
    void run(const char* event)
    {
        EXPECT_EQ(firstLine(control()->runEvent(CString(event))), "");
        pump();
    }
    /// The messages the editor sent, without the listener ids.
    std::vector<std::string> sent() const
    {
        std::vector<std::string> out;
        // "ui> listen-registry 3" gives "listen-registry". With no second space, find returns npos
        // and substr runs to the end of the line.
        for (const std::string& line : Tap::get().named("ui> "))
            out.push_back(line.substr(4, line.find(' ', 4) - 4));
        return out;
    }

    CAudioParamRegistry* registry = nullptr;
};

TEST_F(PluginControlTest, StoredDefaultGoesOutOnceRightAfterListening)
{
    storePreset(presetWithBands(1));
    // Building and storing the preset may leave lines too; only what the opening editor sends is
    // to be counted.
    Tap::get().lines.clear();
    openEditor(kControlXml);
    const std::vector<std::string> messages = sent();
    // The list's size stands for "not found", so the bound check below also fails when no listen
    // message went out.
    size_t listen = messages.size();
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i] == "listen-registry" && listen == messages.size()) listen = i;
    ASSERT_LT(listen + 1, messages.size());
    EXPECT_EQ(messages[listen + 1], "set-default-preset");
    EXPECT_EQ(Tap::get().count("ui> set-default-preset"), 1u);
    EXPECT_TRUE(control()->hasDefaultPreset());

    // The registry took it as its defaults: a reset lands on the stored band count.
    setAudio(kBands, {2});
    run("on-reset");
    EXPECT_EQ(audioValue(kBands, 0), 1.0);
}

TEST_F(PluginControlTest, LaterStoreSendsAgainAndDamagedRecordKeepsThePreviousOne)
{
    openEditor(kControlXml);
    EXPECT_EQ(Tap::get().count("ui> set-default-preset"), 0u);
    EXPECT_FALSE(control()->hasDefaultPreset());

    storePreset(presetWithBands(1));
    pump();
    EXPECT_EQ(Tap::get().count("ui> set-default-preset"), 1u);
    ASSERT_NE(control()->defaultPreset(), nullptr);
    EXPECT_EQ(utf8(control()->defaultPreset()->name), "QRPX:Stored");

    // A name length that runs past the end of the record.
    CArray<uint8_t> damaged;
    // Read low byte first, the length is 65535, and one byte follows it.
    for (uint8_t b : {0xFF, 0xFF, 0x00, 0x00, 0x41})
        ASSERT_TRUE(damaged.add(b));
    storeBytes(damaged);
    pump();
    // The unreadable record still causes a send, but with the preset kept from the first store, as
    // the name and the reset below show.
    EXPECT_EQ(Tap::get().count("ui> set-default-preset"), 2u);
    EXPECT_EQ(utf8(control()->defaultPreset()->name), "QRPX:Stored");
    setAudio(kBands, {2});
    run("on-reset");
    EXPECT_EQ(audioValue(kBands, 0), 1.0);
}

TEST_F(PluginControlTest, ABTwiceRestoresAndCopyFillsTheOtherSlot)
{
    openEditor(kControlXml);
    setAudio(kBands, {1});
    run("on-copy");
    setAudio(kBands, {2});
    // Copy left 1 in the other slot while the live count is 2. The first exchange gives live 1 and
    // slot 2, the second swaps them back.
    run("on-ab");
    EXPECT_EQ(audioValue(kBands, 0), 1.0);
    run("on-ab");
    EXPECT_EQ(audioValue(kBands, 0), 2.0);
    EXPECT_EQ(Tap::get().count("ui> exchange-shadow-preset"), 2u);
    EXPECT_EQ(Tap::get().count("ui> update-shadow-preset"), 1u);
}

TEST_F(PluginControlTest, NothingGoesOutWithoutRegistryOrAfterRelease)
{
    openEditor("<ui:plugin-control name=\"plugin-control\" interface-client=\"ui.interface-client\"/>");
    storePreset(presetWithBands(2));
    pump();
    // Without a registry the commands do nothing and report no error, which run() checks.
    for (const char* event : {"on-ab", "on-copy", "on-reset"})
        run(event);
    EXPECT_EQ(control()->listenerId(), 0xFFFFFFFFu);
    for (const char* name : {"listen-registry", "set-default-preset", "exchange-shadow-preset",
                             "update-shadow-preset", "activate-default-preset"})
        EXPECT_EQ(Tap::get().count(std::string("ui> ") + name), 0u) << name;

    closeEditor(editors.back());
    openEditor(kControlXml);
    // The preset stored while no registry was attached is still in the record, so this control
    // sends it on opening.
    EXPECT_EQ(Tap::get().count("ui> set-default-preset"), 1u);
    control()->release();
    EXPECT_EQ(Tap::get().count("ui> unlisten-registry"), 1u);
    storePreset(presetWithBands(3));
    pump();
    EXPECT_EQ(Tap::get().count("ui> set-default-preset"), 1u);
    EXPECT_EQ(utf8(control()->defaultPreset()->name), "QRPX:Stored");
}

} // namespace
} // namespace uitest
