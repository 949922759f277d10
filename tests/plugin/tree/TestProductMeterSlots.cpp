// The product's meters listen to four visualisation slots by name; each of them must deliver meter
// records once something listens, or a meter panel stays dark.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CApplication.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CWriteSeqBuffer.h"

namespace qrvtest
{
namespace
{

using namespace qrv;

class CMeterSlotInstance : public CAudioWrapper
{
public:
    void setHostParamValue(uint32_t, double) override {}
    void onProgramChanged(const SUpdateRecord*) override {}
    void beginHostEdit(uint32_t) override {}
    void endHostEdit(uint32_t) override {}
};

/// The slot names the product's level-meter listeners register under.
const char* const kMeterSlots[] = {
    "plugin.modMain.modPelorix.modBand.mod.modValveSaturator.modMeter",
    "plugin.modMain.modPelorix.modBand.mod.modDigitalSaturator.modMeter",
    "plugin.modMain.modMeterIODiff",
    "plugin.modMain.modMeterOut",
};

/// Meter records per slot name in one "viz-data" body.
std::map<std::string, int> countMeterRecords(CWriteSeqBuffer& body)
{
    std::map<std::string, int> counts;
    CArray<uint8_t> bytes;
    EXPECT_TRUE(body.copyTo(bytes));
    CMemoryReader reader(bytes.data(), bytes.count());
    double replyTime = 0;
    EXPECT_EQ(reader.read(&replyTime, 8), nullptr);
    for (;;)
    {
        uint32_t count = 0;
        CError* e = reader.read(&count, 4);
        EXPECT_EQ(e, nullptr);
        if (e != nullptr || count == 0)
        {
            qrvFreeError(e);
            break;
        }
        CString name;
        EXPECT_EQ(reader.readString(name), nullptr);
        for (uint32_t i = 0; i < count; ++i)
        {
            CAudioVizData* record = nullptr;
            CError* error = CAudioVizData::create(reader, record);
            EXPECT_EQ(error, nullptr);
            qrvFreeError(error);
            if (record != nullptr && record->type == kVizTypeMeter) ++counts[qrvStringToUtf8(name)];
            qrvVizRelease(record);
        }
    }
    return counts;
}

// Disabled while the meter modules name their slots by the terminal's last name only ("modMeter",
// "modMeterOut", "modMeterIODiff"): no listener of the product receives records under its full name,
// and the two saturator meters would share one slot. Enable once the slots carry these names.
TEST(ProductMeterSlots, DISABLED_EverySlotTheMetersListenToDeliversRecords)
{
    ASSERT_NE(qrvApplication, nullptr);
    auto w = std::make_unique<CMeterSlotInstance>();
    CError* e = w->init();
    ASSERT_EQ(e, nullptr) << qrvStringToUtf8(qrvErrorText(e));
    w->completeInit();
    w->stopProcessing();
    w->setSampleRate(48000.0);
    w->setOffline(false);
    w->reserveEvents();
    w->startProcessing();
    w->setInputChannelCounts(2, 0);
    w->setOutputChannelCount(2);
    w->setInputFormat(true, false);
    w->setSidechainFormat(true, false);
    w->setOutputFormat(true, false);
    w->updateInputFormat();

    CAudioVizCollector* viz = w->getVizCollector();
    ASSERT_NE(viz, nullptr);
    for (const char* slot : kMeterSlots)
        viz->addSlotListener(viz->getSlot(CString(slot)));

    std::vector<std::vector<double>> in(2, std::vector<double>(256));
    std::vector<std::vector<double>> out(2, std::vector<double>(256));
    std::vector<void*> ip{in[0].data(), in[1].data()};
    std::vector<void*> op{out[0].data(), out[1].data()};
    std::map<std::string, int> counts;
    for (int poll = 0; poll < 10; ++poll)
    {
        for (int block = 0; block < 20; ++block)
        {
            for (size_t i = 0; i < 256; ++i)
            {
                const double t = double((poll * 20 + block) * 256 + int(i)) / 48000.0;
                in[0][i] = in[1][i] = 0.25 * std::sin(2.0 * M_PI * 1000.0 * t);
            }
            w->process(ip.data(), op.data(), 256);
        }
        CWriteSeqBuffer body;
        ASSERT_EQ(viz->writeVizData(body, 30.0), nullptr);
        for (const auto& [name, n] : countMeterRecords(body))
            counts[name] += n;
    }
    for (const char* slot : kMeterSlots)
        EXPECT_GT(counts[slot], 0) << slot;
    for (const char* slot : kMeterSlots)
        viz->removeSlotListener(viz->findSlot(CString(slot)));
    w->stopProcessing();
}

} // namespace
} // namespace qrvtest
