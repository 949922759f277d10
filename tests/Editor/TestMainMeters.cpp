// The main window's meters on a real instance: a sine processed through the plug-in's VST3 processor
// reaches the editor's meters through the visualisation exchange, and the drawn columns stand at the
// level the signal has. Time runs on a manual clock, so the run loop ticks at the frame rate of the
// audio that was processed.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EditorTestSupport.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Platform/RunLoopClock.h"
#include "UI/CDynamicPalette.h"
#include "UI/CIntervalTimer.h"
#include "UI/CLevelMeterBase.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CVizExchange.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CLevelMeter.h"
#include "host/HostProcessData.h"
#include "tests/UI/SurfacePng.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

using namespace Steinberg;
using namespace edtest;

namespace
{

constexpr double kSilent = -HUGE_VAL;
constexpr const char* kOutSlot = "plugin.modMain.modMeterOut";
constexpr const char* kDiffSlot = "plugin.modMain.modMeterIODiff";
constexpr const char* kValveSlot = "plugin.modMain.modPelorix.modBand.mod.modValveSaturator.modMeter";
constexpr const char* kDigitalSlot = "plugin.modMain.modPelorix.modBand.mod.modDigitalSaturator.modMeter";

double toDb(double linear)
{
    return 20.0 * std::log10(std::max(linear, 1e-15));
}

/// The first listener below `object` that registers `slot`, or null.
qrv::CLevelMeterListener* findListener(qrv::CObject* object, const char* slot)
{
    if (auto* l = dynamic_cast<qrv::CLevelMeterListener*>(object))
        if (qrv::qrvStringToUtf8(l->getAttrString("viz-name")) == slot) return l;
    for (int32_t i = 0; i < object->children().count(); ++i)
        if (qrv::CLevelMeterListener* found = findListener(object->children()[i], slot)) return found;
    return nullptr;
}

struct SRgb
{
    int r, g, b;
};

class MainMeters : public EditorHost
{
protected:
    void SetUp() override
    {
        qrv::CVizExchange::setClock(&clock);
        previousTimerClock = qrv::CIntervalTimer::setClock(&clock);
        previousFrameClock = qrv::CWindowSharedData::setClock(&clock);
        EditorHost::SetUp();
    }
    void TearDown() override
    {
        if (processor != nullptr)
        {
            processor->setProcessing(false);
            processor->release();
        }
        EditorHost::TearDown();
        qrv::CWindowSharedData::setClock(previousFrameClock);
        qrv::CIntervalTimer::setClock(previousTimerClock);
        qrv::CVizExchange::setClock(nullptr);
    }

    /// Buses of `channels` (2 or 4) channels each.
    void startAudio(int channels = 2)
    {
        component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
        ASSERT_NE(processor, nullptr);
        data = std::make_unique<qrv::host::CHostProcessData>(false, std::vector<int>{channels},
                                                             std::vector<int>{channels}, kBlock);
        ins.assign(size_t(channels), {});
        outs.assign(size_t(channels), {});
        // L R, or L R Ls Rs.
        Vst::SpeakerArrangement arrangement = channels == 4 ? 0x33 : 0x3;
        ASSERT_EQ(processor->setBusArrangements(&arrangement, 1, &arrangement, 1), kResultOk);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, kRate};
        ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
        ASSERT_EQ(processor->setProcessing(true), kResultOk);
    }

