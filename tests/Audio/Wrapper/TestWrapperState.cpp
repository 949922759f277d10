// The instance state as one "aprs" record, the host's settings passed into parameters, the choice of
// oversampling when rendering and the editor window size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CArray.h"
#include "Core/CCompressedData.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "WrapperTestSupport.h"

namespace
{

using namespace qrv;
using namespace qrvtest;

// A failed copy marks the test as failed but does not stop it, since an ASSERT cannot be used in a
// function that returns a value.
CArray<uint8_t> bytesOf(CWriteSeqBuffer& buffer)
{
    CArray<uint8_t> out;
    EXPECT_TRUE(buffer.copyTo(out));
    return out;
}

// The standard vector lets gtest compare two states with EXPECT_EQ and print them when they
// differ.
std::vector<uint8_t> vec(const CArray<uint8_t>& a)
{
    return std::vector<uint8_t>(a.begin(), a.end());
}

// The application data stores outlive a single test, so a changed setting would leak into later
// ones. This fixture notes each change and writes a default text back afterwards.
class WrapperState : public WrapperTest
{
protected:
    void TearDown() override
    {
        // Back to the texts the instance reads as defaults.
        for (auto it = m_settings.rbegin(); it != m_settings.rend(); ++it)
            qrvAppDataSetString(it->store, CString(it->name.c_str()), CString(it->fallback.c_str()), nullptr);
        m_settings.clear();
        WrapperTest::TearDown();
    }
    /// A text setting of a process-wide store for this test.
    void setting(CAppData* store, const char* name, const char* text, const char* fallback)
    {
        qrvAppDataSetString(store, CString(name), CString(text), nullptr);
        // What is kept for later is the fallback given by the caller, not the text the store held
        // before.
        m_settings.push_back({store, name, fallback});
    }

private:
    struct SSetting
    {
        CAppData* store;
        std::string name;
        std::string fallback;
    };
    std::vector<SSetting> m_settings;
};

// The parameters are changed between saving and loading, so 42 and 3 can only come back from the
// record. Saving again must then give the same bytes, which shows that loading loses and adds
// nothing.
TEST_F(WrapperState, SavedStateRestoresAndSavesTheSameBytes)
{
    auto w = start();
    ASSERT_NE(w, nullptr);
    setNumbers(*w, "plugin.modMain.drive", {42});
    setNumbers(*w, "plugin.modMain.g.gain", {3});
    CWriteSeqBuffer first;
    ASSERT_EQ(takeMessage(w->saveState(first)), "");
    const CArray<uint8_t> saved = bytesOf(first);

    setNumbers(*w, "plugin.modMain.drive", {7});
    setNumbers(*w, "plugin.modMain.g.gain", {1});
    CMemoryReader reader(saved.data(), saved.count());
    ASSERT_EQ(takeMessage(w->loadState(reader)), "");
    EXPECT_EQ(value(*w, "plugin.modMain.drive"), 42.0);
    EXPECT_EQ(value(*w, "plugin.modMain.g.gain"), 3.0);

    CWriteSeqBuffer second;
    ASSERT_EQ(takeMessage(w->saveState(second)), "");
    EXPECT_EQ(vec(bytesOf(second)), vec(saved));
}

TEST_F(WrapperState, RefusedStatesChangeNothing)
{
    auto w = start();
    ASSERT_NE(w, nullptr);
    setNumbers(*w, "plugin.modMain.drive", {42});
    CWriteSeqBuffer good;
    ASSERT_EQ(takeMessage(w->saveState(good)), "");
    const CArray<uint8_t> saved = bytesOf(good);
    // The value now differs from the 42 in the saved record, so a refused load that still applied
    // part of it would show.
    setNumbers(*w, "plugin.modMain.drive", {9});

    // A bank record instead of a preset record.
    CArray<uint8_t> payload;
    payload.add(1);
    CWriteSeqBuffer bank;
    // The record is well formed and differs in its id, so the refusal does not depend on damaged
    // data.
    ASSERT_EQ(bank.writeCompressedData(payload, qrvRecordId("abnk")), nullptr);
    const CArray<uint8_t> bankBytes = bytesOf(bank);
    CMemoryReader bankReader(bankBytes.data(), bankBytes.count());
    EXPECT_NE(takeMessage(w->loadState(bankReader)), "");
    EXPECT_EQ(value(*w, "plugin.modMain.drive"), 9.0);

    // Every truncation, and a damaged byte in every header field.
    for (int32_t cut = 0; cut < saved.count(); cut += std::max<int32_t>(1, saved.count() / 40))
    {
        // The step gives about 40 cuts whatever the size: 400 bytes are cut at 0, 10, 20 up to
        // 390, and fewer than 80 bytes at every length. The full length is left out because it
        // would load.
        CMemoryReader reader(saved.data(), cut);
        EXPECT_NE(takeMessage(w->loadState(reader)), "") << cut;
    }
    for (int32_t at = 0; at < 16 && at < saved.count(); ++at)
    {
        CArray<uint8_t> damaged;
        damaged.assign(saved);
        // XOR with a value other than zero changes the byte whatever it was. The copy is made anew
        // each turn, so just one byte is wrong at a time.
        damaged[at] ^= 0x5A;
        CMemoryReader reader(damaged.data(), damaged.count());
        EXPECT_NE(takeMessage(w->loadState(reader)), "") << at;
    }
    EXPECT_EQ(value(*w, "plugin.modMain.drive"), 9.0);
}

// At level "1" the mode falls as the rate rises: 2 at 44100, 1 at 96000 and 0 at 192000. A level
// that is not a number, "x", acts like "1". Forcing gives -2 and is switched on by "true" and "2",
// but not by "0" or "no".
TEST_F(WrapperState, OversamplingWhenRenderingFollowsLevelRateAndForce)
{
    if (qrvAppDataGroup() == nullptr || qrvAppDataLocal() == nullptr) GTEST_SKIP() << "no application data";
    struct SCase
    {
        const char* level;
        const char* force;
        double rate;
        double mode;
    } cases[] = {
        {"1", "0", 44100.0, 2},     {"1", "0", 96000.0, 1}, {"1", "0", 192000.0, 0}, {"3", "0", 48000.0, 3},
        {"1", "true", 48000.0, -2}, {"x", "0", 44100.0, 2}, {"1", "2", 48000.0, -2}, {"1", "no", 48000.0, 2},
    };
    auto w = start();
    ASSERT_NE(w, nullptr);
    for (const SCase& c : cases)
    {
        setting(qrvAppDataGroup(), "oversampling-level", c.level, "1");
        setting(qrvAppDataLocal(), "force-auto-oversampling", c.force, "0");
        // The rate is set before rendering begins, because the mode is checked right after the
        // switch to offline.
        w->setSampleRate(c.rate);
        w->setOffline(true);
        EXPECT_EQ(value(*w, "plugin.modMain.host-oversampling-mode"), c.mode)
            << c.level << " " << c.force << " " << c.rate;
        EXPECT_EQ(value(*w, "plugin.modMain.host-offline"), 1.0);
        // Leaving offline must bring the mode back to 0, which also gives the next case the same
        // starting point.
        w->setOffline(false);
        EXPECT_EQ(value(*w, "plugin.modMain.host-oversampling-mode"), 0.0);
        EXPECT_EQ(value(*w, "plugin.modMain.host-offline"), 0.0);
    }
}

TEST_F(WrapperState, TempoAndTrackNameReachTheirParameters)
{
    auto w = start();
    ASSERT_NE(w, nullptr);
    w->setHostTempo(130.0);
    EXPECT_EQ(value(*w, "plugin.modMain.host-bpm"), 130.0);
    // The same tempo again writes nothing: an editor's value survives it.
    setNumbers(*w, "plugin.modMain.host-bpm", {99.0});
    w->setHostTempo(130.0);
    // The wrapper compares with the last tempo from the host and not with the parameter, otherwise
    // 130 would have replaced 99.
    EXPECT_EQ(value(*w, "plugin.modMain.host-bpm"), 99.0);
    w->setHostTempo(140.5);
    EXPECT_EQ(value(*w, "plugin.modMain.host-bpm"), 140.5);

    CString name;
    // The name holds a two-byte and a four-byte UTF-8 character. The second lies beyond the 16-bit
    // range, so the conversion both ways has to keep it whole.
    qrvStringFromUtf8(name, "Gitarre \xC3\xBC \xF0\x9D\x84\x9E");
    w->setHostTrackName(name);
    EXPECT_EQ(texts(*w, "plugin.modMain.host-track-name"),
              (std::vector<std::string>{"Gitarre \xC3\xBC \xF0\x9D\x84\x9E"}));
}

TEST_F(WrapperState, WindowSizeScalesWithTheUiScale)
{
    if (qrvAppDataLocal() == nullptr) GTEST_SKIP() << "no application data";
    setting(qrvAppDataLocal(), "ui-scale", "1.5", "1.0");
    setProject("min-window-width", "900");
    auto w = start();
    ASSERT_NE(w, nullptr);
    // Sizes in the parameter are unscaled and the window's are multiplied by 1.5, so 1242 by 426
    // stands for 828 by 284.
    EXPECT_EQ(w->getWindowWidth(), 1242);
    EXPECT_EQ(w->getWindowHeight(), 426);
    int32_t mw = -1;
    int32_t mh = -1;
    // Only a width: no minimum.
    EXPECT_FALSE(w->getMinWindowSize(mw, mh));
    // When there is no minimum the output arguments stay untouched.
    EXPECT_EQ(mw, -1);

    w->setWindowSize(1243, 427);
    // 1243 / 1.5 is 828.67 and 427 / 1.5 is 284.67, stored as the whole numbers 829 and 285.
    EXPECT_EQ(values(*w, "plugin.modMain.main-window-size"), (std::vector<double>{829, 285}));
    // The parameter moves the window through the listener.
    EXPECT_EQ(w->getWindowWidth(), 1244);
    EXPECT_EQ(w->getWindowHeight(), 428);
    EXPECT_GE(w->count("resize"), 1);

    setProject("min-window-height", "300");
    // The minimum is read from the project at the time of the call, so the new height counts
    // without a restart. 900 and 300 times 1.5 give 1350 and 450.
    EXPECT_TRUE(w->getMinWindowSize(mw, mh));
    EXPECT_EQ(mw, 1350);
    EXPECT_EQ(mh, 450);
    // The window is smaller than the new minimum in both directions, and computing its size again
    // raises it to that minimum.
    w->computeWindowSize();
    EXPECT_EQ(w->getWindowWidth(), 1350);
    EXPECT_EQ(w->getWindowHeight(), 450);
}

} // namespace