    /// `seconds` of a 1 kHz sine of `peakDb` on the left channel, the right silent, one block per
    /// 10 ms tick of the editor's loop.
    void play(double seconds, double peakDb) { play(seconds, std::vector<double>{peakDb, kSilent}); }
    /// `seconds` of 1 kHz sines, one peak level per channel (kSilent: silence), one block per 10 ms
    /// tick of the editor's loop. Keeps what went in and came out on every channel.
    void play(double seconds, const std::vector<double>& peakDb)
    {
        const int blocks = int(std::lround(seconds * kRate / kBlock));
        for (int b = 0; b < blocks; ++b)
        {
            for (size_t c = 0; c < ins.size(); ++c)
            {
                const double amplitude = c < peakDb.size() ? std::pow(10.0, peakDb[c] / 20.0) : 0.0;
                for (int i = 0; i < kBlock; ++i)
                {
                    const double t = double(played + i) / kRate;
                    data->setSample(false, 0, int(c), i, amplitude * std::sin(2.0 * M_PI * 1000.0 * t));
                }
            }
            ASSERT_EQ(processor->process(data->prepare(kBlock)), kResultOk);
            for (size_t c = 0; c < ins.size(); ++c)
                for (int i = 0; i < kBlock; ++i)
                {
                    ins[c].push_back(data->sample(false, 0, int(c), i));
                    outs[c].push_back(data->sample(true, 0, int(c), i));
                }
            played += kBlock;
            idle(0.01);
        }
    }
    /// Editor time without audio.
    void idle(double seconds)
    {
        const int ticks = std::max(1, int(std::lround(seconds / 0.01)));
        for (int t = 0; t < ticks; ++t)
        {
            clock.advanceNanos(10'000'000);
            pump(1);
        }
    }

    /// The meter's level statistic of the last `last` samples: the squares smoothed by a one-pole
    /// of the product's integration time (2 ms, -3 dB at 1 / (1.362 T)), followed instantly upwards
    /// and released over 750 ms; linear.
    static double meterLevel(const std::vector<double>& x, size_t last)
    {
        const auto coefficient = [](double T)
        {
            const double c = std::cos(2.0 * M_PI / (1.362 * T * kRate));
            return c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
        };
        const double a1 = coefficient(0.002), a2 = coefficient(0.75);
        double smooth = 0.0, held = 0.0;
        for (size_t i = x.size() - last; i < x.size(); ++i)
        {
            smooth += (x[i] * x[i] - smooth) * a1;
            held = smooth > held ? smooth : held + (smooth - held) * a2;
        }
        return std::sqrt(held);
    }
    /// The out/in statistic of one channel: the ratio of the output's and the input's squares, each
    /// smoothed over the difference meter's 3 s from the first sample; linear.
    static double outInRatio(const std::vector<double>& out, const std::vector<double>& in)
    {
        const double c = std::cos(2.0 * M_PI / (1.362 * 3.0 * kRate));
        const double a = c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
        double so = 0.0, si = 0.0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            so += (out[i] * out[i] - so) * a;
            si += (in[i] * in[i] - si) * a;
        }
        // The meter's own guard keeps a silent channel's ratio at 1.
        return std::sqrt((so + 1e-15) / (si + 1e-15));
    }
    static double maxAbs(const std::vector<double>& x, size_t last)
    {
        double m = 0.0;
        for (size_t i = x.size() - last; i < x.size(); ++i)
            m = std::max(m, std::fabs(x[i]));
        return m;
    }

    /// Sets a routing parameter on the instance as a host's state would, elements in order.
    void setNumbers(const char* name, const std::vector<double>& values)
    {
        qrv::CAudioParam* p = wrapper()->getCollector()->getParam(qrv::CString(name));
        ASSERT_NE(p, nullptr) << name;
        qrv::CAudioParamValueSpan span;
        span.elementCount = int32_t(values.size());
        span.truncate = 1;
        span.values = values.data();
        span.isSingleGroup = p->getValues().isSingleGroup();
        span.isSingleElement = p->getValues().isSingleElement();
        qrv::SParamChangeContext context;
        p->setValue(span, nullptr, &context);
    }

    qrv::CLevelMeterListener* listener(const char* slot) { return findListener(editor()->uiRoot(), slot); }
    qrv::CLevelMeter* meterOf(const char* slot)
    {
        qrv::CLevelMeterListener* l = listener(slot);
        return l != nullptr ? dynamic_cast<qrv::CLevelMeter*>(l->parent()) : nullptr;
    }

    SRgb pixel(int x, int y)
    {
        qrv::plat::CHeadlessSurface& surface = mainWindow()->framebuffer();
        const uint8_t* p =
            surface.framebuffer().data() + (size_t(y) * size_t(surface.width()) + size_t(x)) * 4;
        return {p[0], p[1], p[2]};
    }
    /// A lit lamp against the same pixel dark (dark lamps are a faint tint over the panel).
    static bool differs(const SRgb& a, const SRgb& b)
    {
        return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 60;
    }
    /// The peak marker; no lamp colour has blue this high.
    static bool isPeakWhite(const SRgb& c) { return c.r > 200 && c.g > 200 && c.b > 200; }

    std::vector<SRgb> column(int x, int top, int height)
    {
        std::vector<SRgb> pixels;
        for (int y = top; y < top + height; ++y)
            pixels.push_back(pixel(x, y));
        return pixels;
    }

    qrv::plat::ManualClock clock;
    const qrv::plat::RunLoopClock* previousTimerClock = nullptr;
    const qrv::plat::RunLoopClock* previousFrameClock = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    std::unique_ptr<qrv::host::CHostProcessData> data;
    int64_t played = 0;
    std::vector<std::vector<double>> ins, outs;
};

TEST_F(MainMeters, ASineThroughTheInstanceStandsInTheMetersAtItsLevel)
{
    IPlugViewContentScaleSupport* scale = nullptr;
    ASSERT_NO_FATAL_FAILURE(openWithDescriptionScheme(scale));
    startAudio();
    // The difference meter smooths over seconds and starts when the editor first listens.
    play(1.0, -12.0);

    for (const float factor : {1.0f, 2.0f})
    {
        ASSERT_EQ(scale->setContentScaleFactor(factor), kResultTrue);
        pump(4);
        play(2.0, -12.0);
        const double levelDb = toDb(meterLevel(outs[0], size_t(kRate)));
        const double peakDb = toDb(maxAbs(outs[0], size_t(kRate)));
        ASSERT_GT(levelDb, -30.0) << "the instance passes the sine";

        // Every slot the meters listen to delivered records for the sounding channel.
        for (const char* slot : {kOutSlot, kDiffSlot, kValveSlot, kDigitalSlot})
        {
            qrv::CLevelMeterListener* l = listener(slot);
            ASSERT_NE(l, nullptr) << slot;
            double value = 0.0;
            EXPECT_TRUE(l->getChannelValue(0, false, value)) << slot;
            EXPECT_GT(l->channelLevel().count(), 0) << slot;
        }

        // The output meter's values: the RMS and peak of what came out, the silent channel dark.
        qrv::CLevelMeter* out = meterOf(kOutSlot);
        ASSERT_NE(out, nullptr);
        qrv::CLevelMeterListener* outListener = listener(kOutSlot);
        double value = 0.0;
        ASSERT_TRUE(outListener->getChannelValue(0, false, value));
        EXPECT_NEAR(value, levelDb, 0.5);
        ASSERT_TRUE(outListener->getChannelValue(0, true, value));
        EXPECT_NEAR(value, peakDb, 0.5);
        ASSERT_TRUE(outListener->getChannelValue(1, false, value));
        EXPECT_LT(value, -120.0);
        // The summary is the mean of the channels' linear levels; the silent channel counts.
        EXPECT_NEAR(std::stod(qrv::qrvStringToUtf8(out->getAttrString("sum-value"))),
                    toDb(meterLevel(outs[0], size_t(kRate)) / 2.0), 0.5);
        EXPECT_NEAR(std::stod(qrv::qrvStringToUtf8(out->getAttrString("sum-peak"))), peakDb, 0.5);

        // The channel ruler's hint names the channels of the stereo bus.
        if (factor == 1.0f)
        {
            auto* channels = dynamic_cast<qrv::CView*>(out->findObject(out->getAttrString("ruler-channels")));
            ASSERT_NE(channels, nullptr);
            const qrv::SViewAreaRect r = channels->viewArea()->totalRect();
            const qrv::plat::Rect frame = mainWindow()->frame();
            system->injectMouseMove(*mainWindow(),
                                    {frame.x + int(r.x + r.width / 2), frame.y + int(r.y + r.height / 2)});
            pump();
            qrv::CObject* status =
                editor()->uiRoot()->findObject(qrv::CString("ui.main-window.window-status"));
            ASSERT_NE(status, nullptr);
            EXPECT_EQ(qrv::qrvStringToUtf8(status->getAttrString("title")),
                      "Channels on the level meter: L, R");
        }

        // The out/in readout: the channels' ratios combined as an RMS; the silent channel's ratio
        // is 1 (0 dB), since both of its sides are silent.
        auto* outIn = dynamic_cast<qrv::CLevelMeterBase*>(listener(kDiffSlot)->parent());
        ASSERT_NE(outIn, nullptr);
        const double ratio = outInRatio(outs[0], ins[0]);
        const std::string outInText = qrv::qrvStringToUtf8(outIn->getAttrString("sum-value"));
        EXPECT_NEAR(std::stod(outInText), toDb(std::sqrt((ratio * ratio + 1.0) / 2.0)), 0.5);
        qrv::CObject* caption = outIn->findObject(qrv::CString("^value"));
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(qrv::qrvStringToUtf8(caption->getAttrString("title")), outInText);

        // The lit column of the left channel ends where the level lies on the -48..6 scale, the
        // peak marker where the peak lies; within one lamp (4 units).
        pump(2);
        const qrv::SViewAreaRect area = out->viewArea()->totalRect();
        const int x0 = int(area.x), y0 = int(area.y), w = int(area.width), h = int(area.height);
        const int lamp = int(std::lround(4.0 * factor));
        const auto rowOf = [&](double db) { return y0 + h * (6.0 - db) / 54.0; };
        const std::string shot =
            std::string(QRV_SHOTS_DIR) + "/editor-main-meters-s" + (factor == 1.0f ? "1" : "2") + ".png";
        EXPECT_TRUE(qrvtest::writeSurfacePng(mainWindow()->framebuffer(), shot)) << shot;
        const int left = x0 + w / 4, right = x0 + 3 * w / 4;
        const std::vector<SRgb> litLeft = column(left, y0, h), litRight = column(right, y0, h);

        // Without audio the listeners' time-outs darken the meter.
        idle(0.5);
        pump(2);
        EXPECT_EQ(qrv::qrvStringToUtf8(out->getAttrString("sum-value")), "-inf");
        const std::vector<SRgb> darkLeft = column(left, y0, h), darkRight = column(right, y0, h);

        // Lit rows stand out from the same rows dark; the topmost one is the level's, the white
        // marker above it the peak's. The silent channel stays as dark as the darkened meter.
        int top = -1, peak = -1, silentLit = 0, darkDiffers = 0;
        for (int i = h - 1; i >= 0; --i)
        {
            if (isPeakWhite(litLeft[size_t(i)]))
                peak = y0 + i;
            else if (differs(litLeft[size_t(i)], darkLeft[size_t(i)]) && peak < 0)
                top = y0 + i;
            silentLit += differs(litRight[size_t(i)], darkRight[size_t(i)]) ? 1 : 0;
            darkDiffers += differs(darkLeft[size_t(i)], darkRight[size_t(i)]) ? 1 : 0;
        }
        EXPECT_NEAR(top, rowOf(levelDb), lamp + 1) << "scale " << factor;
        EXPECT_NEAR(peak, rowOf(peakDb), lamp + 1) << "scale " << factor;
        EXPECT_EQ(silentLit, 0) << "scale " << factor;
        EXPECT_EQ(darkDiffers, 0) << "scale " << factor;
    }
    scale->release();
}

// Four channels in two channel groups: channels 1 and 2 in the first group, 3 and 4 in the second.
// Each group has one sounding and one silent channel, the other group's sine louder or quieter, so
// that a channel taken from the wrong group moves every figure. With "show all channel meters" on,
// the meters show the four channels whichever group is selected.
TEST_F(MainMeters, OnlyTheSelectedGroupsChannelsReachTheMetersUnlessAllAreShown)
{
    IPlugViewContentScaleSupport* scale = nullptr;
    ASSERT_NO_FATAL_FAILURE(openWithDescriptionScheme(scale));
    scale->release();
    ASSERT_NO_FATAL_FAILURE(startAudio(4));
    ASSERT_NO_FATAL_FAILURE(setNumbers("plugin.modMain.io-params.in-routing", {1, 2, 3, 4, 0, 0, 0, 0}));
    ASSERT_NO_FATAL_FAILURE(setNumbers("plugin.modMain.io-params.out-routing", {1, 2, 3, 4, 0, 0, 0, 0}));
    // The layout's own routing puts all four in one group.
    ASSERT_NO_FATAL_FAILURE(setNumbers("plugin.modMain.io-params.grouping", {0, 0, 1, 1, 2, 2, 3, 3}));
    idle(0.1);
    auto* selector =
        dynamic_cast<qrv::CParamGroupSelector*>(editor()->uiRoot()->findObject(qrv::CString("ui.groupsel")));
    ASSERT_NE(selector, nullptr);
    const std::vector<double> peaks{-12.0, kSilent, kSilent, -4.0};

    struct SCase
    {
        int group;
        bool showAll;
        std::vector<int> channels; // the meter's columns, left to right
    } cases[] = {
        {1, false, {2, 3}},
        {0, false, {0, 1}},
        {1, true, {0, 1, 2, 3}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE("group " + std::to_string(c.group + 1) + (c.showAll ? ", all shown" : ""));
        ASSERT_NO_FATAL_FAILURE(
            setNumbers("plugin.modMain.io-params.show-all-channels", {c.showAll ? 1.0 : 0.0}));
        ASSERT_EQ(selector->setGroup(c.group), nullptr);
        idle(0.1);
        ASSERT_EQ(selector->getGroup(), c.group);
        play(2.0, peaks);

        // The meter's statistics of the shown channels, each over everything it measured.
        const size_t n = c.channels.size();
        std::vector<double> level(n), peak(n), ratio(n);
        double levelSum = 0.0, peakMax = 0.0, ratioSquares = 0.0;
        for (size_t k = 0; k < n; ++k)
        {
            const std::vector<double>& out = outs[size_t(c.channels[k])];
            level[k] = meterLevel(out, out.size());
            peak[k] = maxAbs(out, size_t(kRate));
            ratio[k] = outInRatio(out, ins[size_t(c.channels[k])]);
            levelSum += level[k];
            peakMax = std::max(peakMax, peak[k]);
            ratioSquares += ratio[k] * ratio[k];
        }

        qrv::CLevelMeterListener* outListener = listener(kOutSlot);
        qrv::CLevelMeter* out = meterOf(kOutSlot);
        ASSERT_NE(outListener, nullptr);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(outListener->channelCount(), int(n));
        for (size_t k = 0; k < n; ++k)
        {
            double value = 0.0;
            EXPECT_TRUE(outListener->getChannelValue(int(k), false, value)) << k;
            if (peaks[size_t(c.channels[k])] == kSilent)
                EXPECT_LT(value, -120.0) << k;
            else
                EXPECT_NEAR(value, toDb(level[k]), 0.5) << k;
        }
        // The summaries: the mean of the linear levels, the largest peak, the RMS of the ratios.
        EXPECT_NEAR(std::stod(qrv::qrvStringToUtf8(out->getAttrString("sum-value"))),
                    toDb(levelSum / double(n)), 0.5);
        EXPECT_NEAR(std::stod(qrv::qrvStringToUtf8(out->getAttrString("sum-peak"))), toDb(peakMax), 0.5);
        auto* outIn = dynamic_cast<qrv::CLevelMeterBase*>(listener(kDiffSlot)->parent());
        ASSERT_NE(outIn, nullptr);
        const std::string outInText = qrv::qrvStringToUtf8(outIn->getAttrString("sum-value"));
        EXPECT_NEAR(std::stod(outInText), toDb(std::sqrt(ratioSquares / double(n))), 0.5);
        qrv::CObject* caption = outIn->findObject(qrv::CString("^value"));
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(qrv::qrvStringToUtf8(caption->getAttrString("title")), outInText);

        // Pixels at the middle of each column: a sounding channel's column is lit up to its level
        // on the -48..6 scale, with the peak marker at its peak; a silent channel's stays dark.
        pump(2);
        const qrv::SViewAreaRect area = out->viewArea()->totalRect();
        const int x0 = int(area.x), y0 = int(area.y), w = int(area.width), h = int(area.height);
        const auto rowOf = [&](double db) { return y0 + h * (6.0 - db) / 54.0; };
        const auto columnX = [&](size_t k)
        { return x0 + int(double(w) * (2.0 * double(k) + 1.0) / (2.0 * double(n))); };
        std::vector<std::vector<SRgb>> lit;
        for (size_t k = 0; k < n; ++k)
            lit.push_back(column(columnX(k), y0, h));

        // Without audio the time-outs darken the meter.
        idle(0.5);
        pump(2);
        EXPECT_EQ(qrv::qrvStringToUtf8(out->getAttrString("sum-value")), "-inf");
        for (size_t k = 0; k < n; ++k)
        {
            const std::vector<SRgb> dark = column(columnX(k), y0, h);
            int top = -1, marker = -1, litRows = 0;
            for (int i = h - 1; i >= 0; --i)
            {
                const bool differsFromDark = differs(lit[k][size_t(i)], dark[size_t(i)]);
                litRows += differsFromDark ? 1 : 0;
                if (isPeakWhite(lit[k][size_t(i)]))
                    marker = y0 + i;
                else if (differsFromDark && marker < 0)
                    top = y0 + i;
            }
            if (peaks[size_t(c.channels[k])] == kSilent)
                EXPECT_EQ(litRows, 0) << "column " << k;
            else
            {
                // Within one lamp (4 pixels) and the rounding of the lamp grid.
                EXPECT_NEAR(top, rowOf(toDb(level[k])), 5) << "column " << k;
                EXPECT_NEAR(marker, rowOf(toDb(peak[k])), 5) << "column " << k;
            }
        }
    }
}

TEST_F(MainMeters, MetersFallToRestWithoutRequestsWhileNoBlocksComeAndAskAgainWithTheNextBlock)
{
    IPlugViewContentScaleSupport* scale = nullptr;
    ASSERT_NO_FATAL_FAILURE(openWithDescriptionScheme(scale));
    scale->release();
    auto* exchange =
        dynamic_cast<qrv::CVizExchange*>(editor()->uiRoot()->findObject(qrv::CString("ui.viz-exchange")));
    ASSERT_NE(exchange, nullptr);
    startAudio();
    play(1.0, -12.0);
    qrv::CLevelMeterListener* out = listener(kOutSlot);
    ASSERT_NE(out, nullptr);
    ASSERT_GT(out->channelActive().count(), 0);
    ASSERT_NE(out->channelActive()[0], 0);

    // The host stops calling process (processing stays on): the meter falls to rest, and once
    // the last answer is in, no request goes out any more.
    idle(3.0);
    EXPECT_EQ(out->channelActive()[0], 0);
    const uint64_t asked = exchange->requestCount();
    idle(2.0);
    EXPECT_EQ(exchange->requestCount(), asked);

    // One block: the exchange's next tick (25 ms) asks, and the sine lights the meter again.
    play(0.01, -12.0);
    idle(0.03);
    EXPECT_GE(exchange->requestCount(), asked + 1);
    play(0.3, -12.0);
    EXPECT_NE(out->channelActive()[0], 0);
    double value = 0.0;
    ASSERT_TRUE(out->getChannelValue(0, false, value));
    EXPECT_GT(value, -30.0);
}

} // namespace
